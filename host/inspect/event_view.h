// The inspector's event view: one frame's whole time as the beam spent it, drawn into the
// panel's pixels in place of the panel.
//
// - a grid of all the frame's scan lines (down) by the 800 dot clocks of a line (across),
//   five dots and two lines a pixel, with the displayed area (640 dots of 400 lines), the
//   split (the line after line compare) and the vertical retrace outlined from the scan's
//   own values;
// - on it, where the beam was at that moment, a mark for each VGA register write (a colour
//   per register), each run of display memory writes (along the beam's path from its first
//   write to its last), each timer interrupt and each read of the input status register; the
//   frame before's marks faded under them;
// - beside it a band that shows, two lines a row, what the CPU was doing by the cost model:
//   in an interrupt handler, waiting for the retrace, drawing, idle;
// - to the right, the events under the pointer (time, line, dot, port, index, value,
//   register name), or without one, the frame's counts.
//
// Plain pixels without SDL, like the panel: the window and the page draw it on the side
// that shows it, from the frame's record and the one before.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/inspect/panel.h"
#include "host/inspect/run_strip.h"
#include "host/run/frame_record.h"

namespace quimbel {

inline constexpr int event_dots_per_pixel = 5;
inline constexpr int event_lines_per_pixel = 2;
inline constexpr int event_grid_width = dots_per_line / event_dots_per_pixel;  // 160
inline constexpr int event_grid_height =
    (lines_per_frame + event_lines_per_pixel - 1) / event_lines_per_pixel;  // 225
inline constexpr int event_band_x = event_grid_width + 2;
inline constexpr int event_band_width = 10;
inline constexpr int event_list_x = event_band_x + event_band_width + 3;
// The panel's foot below the grid and the list is the strip of the run's.
static_assert(event_grid_height < run_strip_y);

// Where on the panel the beam's (line, dot) is drawn.
struct PanelPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(PanelPoint, PanelPoint) = default;
};
constexpr PanelPoint event_view_point(int line, int dot) {
  return {dot / event_dots_per_pixel, line / event_lines_per_pixel};
}

// One event as the view lists it.
enum class EventKind : std::uint8_t { vga_write, vram_run, timer_interrupt, status_read };
struct ViewEvent {
  EventKind kind = EventKind::vga_write;
  EmuTime at = 0;
  int line = 0;
  int dot = 0;
  std::uint16_t port = 0;   // a VGA write's port; a display memory run's first offset
  std::uint8_t index = 0;   // the register written
  std::uint32_t value = 0;  // the value written or read; a run's bytes
  EmuTime end = 0;          // where a run or an interrupt ended
  std::string name;         // the register's name
};

// The colour of the marks of a write to the register at `port` and `index`.
std::uint32_t vga_register_colour(std::uint16_t port, std::uint8_t index);

// The frame's events whose marks cover panel pixel (x, y), in time order.
std::vector<ViewEvent> events_under(const FrameRecord& record, int x, int y);

// Where the pointer is over the view, in panel pixels; none (x < 0) lists the frame's counts.
struct ViewPointer {
  int x = -1;
  int y = -1;
};

// Draws the view of `record` into `out`, with `before` (the frame before, or null) faded
// under it.
void event_view_draw(const FrameRecord& record, const FrameRecord* before, ViewPointer pointer,
                     PanelPixels& out);

}  // namespace quimbel
