// The path scroller: the area above the split glides over display memory along the curve,
// one record a frame, by the CRTC start address and the attribute controller's panning.
#pragma once

#include <array>
#include <cstdint>

#include "demo/data_files.h"
#include "demo/screen.h"
#include "platform/machine.h"

namespace quimbel {

// The curve file: records of two little-endian words, x (pixel along a 640-pixel memory
// row) then y (memory row), record 0 first. No header.
inline constexpr int path_record_count = 1423;
inline constexpr int path_record_size = 4;
inline constexpr int curve_file_size = path_record_count * path_record_size;  // 5692

struct PathScroller {
  std::array<std::uint8_t, curve_file_size> path_points{};  // the curve file's bytes
  std::uint16_t path_direction = 1;  // 1: walking back towards record 0; otherwise forward
  std::uint16_t path_cursor = path_record_count - 1;  // the record shown last
};

// Record `index` of the curve, decoded.
std::uint16_t path_x(const PathScroller& p, int index);
std::uint16_t path_y(const PathScroller& p, int index);

// Moves one record along the walk, waits for the display, writes the start address, waits
// for the next vertical retrace and writes the panning; returns inside that retrace with
// interrupts enabled.
void path_step(Machine& m, PathScroller& p);

}  // namespace quimbel
