// The font file: three planes of 60 glyphs (characters 32-91), each 53 rows of 4 bytes. A
// pixel's colour is its plane-0 bit + 2 x plane-1 bit + 4 x plane-2 bit: 0 is the
// background, 1-7 the seven cyan shades.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "display/text_scroller.h"
#include "tools/assets/asset_io.h"

namespace quimbel::assets {

inline constexpr int glyph_width = glyph_row_bytes * 8;  // 32 pixels

// One glyph's pixels, colour indices 0-7, row by row.
using GlyphPixels = std::array<std::uint8_t, glyph_width * glyph_rows>;
using FontPixels = std::array<GlyphPixels, glyph_count>;

std::vector<std::uint8_t> font_file_from_pixels(const FontPixels& glyphs);
// The font as the demo reads it: a shorter file leaves the rest zero.
FontPixels pixels_from_font_file(std::span<const std::uint8_t> file);

// Renders characters 32-91 with FreeType at the size whose capitals fill the 32x53 cell
// (glyphs that would leave it are made smaller, each on its own), and shades each from the
// top down through the cyan shades, with the darkest on the outline.
FontPixels render_font(const std::string& font_path, Warnings& warnings);

// The glyph sheet: 10 columns by 6 rows of cells, with a gap around each.
inline constexpr int sheet_columns = 10;
inline constexpr int sheet_gap = 4;
inline constexpr int sheet_width = sheet_columns * (glyph_width + sheet_gap) + sheet_gap;
inline constexpr int sheet_height =
    (glyph_count / sheet_columns) * (glyph_rows + sheet_gap) + sheet_gap;
std::vector<std::uint8_t> glyph_sheet(const FontPixels& glyphs);

}  // namespace quimbel::assets
