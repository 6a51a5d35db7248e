// The font file: three planes of 60 glyphs (characters 32-91), each 53 rows of 4 bytes. A
// pixel's colour is its plane-0 bit + 2 x plane-1 bit + 4 x plane-2 bit: 0 is the
// background, 1-7 the seven cyan shades.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "demo/text_scroller.h"
#include "tools/assets/asset_io.h"
#include "tools/assets/png_io.h"

namespace quimbel::assets {

inline constexpr int glyph_width = glyph_row_bytes * 8;  // 32 pixels

// One glyph's pixels, colour indices 0-7, row by row.
using GlyphPixels = std::array<std::uint8_t, glyph_width * glyph_rows>;
using FontPixels = std::array<GlyphPixels, glyph_count>;

std::vector<std::uint8_t> font_file_from_pixels(const FontPixels& glyphs);
// The font as the demo reads it: a shorter file leaves the rest zero.
FontPixels pixels_from_font_file(std::span<const std::uint8_t> file);

// A font to render: a file, or what fontconfig finds for a pattern such as "DejaVu Serif:bold".
struct FontFace {
  std::string path;
  int index = 0;     // the face within a collection
  std::string name;  // "DejaVu Serif Bold", as fontconfig names it; empty for a file
};

// `font` names a file when one is there by that name, or when it holds a '/' or ends as font
// files do (".ttf", ".otf", ...); anything else is a fontconfig pattern, and a warning says
// when fontconfig had to choose a font of another family.
FontFace find_font(const std::string& font, Warnings& warnings);

struct FontStyle {
  int size_px = 0;        // FreeType's pixel size; 0: the largest whose capitals fit the cell
  int top_shade = 7;      // the inside of a glyph, from the shade at the top of the cell
  int bottom_shade = 2;   // ... to the shade at its bottom (1 is the darkest, 7 the brightest)
  int outline_shade = 1;  // 0: no outline, the inside shading reaches the edge
};

// Renders characters 32-91 with FreeType into the 32x53 cells, each on one baseline (glyphs
// that would leave the cell are made smaller, each on its own), shaded from the top of the
// cell down, with the outline in a shade of its own.
FontPixels render_font(const FontFace& face, const FontStyle& style, Warnings& warnings);

// The colours of the font's pixel values 0-7, as the demo shows them.
using FontColours = std::array<Rgb, 8>;

// The glyph sheet: 10 columns by 6 rows of cells, with a gap around each.
inline constexpr int sheet_columns = 10;
inline constexpr int sheet_gap = 4;
inline constexpr int sheet_width = sheet_columns * (glyph_width + sheet_gap) + sheet_gap;
inline constexpr int sheet_height =
    (glyph_count / sheet_columns) * (glyph_rows + sheet_gap) + sheet_gap;
std::vector<std::uint8_t> glyph_sheet(const FontPixels& glyphs);
// The glyphs of a sheet in that layout (a palette or an RGB PNG), read by colour: every pixel
// of a cell one of the font's colours, every pixel between the cells black. Anything else is
// an error naming the glyph and the pixel.
FontPixels pixels_from_sheet(const PngImage& sheet, const FontColours& colours,
                             const std::string& source);

}  // namespace quimbel::assets
