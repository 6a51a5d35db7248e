// The VGA adapter: planar display memory, sequencer, graphics controller, CRT controller,
// attribute controller, DAC, and the beam that scans it out line by line in emulated time.
//
// Display memory is kept as the adapter has it, four planes of 64 KB, so a CPU write into
// the one plane the map mask selects (as the demo's routines write) is one byte store and a
// row of them one copy; the latches and the scan-out gather a byte position's four planes.
//
// Timing (the 400-line modes 0Dh and 03h): 800 dots of the 25.175 MHz clock a scan line,
// and the vertical counts from the CRTC (449 lines a frame, 400 displayed, retrace from line
// 412 to 413). The start address is latched when vertical retrace begins; the pixel panning
// when a frame begins.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <numeric>

#include "platform/emu_time.h"

namespace quimbel {

inline constexpr int screen_width = 320;
inline constexpr int screen_height = 200;  // pixel rows; each is shown on two scan lines
inline constexpr int dots_per_line = 800;
inline constexpr int active_dots_per_line = 640;
inline constexpr EmuTime time_per_line = dots_per_line * time_per_vga_dot;
// The vertical total both modes' CRTC tables give (vga.cpp checks them); a film and anything
// else that counts whole frames takes this period.
inline constexpr int lines_per_frame = 449;
inline constexpr EmuTime time_per_frame = lines_per_frame * time_per_line;

// Frames a second as a fraction in lowest terms (125,875 / 1,796, some 70.09 Hz).
struct FrameRate {
  std::int64_t num = 0;
  std::int64_t den = 1;
};
inline constexpr FrameRate frame_rate = {
    time_per_second / std::gcd(time_per_second, time_per_frame),
    time_per_frame / std::gcd(time_per_second, time_per_frame)};

// A monitor of the time showed mode 0Dh's 200 rows over the same 4:3 tube as 240 square rows
// would fill: each pixel is 5 units wide and 6 tall, 1.2 times taller than wide.
struct PixelShape {
  int width = 0;
  int height = 0;
};
inline constexpr PixelShape pixel_shape = {5, 6};

enum class VideoMode : std::uint8_t { text_80x25 = 0x03, planar_320x200 = 0x0D };

// How the CRTC scanned one frame: its lines, and the registers it was shown with.
struct FrameScan {
  EmuTime start_time = 0;  // when scan line 0 began
  int total_lines = 0;
  int displayed_lines = 0;
  int retrace_start = 0;            // the first line of vertical retrace
  int retrace_end = 0;              // the first line after it
  int line_compare = 0;             // memory restarts at offset 0 after this line
  std::uint16_t start_address = 0;  // latched when the retrace before the frame began
  std::uint8_t panning = 0;         // latched when the frame began
};

// One finished frame as the monitor showed it: 320x200 pixels, 0x00RRGGBB, row by row.
struct Frame {
  std::uint32_t number = 0;  // 1 for the first frame shown with the display on
  EmuTime end_time = 0;      // when its last displayed line was drawn
  FrameScan scan;
  std::array<std::uint32_t, screen_width * screen_height> pixels{};
};

struct VgaSequencer {
  std::uint8_t index = 0;
  std::array<std::uint8_t, 5> reg{};  // 00h reset, 01h clocking, 02h map mask, 03h, 04h memory mode
};

struct VgaGraphics {
  std::uint8_t index = 0;
  std::array<std::uint8_t, 9> reg{};  // 04h read map select, 05h mode, 06h misc, 08h bit mask
};

struct VgaCrtc {
  std::uint8_t index = 0;
  std::array<std::uint8_t, 25> reg{};
};

struct VgaAttribute {
  std::uint8_t index = 0;              // last index written, bit 5 = palette address source
  bool expect_index = true;            // the flip-flop; a read of 3DAh sets it
  bool display_on = false;             // palette address source: 0 blanks the display
  std::array<std::uint8_t, 21> reg{};  // 00h-0Fh palette, 10h mode, 11h overscan, 12h plane
                                       // enable, 13h panning, 14h colour select
};

struct VgaDac {
  std::array<std::array<std::uint8_t, 3>, 256> colour{};  // six-bit red, green, blue
  std::uint8_t write_index = 0;
  std::uint8_t read_index = 0;
  std::uint8_t component = 0;
  std::uint8_t pel_mask = 0xFF;
};

struct VgaBeam {
  EmuTime frame_start = 0;                // time at which scan line 0 of the current frame begins
  int next_line = 0;                      // the next scan line to finish (all before it are drawn)
  EmuTime next_line_end = time_per_line;  // when that line ends
  // While the frame's pixels are wanted, the end of the next displayed line to draw: a
  // display memory write at or after it first draws the lines passed. Otherwise never.
  EmuTime draw_deadline = time_per_line;
  int event_line = 399;  // the line whose end is the beam's next event
  EmuTime next_event = 400 * time_per_line;
  int total_lines = lines_per_frame;  // from the CRTC's vertical total
  int displayed_lines = 400;          // vertical display end + 1
  int retrace_start = 412;
  int retrace_end = 414;             // first line after retrace
  std::uint16_t latched_start = 0;   // start address taken at the start of retrace
  std::uint8_t latched_panning = 0;  // pixel panning taken at the start of the frame
  // Scan-out state within the frame.
  std::uint16_t row_address = 0;
  int row_scan = 0;  // scan line within the current character row
  bool past_split = false;
  bool frame_all_on = true;  // every line so far drawn with the display on
  std::uint32_t frames_shown = 0;
  std::uint32_t timing_changes = 0;  // counts reprogrammings of the vertical timing
  bool draw_pixels = true;           // this frame's pixels are wanted; else lines are only counted
};

struct Vga {
  std::uint32_t latch = 0;       // the four planes' bytes of the last read, byte p plane p
  std::uint32_t write_mask = 0;  // the map mask expanded to a byte mask per plane
  int write_plane = -1;          // the one plane the map mask selects; -1 for none or several
  bool plain_writes = false;     // write mode 0, no set/reset, no rotation, bit mask FFh, A000h map
  // Writes at or after this time take vga_write_slow (lines to draw first, or not plain).
  EmuTime slow_writes_from = std::numeric_limits<EmuTime>::min();
  bool writes_tagged = false;  // a host tags every write's bytes: all take the slow path
  VideoMode mode = VideoMode::text_80x25;
  std::uint8_t misc_output = 0x67;
  VgaSequencer seq;
  VgaGraphics gc;
  VgaCrtc crtc;
  VgaAttribute attr;
  VgaDac dac;
  VgaBeam beam;
  std::array<std::uint32_t, 256> dac_rgb{};  // the DAC as 8-bit RGB, kept in step with dac
  // The scan-out's colours: the 16 pixel values' RGB as the last line drew them, and every
  // pair of them as one 64-bit word (see vga_draw_line); looked at again only after a write
  // that may change them (the attribute controller's colour registers, the DAC, a mode set).
  bool colours_changed = true;
  std::array<std::uint32_t, 16> line_rgb{};
  std::array<std::uint64_t, 256> pair_rgb{};
  std::array<std::array<std::uint8_t, 0x10000>, 4> planes{};  // display memory, plane p
  Frame frame;
  // Where the scan-out draws the frame: `frame` unless the host lends a buffer of its own
  // (so a finished frame need not be copied out); the host may change it in its frame sink.
  Frame* frame_target = nullptr;
};

inline Frame& vga_frame_buffer(Vga& vga) {
  return vga.frame_target ? *vga.frame_target : vga.frame;
}

// The adapter's register ports: 3B0h-3DFh (the monochrome aliases, the attribute
// controller, sequencer, DAC, graphics controller, CRTC and input status).
constexpr bool is_vga_port(std::uint16_t port) {
  return port >= 0x3B0 && port <= 0x3DF;
}

// Whether the monitor shows pixels: the planar mode, the attribute controller's palette
// address source set (an index written with bit 5 clear blanks the display), and the
// sequencer's screen-off bit (clocking mode bit 5) clear.
inline bool vga_display_on(const Vga& vga) {
  return vga.mode == VideoMode::planar_320x200 && vga.attr.display_on &&
         (vga.seq.reg[1] & 0x20) == 0;
}

// The four planes' bytes at a video offset as one word, byte p from plane p (the latches'
// form), and a word written back so.
inline std::uint32_t vga_memory_word(const Vga& vga, std::uint16_t offset) {
  return static_cast<std::uint32_t>(vga.planes[0][offset]) | vga.planes[1][offset] << 8 |
         vga.planes[2][offset] << 16 | static_cast<std::uint32_t>(vga.planes[3][offset]) << 24;
}
inline void vga_set_memory_word(Vga& vga, std::uint16_t offset, std::uint32_t word) {
  for (unsigned p = 0; p < 4; ++p)
    vga.planes[p][offset] = static_cast<std::uint8_t>(word >> (8 * p));
}

// A plain display memory write (write mode 0 and nothing but the map mask): the byte goes
// into every plane of the mask.
void vga_plain_write_planes(Vga& vga, std::uint16_t offset, std::uint8_t value);
inline void vga_plain_write(Vga& vga, std::uint16_t offset, std::uint8_t value) {
  if (vga.write_plane >= 0) {
    vga.planes[vga.write_plane][offset] = value;
    return;
  }
  vga_plain_write_planes(vga, offset, value);
}

// Whether every display memory write takes vga_write_slow, for a host that tags them.
void vga_tag_writes(Vga& vga, bool tagged);

// Sets up the registers of a BIOS mode set and restarts the frame at `now`.
void vga_set_mode(Vga& vga, VideoMode mode, EmuTime now);

// Register ports 3C0h-3DAh (3B4h/3B5h/3BAh alias the colour ones; the adapter is colour).
void vga_port_write(Vga& vga, std::uint16_t port, std::uint8_t value);

// Whether a byte written to `port` now can change what the scan-out draws, or when: the
// attribute controller, the DAC's data and pixel mask, the CRTC's registers, the sequencer's
// other registers (clocking mode holds the screen-off bit). The index ports, the map mask and
// the graphics controller only steer the CPU's access to memory, so the lines the beam has
// passed need not be drawn before them.
inline bool vga_write_reaches_scan_out(const Vga& vga, std::uint16_t port) {
  switch (port) {
    case 0x3B4:
    case 0x3C4:
    case 0x3C7:
    case 0x3C8:
    case 0x3CE:
    case 0x3CF:
    case 0x3D4:
      return false;
    case 0x3C5:
      return vga.seq.index != 2;
    default:
      return true;
  }
}
// The register a byte written to `port` now reaches: for a data port the one its index
// register selects (the attribute controller's after an index), for an index port the one
// the byte selects, for the DAC the entry; index 0 for a port without one.
struct VgaRegister {
  std::uint8_t index = 0;
  bool selecting = false;  // the byte is an index: it selects the register, writes none
};
VgaRegister vga_register_of(const Vga& vga, std::uint16_t port, std::uint8_t value);
std::uint8_t vga_port_read(Vga& vga, std::uint16_t port, EmuTime now);

// Input status 1 (3DAh) at `now`, and the first time after `now` at which it changes.
std::uint8_t vga_status(const Vga& vga, EmuTime now);
// With `mask`, the first time at which one of its bits changes.
EmuTime vga_status_change_after(const Vga& vga, EmuTime now, std::uint8_t mask = 0xFF);

// A display memory write off the inline path: the beam's passed lines drawn first, then the
// write, plain or through the graphics controller.
void vga_write_slow(Vga& vga, EmuTime now, std::uint16_t offset, std::uint8_t value);

// Display memory access through the graphics controller, for the cases the inline path in
// pc.h leaves out (other write modes, set/reset, rotation, bit mask, odd/even maps).
void vga_write_general(Vga& vga, std::uint16_t offset, std::uint8_t value);
std::uint8_t vga_read(Vga& vga, std::uint16_t offset);

// Scan lines are finished lazily: when the beam reaches one of the frame's events (the end
// of the last displayed line, where the frame is complete; the start of vertical retrace,
// where the start address is latched; the end of the frame), or before a write would change
// what a passed line shows (vga_catch_up: register writes always, display memory writes
// while the frame's pixels are wanted, from draw_deadline on).

// The end of the next scan line still to finish.
inline EmuTime vga_next_line_end(const Vga& vga) {
  return vga.beam.next_line_end;
}

// The time of the beam's next event.
inline EmuTime vga_next_event(const Vga& vga) {
  return vga.beam.next_event;
}

// Whether the frame about to begin is drawn or only counted.
void vga_want_pixels(Vga& vga, bool wanted);

// Finishes every scan line that ends by `now` and comes before the next event's line.
void vga_catch_up(Vga& vga, EmuTime now);

// Finishes the lines up to and including the event's. Returns true when that completed a
// shown frame (vga_frame_buffer is ready).
bool vga_run_event(Vga& vga);

// Finishes scan line vga.beam.next_line: draws it, latches at retrace and frame boundaries.
// Returns true when that line completed a shown frame.
bool vga_finish_line(Vga& vga);

// The attribute controller's output for each of the 16 pixel values, through the DAC, as
// 0x00RRGGBB.
std::array<std::uint32_t, 16> vga_pixel_colours(const Vga& vga);

// Draws scan line `line` of the current frame into vga_frame_buffer (the scan-out proper).
void vga_draw_line(Vga& vga, int line);

}  // namespace quimbel
