// The emulated PC: one struct that owns every device, "wired like on a breadboard", and the
// event loop that keeps them in emulated time.
//
// Time moves only when the program does something: each operation (pc.h) adds its cost
// and, when that reaches the earliest pending device event, the events due are run in time
// order (a scan line finished, a timer output edge, a key arriving, a host hook) and any
// interrupt the 8259 then presents is taken. So an interrupt handler runs between two of the
// program's operations, at the first operation boundary after its request, as on the CPU.
//
// Two machines can run side by side: nothing here is global.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "platform/board.h"
#include "platform/dos.h"
#include "platform/emu_time.h"
#include "platform/pic.h"
#include "platform/pit.h"
#include "platform/vga.h"
#include "platform/vram_tags.h"

namespace quimbel {

struct Machine;

// A real-mode far address.
struct FarPtr {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
  friend bool operator==(FarPtr, FarPtr) = default;
};

// Code the machine can jump to: an interrupt handler written in C++. The handler returns
// for IRET; the machine has pushed the flags and cleared the interrupt flag, as the CPU does.
using InterruptHandler = void (*)(Machine& m, void* context);

struct HandlerEntry {
  FarPtr address;
  InterruptHandler handler = nullptr;
  void* context = nullptr;
};

inline constexpr int max_handlers = 16;
inline constexpr std::uint16_t bios_segment = 0xF000;
inline constexpr std::uint16_t program_code_segment = 0x1000;

// One display memory operation's bus writes: `count` of them from `offset` on (a blit's rows
// lie a row apart, so not all are next to each other), the first ending at `first`, the last
// at `last`.
struct VramWrites {
  EmuTime first = 0;
  EmuTime last = 0;
  std::uint16_t offset = 0;
  std::uint32_t count = 0;
};

// What the program's CPU is about, outside interrupt handlers: its own work, a polling loop
// on the input status register (in8_until), or idling while time passes (a DOS or BIOS call
// that waits, machine_idle_until).
enum class CpuState : std::uint8_t { running, waiting, idle };

// What the host hears and sees, and where it can step in.
struct HostLink {
  SpeakerSink speaker;
  void (*frame)(void* context, const Frame& frame) = nullptr;
  void* frame_context = nullptr;
  // Asked as each frame begins whether its pixels are wanted (`number` is the number it will
  // have if shown); without it every frame is drawn. Frames are counted either way.
  bool (*want_frame)(void* context, std::uint32_t number) = nullptr;
  // Called every `pace_interval` of emulated time; the host may block here to pace the
  // machine to real time, or send keys.
  void (*pace)(void* context, Machine& m) = nullptr;
  void* pace_context = nullptr;
  EmuTime pace_interval = never;
  // Every byte written to an I/O port, with the time of the write: a trace for tests and
  // tools (a word write to an index port arrives as its two bytes). Optional.
  void (*port_write)(void* context, EmuTime at, std::uint16_t port, std::uint8_t value) = nullptr;
  void* port_write_context = nullptr;
  // For a host that watches the program at work (the frame trace, the inspector). Optional.
  // Every byte written to a VGA port, before it takes effect, with the register it reaches
  // (vga_register_of); and every hardware interrupt the CPU takes, by its IRQ line.
  void (*vga_write)(void* context, EmuTime at, std::uint16_t port, VgaRegister reg,
                    std::uint8_t value) = nullptr;
  void (*interrupt)(void* context, EmuTime at, int irq) = nullptr;
  // What the CPU does between those, for a watcher that shows it: each display memory
  // operation's writes (machine_watch_vram), each read of the input status register with the
  // value read, each start and end of a wait on it or of the CPU idling (CpuState), and the
  // end of each interrupt handler's IRET. With nobody listening each costs one test, where
  // it happens (the interrupt's, none: `interrupt` is tested already).
  void (*vram_writes)(void* context, const VramWrites& writes) = nullptr;
  void (*status_read)(void* context, EmuTime at, std::uint8_t value) = nullptr;
  void (*cpu_state)(void* context, EmuTime at, CpuState state) = nullptr;
  void (*interrupt_return)(void* context, EmuTime at, int irq) = nullptr;
  void* watch_context = nullptr;
  // Where the program stands with its whole state in the machine and its own data, nothing on
  // its stack (program_checkpoint, pc.h): a host may save the run here, or leave it by throwing
  // to go back to a state it saved. Optional.
  void (*checkpoint)(void* context, Machine& m) = nullptr;
  void* checkpoint_context = nullptr;
  // Who wrote each display memory byte, kept only while set (machine_tag_vram_writes).
  VramTags* vram_tags = nullptr;
};

// The program ended through DOS function 4Ch.
struct ProgramExit {
  std::uint8_t code = 0;
};

// The machine cannot go on: a jump to code that is not there, or a stop the host asked for.
struct MachineHalt : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Cpu {
  bool interrupts_enabled = true;
  std::uint64_t interrupts_taken = 0;
};

// What every operation and interrupt looks at comes first, close together; the VGA's large
// arrays come last. A member a program can change is saved with the rest
// (machine_state_parts).
struct Machine {
  EmuTime now = 0;
  EmuTime next_event = 0;  // the earliest time at which machine_service has work
  Cpu cpu;
  Pic pic;
  Pit pit;
  SystemBoard board;
  HostLink host;
  EmuTime next_pace = never;
  EmuTime halt_at = never;          // a limit on emulated time, for tests and the host
  EmuTime next_host_event = never;  // the earliest of the next key, pace point and halt_at
  std::array<HandlerEntry, max_handlers> handlers{};
  int handler_count = 0;
  // The last interrupt's vector table entry (its four bytes as read) and the handler found
  // there: the next interrupt almost always jumps to the same place (the timer's).
  std::uint32_t last_target = 0;
  int last_handler = -1;
  std::array<std::uint8_t, 0x600> low_memory{};  // interrupt vectors and BIOS data area
  Dos dos;
  Vga vga;
};

// Power-on and BIOS POST: devices in their boot state, text mode 03h, the BIOS's timer and
// keyboard handlers in the vector table; `directory` becomes DOS's current directory.
void machine_power_on(Machine& m, const std::string& directory);

// Runs a program until it terminates through DOS; returns its exit code. Throws MachineHalt.
using ProgramEntry = void (*)(Machine& m, void* context);
int machine_run(Machine& m, ProgramEntry entry, void* context);

// Runs a program again from a state saved at one of its checkpoints (machine_state_parts):
// `entry` goes on from there, every device and event time as it was saved.
int machine_resume(Machine& m, ProgramEntry entry, void* context);

// Every part of the machine's state that a running program changes, each as one byte range
// handed to `visit(void* bytes, std::size_t size)`, the same ranges in the same order every
// time: what a host copies out to save a run and back in to restore it. Left out are what a
// restore keeps as it is: the host link and the frame buffer the scan-out draws into (save
// only while the beam is past the displayed lines or the display is off, so every line of the
// next frame shown is drawn after the restore), and DOS, which the program reaches only
// during its start-up and its end (its open files and the names it looked up stay).
template <class Visit>
void machine_state_parts(Machine& m, Visit&& visit) {
  static_assert(std::is_trivially_copyable_v<Vga> && std::is_standard_layout_v<Vga>);
  // After display memory the adapter holds only the frame buffer and where it draws.
  static_assert(offsetof(Vga, frame) == offsetof(Vga, planes) + sizeof(Vga::planes) &&
                sizeof(Vga) - (offsetof(Vga, frame_target) + sizeof(Frame*)) < alignof(Vga));
  visit(&m.now, sizeof m.now);
  visit(&m.next_event, sizeof m.next_event);
  visit(&m.cpu, sizeof m.cpu);
  visit(&m.pic, sizeof m.pic);
  visit(&m.pit, sizeof m.pit);
  visit(&m.board, sizeof m.board);
  visit(&m.next_pace, sizeof m.next_pace);
  visit(&m.halt_at, sizeof m.halt_at);
  visit(&m.next_host_event, sizeof m.next_host_event);
  visit(&m.handlers, sizeof m.handlers);
  visit(&m.handler_count, sizeof m.handler_count);
  visit(&m.last_target, sizeof m.last_target);
  visit(&m.last_handler, sizeof m.last_handler);
  visit(&m.low_memory, sizeof m.low_memory);
  // The adapter up to its display memory: registers, beam, colour tables.
  visit(&m.vga, offsetof(Vga, planes));
  for (auto& plane : m.vga.planes) visit(plane.data(), plane.size());
}

// From now on every display memory write tags its bytes in `tags` (null: no more tagging).
void machine_tag_vram_writes(Machine& m, VramTags* tags);

// Makes C++ code reachable at a far address in the program's code segment.
FarPtr machine_register_handler(Machine& m, InterruptHandler handler, void* context);
// Makes C++ code reachable at the far address `at` (the BIOS's own handlers).
void machine_add_handler(Machine& m, FarPtr at, InterruptHandler handler, void* context);

// The interrupt vector table at 0000:0000h: entry n is a handler's far address, the offset
// word at 4n, then the segment word, each little-endian.
constexpr std::uint16_t ivt_entry(std::uint8_t vector) {
  return static_cast<std::uint16_t>(vector * 4);
}
FarPtr ivt_read(const Machine& m, std::uint8_t vector);
void ivt_write(Machine& m, std::uint8_t vector, FarPtr handler);

// Runs the events due by m.now and takes a pending interrupt if the flag allows it.
void machine_service(Machine& m);
// Recomputes m.next_event after a device's schedule changed outside an event.
void machine_reschedule(Machine& m);
// The next key, pace point or time limit changed.
inline void machine_update_host_event(Machine& m) {
  m.next_host_event = std::min({keyboard_next_time(m.board), m.next_pace, m.halt_at});
}
// Lets emulated time pass until `until` with the CPU idle (events and interrupts run).
void machine_idle_until(Machine& m, EmuTime until);

// The speaker line (port 61h bit 1 AND timer 2's output) after either may have changed; a
// change goes to the host's speaker with its time. Part of the system board, defined here
// where the machine is whole, inline for the timer's writes.
inline void board_update_speaker(Machine& m, EmuTime at) {
  const bool high = (m.board.port61 & 0x02) != 0 && m.pit.channel[2].output;
  if (high == m.board.speaker_line) return;
  m.board.speaker_line = high;
  if (m.host.speaker.edge) m.host.speaker.edge(m.host.speaker.context, at, high);
}

// Timer 2's output changes up to `until`, applied in order, each edge to the speaker at its
// own time. Timer 2 has no events: only the speaker listens to it, so its changes are
// applied before the next access to the timer or port 61h, and before the host is called at
// a frame or a pace point (it may take the sound up to the present). In mode 0, as a PWM
// player has it, there is at most one, the count running out, applied inline.
void apply_timer2_changes(Machine& m, EmuTime until);
inline void timer2_catch_up(Machine& m, EmuTime until) {
  PitChannel& ch = m.pit.channel[2];
  if (ch.next_change > until) return;
  if (ch.mode != PitMode::terminal_count) {
    apply_timer2_changes(m, until);
    return;
  }
  const EmuTime at = ch.next_change;
  pit_take_change(ch);
  board_update_speaker(m, at);
}

// After a change that may let an interrupt through: take it at the next operation.
inline void machine_take_pending_soon(Machine& m) {
  if (m.cpu.interrupts_enabled && pic_pending(m.pic) >= 0) m.next_event = m.now;
}

// Port reads and writes, after their cost is charged (pc.h). A write goes to one function
// per device, dispatched inline: the demo's ports are constants, so its writes go straight
// to their device, and those of every timer tick (the end of interrupt, timer 2's count)
// are inline themselves.
std::uint8_t machine_port_read(Machine& m, std::uint16_t port);
void machine_timer_write(Machine& m, std::uint16_t port, std::uint8_t value);  // 40h-43h
void machine_board_write(Machine& m, std::uint16_t port, std::uint8_t value);  // 61h
void machine_vga_write(Machine& m, std::uint16_t port, std::uint8_t value);    // 3B0h-3DFh

inline void machine_pic_write(Machine& m, std::uint16_t port, std::uint8_t value) {  // 20h, 21h
  pic_write(m.pic, port, value);
  machine_take_pending_soon(m);
}

// 42h. A count byte for channel 2 changes only the speaker line: channel 0, and so IRQ0 and
// the machine's next event, stay as they were.
inline void machine_timer2_write(Machine& m, std::uint8_t value) {
  timer2_catch_up(m, m.now);
  PitChannel& speaker = m.pit.channel[2];
  if (pit_write_count(speaker, m.now, value) && m.host.speaker.count)
    m.host.speaker.count(m.host.speaker.context, m.now, speaker.mode, speaker.count);
  board_update_speaker(m, m.now);
}

inline void machine_port_write(Machine& m, std::uint16_t port, std::uint8_t value) {
  if (m.host.port_write) m.host.port_write(m.host.port_write_context, m.now, port, value);
  if (is_pic_port(port)) {
    machine_pic_write(m, port, value);
  } else if (port == 0x42) {
    machine_timer2_write(m, value);
  } else if (is_pit_port(port)) {
    machine_timer_write(m, port, value);
  } else if (port == 0x61) {
    machine_board_write(m, port, value);
  } else if (is_vga_port(port)) {
    machine_vga_write(m, port, value);
  }
}

}  // namespace quimbel
