// The default curve: where the path window's top-left corner stands on each frame.
//
// The picture begins half a memory row in (byte 40 of memory row 155), so picture pixel
// (x, y) lies at linear pixel 640 * 155 + 320 + 640 * y + x of display memory. The window
// shows 320 pixels of each of 78 consecutive memory rows from its corner; while the corner
// lies at picture (qx, qy) with qx <= 320 and qy <= 22, each of its rows is one row of the
// picture, from x = qx to qx + 319, and nothing outside the picture is ever shown.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quimbel::content {

inline constexpr int curve_records = 1423;
inline constexpr int window_width = 320;
inline constexpr int window_rows = 78;
inline constexpr int picture_first_row = 155;  // memory row of the picture's first pixel
inline constexpr int picture_row_shift = 320;  // ... which lies this many pixels into it

struct CurvePoint {
  std::uint16_t x = 0;  // pixel along a 640-pixel memory row
  std::uint16_t y = 0;  // memory row
};

using Curve = std::array<CurvePoint, curve_records>;

Curve make_curve();

// One "x,y" line a record, record 0 first.
std::string curve_csv(const Curve& curve);

}  // namespace quimbel::content
