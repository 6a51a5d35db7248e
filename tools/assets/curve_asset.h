// The curve file: 1,423 records of two little-endian words, x (pixel along a 640-pixel
// memory row) then y (memory row). As text: one "x,y" line per record.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "demo/path_scroller.h"
#include "demo/picture.h"
#include "demo/screen.h"
#include "platform/vga.h"
#include "tools/assets/asset_io.h"
#include "tools/assets/picture_asset.h"

namespace quimbel::assets {

// Where the path window goes. It shows 78 memory rows of 320 pixels from its corner, the
// record's (x, y): linear pixel 640 y + x of display memory (the start address y * 80 + x / 8,
// wrapping at 64 KB, panned by x & 7). The picture lies from byte 40 of memory row 155, so
// picture pixel (px, py) is linear pixel picture_first_pixel + 640 py + px. The window keeps
// to the picture when its corner is picture pixel (cx, cy) with cx <= 320 and cy <= 22: each
// of its rows is then one picture row, from cx to cx + 319.
inline constexpr int row_pixels = row_bytes * 8;                       // 640
inline constexpr int window_width = screen_width;                      // 320
inline constexpr int window_rows = (split_line_compare + 1) / 2;       // 78: scan lines 0-155
inline constexpr long picture_first_pixel = picture_video_start * 8L;  // 99,520
inline constexpr int corner_x_travel = picture_width - window_width;   // 320
inline constexpr int corner_y_travel = picture_height - window_rows;   // 22

struct CurveRecord {
  std::uint16_t x = 0;  // pixel along a 640-pixel memory row
  std::uint16_t y = 0;  // memory row
};

// The record that puts the window's corner on picture pixel (cx, cy).
CurveRecord record_at(int cx, int cy);

// Where a record puts the window against the picture.
enum class WindowPlace {
  inside,
  above,   // it shows memory before the picture's first pixel
  below,   // ... past its last row
  across,  // its rows run past the picture's right edge into the next row (cx > 320)
};
struct WindowCorner {
  WindowPlace place = WindowPlace::inside;
  long cx = 0;  // the corner as a picture pixel, when the window starts within the picture
  long cy = 0;
};
WindowCorner window_corner(CurveRecord record);
const char* describe(WindowPlace place);

// Preset curves for `curve make`, each keeping the window inside the picture on every record.
enum class CurveShape { sweep, ellipse, figure8, wave };
// The 1,423 records: record 0 (never shown) as record 1; records 1 to 1,422 along the shape,
// which the walk follows back and forth. `ease` slows the window to rest at the two turns.
std::vector<CurveRecord> make_curve(CurveShape shape, bool ease);
std::vector<std::uint8_t> curve_file_of(const std::vector<CurveRecord>& records);
// The records as the demo reads them: those the file does not reach are (0, 0).
std::vector<CurveRecord> records_of_file(std::span<const std::uint8_t> file);

// The picture's pixels (640x100, 8-bit RGB) with the path of the window's centre drawn
// over them (red where the window leaves the picture) and its outline at the two turns.
std::vector<std::uint8_t> draw_path(std::vector<std::uint8_t> rgb,
                                    const std::vector<CurveRecord>& records);

// Fewer records than the file holds: a warning (the rest show the window at (0, 0)); more:
// an error. Blank lines are skipped.
std::vector<std::uint8_t> encode_curve(std::string_view csv, const std::string& source,
                                       Warnings& warnings);

// All 1,423 records as the demo reads them: records the file does not reach are (0, 0).
std::string decode_curve(std::span<const std::uint8_t> file, const std::string& source,
                         Warnings& warnings);

}  // namespace quimbel::assets
