#include "host/inspect/run_strip.h"

#include <algorithm>

#include "host/inspect/draw.h"
#include "platform/vga.h"

namespace quimbel {
namespace {

constexpr std::uint32_t background = 0x0C1117;
constexpr std::uint32_t label_colour = 0x76818D;
constexpr std::uint32_t bar_colour = 0x262C33;
constexpr std::uint32_t played_colour = 0x2E5C9A;
constexpr std::uint32_t tick_colour = 0x76818D;
constexpr std::uint32_t mark_colour = 0xFFFFFF;

constexpr int tick_seconds = 10;

// The bar's column of `frame` (1 at its left edge, `furthest` at its right).
int column_of(std::uint32_t frame, std::uint32_t furthest) {
  if (furthest <= 1) return run_strip_bar_width - 1;
  const std::uint64_t steps = furthest - 1;
  return static_cast<int>((std::min(frame, furthest) - 1) *
                          static_cast<std::uint64_t>(run_strip_bar_width - 1) / steps);
}

}  // namespace

void run_strip_draw(PanelPixels& out, std::uint32_t frame, std::uint32_t furthest) {
  furthest = std::max({furthest, frame, 1u});
  frame = std::max(frame, 1u);
  Canvas c{out.data(), panel_width, panel_height};
  fill_rect(c, 0, run_strip_y, panel_width, run_strip_height, background);
  draw_text(c, 2, run_strip_y, "RUN", label_colour);
  const int y = run_strip_y + 1;
  const int h = run_strip_height - 2;
  fill_rect(c, run_strip_bar_x, y, run_strip_bar_width, h, bar_colour);
  const int at = column_of(frame, furthest);
  fill_rect(c, run_strip_bar_x, y, at, h, played_colour);
  // A frame is 1/70 s: ten seconds is some 700 of them.
  const std::uint64_t tick_frames =
      static_cast<std::uint64_t>(tick_seconds * frame_rate.num / frame_rate.den);
  for (std::uint64_t f = 1 + tick_frames; f < furthest; f += tick_frames) {
    fill_rect(c, run_strip_bar_x + column_of(static_cast<std::uint32_t>(f), furthest), y + h - 2, 1,
              2, tick_colour);
  }
  fill_rect(c, run_strip_bar_x + std::max(at - 1, 0), run_strip_y, 2, run_strip_height,
            mark_colour);
}

bool run_strip_contains(int x, int y) {
  return x >= 0 && x < panel_width && y >= run_strip_y && y < run_strip_y + run_strip_height;
}

std::uint32_t run_strip_frame_at(int x, std::uint32_t furthest) {
  furthest = std::max(furthest, 1u);
  const int column = std::clamp(x - run_strip_bar_x, 0, run_strip_bar_width - 1);
  // The frame whose column is nearest: columns split the frames evenly.
  const std::uint64_t steps = furthest - 1;
  return 1 + static_cast<std::uint32_t>(
                 (static_cast<std::uint64_t>(column) * steps + (run_strip_bar_width - 1) / 2) /
                 (run_strip_bar_width - 1));
}

}  // namespace quimbel
