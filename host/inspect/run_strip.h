// The inspector's strip of the run so far, along the foot of its panel: frames 1 to the
// furthest the run has shown, a tick every ten seconds of them, and a mark at the frame the
// panel explains. A click or drag on it asks for the frame under the pointer, which a run
// that keeps snapshots reaches in a few milliseconds (host/run/rewind.h).
//
// Drawn into the panel's plain pixels after the panel itself, without SDL: the window, the
// headless runner's inspector shot and the browser show the same strip.
#pragma once

#include <cstdint>

#include "host/inspect/panel.h"

namespace quimbel {

// Where the strip lies in the panel's pixels: its label, then its bar.
inline constexpr int run_strip_y = panel_height - 9;
inline constexpr int run_strip_height = 8;
inline constexpr int run_strip_bar_x = 26;
inline constexpr int run_strip_bar_width = panel_width - 2 - run_strip_bar_x;

// Draws the strip for a run that has shown frames 1 to `furthest`, marking `frame`.
void run_strip_draw(PanelPixels& out, std::uint32_t frame, std::uint32_t furthest);

// Whether the panel pixel (x, y) is on the strip, where a press begins a drag along it.
bool run_strip_contains(int x, int y);

// The frame under panel column `x` of a strip of frames 1 to `furthest` (left of the bar,
// frame 1; right of it, the furthest), for a press on the strip and the drag after it.
std::uint32_t run_strip_frame_at(int x, std::uint32_t furthest);

}  // namespace quimbel
