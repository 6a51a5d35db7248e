// The inspector's panel: how one frame was made, drawn beside the picture.
//
// - the picture in display memory as the curve moves over it (memory rows 155-255, 640
//   pixels a row, at half size), the curve's path, and the rectangle of memory the frame's
//   upper area showed (from its latched start address and panning, as tall as the split);
// - the frame's 449 scan lines as a strip: the upper area down to line compare, the split
//   area below it, the vertical retrace, and a mark where the beam was at each VGA write;
// - the registers the frame was scanned with, the writes by register, the PWM counts that
//   timer 2 was loaded with during the frame, and the text scroller's position.
//
// Drawn into plain pixels without SDL: the window draws and uploads it, the headless runner
// writes it out, the browser's machine thread hands it to the page.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "demo/picture.h"
#include "demo/screen.h"
#include "host/run/frame_record.h"
#include "platform/machine.h"

namespace quimbel {

inline constexpr int panel_width = 320;
inline constexpr int panel_height = 240;
using PanelPixels = std::array<std::uint32_t, panel_width * panel_height>;

// The picture as the panel shows it: display memory rows 155-255 at half size with the
// curve's path over them, and the curve itself. It changes only when the memory, the colours
// or the curve do (in the demo, never after start-up), so it is made again only then, as a
// new object: a frame handed to another thread keeps the one it was drawn with.
// The memory rows the picture file's planes reach: 155-255, since the picture lies half a
// row shifted.
inline constexpr int thumbnail_first_row = picture_video_start / row_bytes;
inline constexpr int thumbnail_rows =
    (picture_video_start + picture_plane_size + row_bytes - 1) / row_bytes - thumbnail_first_row;
inline constexpr int thumbnail_width = row_bytes * 8 / 2;
inline constexpr int thumbnail_height = (thumbnail_rows + 1) / 2;

struct PanelPicture {
  std::uint64_t serial = 0;  // which of its cache's pictures it is
  std::array<std::uint32_t, thumbnail_width * thumbnail_height> thumbnail{};
  std::array<std::uint8_t, curve_file_size> curve{};
};

// What the last picture was made from.
struct PanelCache {
  // The thumbnail's memory rows, plane by plane.
  std::array<std::array<std::uint8_t, thumbnail_rows * row_bytes>, 4> planes{};
  std::array<std::uint32_t, 16> colours{};
  std::shared_ptr<const PanelPicture> picture;
  std::uint64_t pictures_made = 0;
};

// What a panel buffer shows already, for a buffer that is drawn into again and again (the
// window's): then only what changed is drawn. One memo goes with one buffer and one cache.
inline constexpr int panel_text_lines = 24;
struct PanelMemo {
  bool valid = false;
  std::uint64_t picture = 0;  // the serial of the picture shown
  struct Line {
    std::string text;
    std::uint32_t colour = 0;
    int x = 0;
  };
  std::array<Line, panel_text_lines> lines;
  FrameScan outline;                    // the window's outline on the thumbnail
  std::vector<std::uint32_t> timeline;  // what the strip of scan lines shows
  std::vector<std::uint32_t> timeline_scratch;
};

// The picture as the frame shows it: at its last displayed line (the run's frame hook),
// before a mode set can clear display memory. Returns the cache's picture.
const std::shared_ptr<const PanelPicture>& panel_take_picture(PanelCache& cache, const Machine& m,
                                                              const Demo& demo);

// Draws the panel of `record` into `out`, once the frame has ended (its record), on any
// thread: it reads only the picture and the record. Without a memo, the whole panel.
void panel_draw(const PanelPicture& picture, const FrameRecord& record, PanelPixels& out,
                PanelMemo* memo = nullptr);

// A pixel's explanation (explain.h's sentence) over the panel's upper part, in a box of its
// own, wrapped to the panel's width; what it covers is drawn again by the next panel_draw
// with `memo`.
void panel_draw_explanation(const std::string& sentence, PanelPixels& out, PanelMemo* memo);

// The picture and its panel side by side as the window shows them at `scale`: the frame
// at 4:3 (320x240 times the scale, each pixel row 1.2 times as tall as wide, to the nearest
// row), then the panel enlarged by the same whole factor.
struct InspectorView {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};
void compose_inspector_view(const Frame& frame, const PanelPixels& panel, int scale,
                            InspectorView& out);

}  // namespace quimbel
