// What a run records of each frame it shows, for the frame trace and the inspector: how the
// CRTC scanned it, every VGA register write made while it was scanned, the timer interrupts
// and the PWM counts they loaded, and the demo's own state that the frame shows.
//
// The record is read off what the machine reports to the host (the frame and its scan, each
// VGA write, each interrupt, each count loaded into timer 2) and off the Demo, each value at
// the moment it was in effect for this frame:
// - the curve record: the path cursor when the start address the frame was scanned with was
//   written. The CRTC latches the start address when the retrace before the frame begins,
//   so it is the record chosen by the path step before the one now waiting for the retrace;
// - the text scroller's position and phase: as the frame's last displayed line ends, when
//   the step that drew the band (in the retrace before the frame) is the latest;
// - the sound: the block and offset of the last value loaded into timer 2 before the frame
//   began.
//
// A frame lasts from its first scan line to the end of its last (its retrace included), so a
// record is complete only when the next frame begins, or when the run ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "platform/machine.h"

namespace quimbel {

struct VgaWrite {
  EmuTime at = 0;
  std::uint16_t port = 0;
  std::uint8_t index = 0;  // the register written (vga_register_of)
  std::uint8_t value = 0;
};

// The name of the register a VGA write reached (its port and `index`): "START HIGH",
// "MAP MASK", "PANNING", "PALETTE 3", "DAC 1F".
std::string vga_register_name(std::uint16_t port, std::uint8_t index);

inline constexpr int no_curve_record = -1;

struct PwmCount {
  EmuTime at = 0;
  std::uint32_t count = 0;  // 1 to 65,536
};

// A run of display memory writes: one operation's (a blit's rows are one, a tick taken in
// the middle of it included), or several operations' with no other event of the record (a VGA
// register write, an interrupt, a status read) between them.
struct VramRun {
  EmuTime at = 0;            // the first write
  EmuTime end = 0;           // the last
  std::uint16_t offset = 0;  // of the first
  std::uint32_t bytes = 0;
};

// An interrupt the CPU took: from the acknowledge to the end of its IRET.
struct InterruptTaken {
  EmuTime at = 0;
  EmuTime end = 0;
  int irq = 0;
};

// A read of the input status register (3DAh) and what it returned. A polling loop shows as
// its first read and the one that ended it: every read between saw what the first did.
struct StatusRead {
  EmuTime at = 0;
  std::uint8_t value = 0;
};

// What the CPU was doing, by the emulated cost model: the program's own work (drawing), an
// interrupt handler, a wait on the input status register, or idling in a DOS or BIOS call.
enum class CpuActivity : std::uint8_t { drawing, interrupt, waiting, idle };
inline constexpr int cpu_activity_count = 4;
struct CpuSpan {
  EmuTime from = 0;
  EmuTime until = 0;
  CpuActivity what = CpuActivity::drawing;
};

struct FrameRecord {
  std::uint32_t frame = 0;  // as the frames are numbered: 1 for the first shown
  FrameScan scan;
  int curve_record = no_curve_record;  // none: no start address was written before the frame
  std::uint16_t text_position = 0;     // the scroller's text_pos and scroll_phase
  std::uint16_t scroll_phase = 0;
  std::uint8_t entering_char = 0;      // the character of the rightmost cell, seen at phases 2, 1
  std::uint16_t sound_block = 0;       // 1-4
  std::uint16_t sound_position = 0;    // offset in the block
  std::uint32_t timer_interrupts = 0;  // IRQ 0 taken during the frame
  // Every byte that reached a VGA register, in time order. An index byte, which only selects
  // the register the next byte goes to, is not one: it shows as that write's `index`.
  std::vector<VgaWrite> vga_writes;
  std::vector<PwmCount> pwm_counts;  // each count loaded into timer 2, in time order
  std::vector<VramRun> vram_runs;
  std::vector<InterruptTaken> interrupts;  // every hardware interrupt taken, IRQ 0 and others
  std::vector<StatusRead> status_reads;
  // The frame's whole time, from its first line to the end of its last, span after span.
  std::vector<CpuSpan> cpu;
};

// The scan line the beam was on at `at`, counted from the frame's first, and the dot clock
// within that line (0 to 799).
inline int line_at(const FrameScan& scan, EmuTime at) {
  return static_cast<int>((at - scan.start_time) / time_per_line);
}
inline int dot_at(const FrameScan& scan, EmuTime at) {
  return static_cast<int>((at - scan.start_time) % time_per_line / time_per_vga_dot);
}

// The state of a watch over one machine and demo; the run keeps one (run.h, RunHooks::record).
struct FrameWatch {
  const Demo* demo = nullptr;
  void (*deliver)(void* context, const FrameRecord& record) = nullptr;
  void* deliver_context = nullptr;
  SpeakerSink downstream;  // the speaker's own sink, which every speaker event goes on to

  FrameRecord open;  // the frame being scanned
  bool open_shown = false;
  std::vector<EmuTime> timer_interrupt_times;  // of the frame being scanned
  Machine* machine = nullptr;
  // A frame whose record nobody will take (a seek runs through it): its events are not kept,
  // only what the frames after it need (watch_set_quiet).
  bool quiet = false;
  // A run of display memory writes may grow while no other event came after it.
  bool vram_run_open = false;
  // What the CPU has been doing since `cpu_since`: the program's state, and whether an
  // interrupt handler runs (from its acknowledge to its IRET); the spans closed so far.
  CpuState cpu_state = CpuState::running;
  bool in_interrupt = false;
  EmuTime cpu_since = 0;
  std::vector<CpuSpan> cpu_spans;
  // The latest start address writes and the path cursor at each.
  struct StartWrite {
    EmuTime at = 0;
    std::uint16_t cursor = 0;
  };
  static constexpr int start_write_history = 8;
  StartWrite start_writes[start_write_history] = {};
  int start_write_count = 0;
  // The block and offset of the last value loaded into timer 2.
  std::uint16_t last_block = 0;
  std::uint16_t last_position = 0;
};

// Wires the watch into the machine's host link (the speaker sink already set stays fed).
void watch_attach(FrameWatch& w, Machine& m, const Demo& demo);

// The run calls these: a frame was shown (at its last displayed line), a frame begins, and
// the machine has stopped (the frame in progress ends with it).
void watch_frame_shown(FrameWatch& w, const Frame& frame);
void watch_frame_begins(FrameWatch& w);
void watch_finish(FrameWatch& w);

// As a frame begins: whether its record will be taken. Without, the machine does not report
// its display memory runs and status reads at all.
void watch_set_quiet(FrameWatch& w, bool quiet);

// A copy of the watch that a snapshot keeps, without the events of the frame in progress: a
// run restored from a snapshot goes on to a frame at least two past it (snapshot_before), so
// that frame's record is never handed over, and the ticks and spans it had so far need no room.
void watch_forget_open_events(FrameWatch& w);

}  // namespace quimbel
