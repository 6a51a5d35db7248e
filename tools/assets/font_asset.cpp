#include "tools/assets/font_asset.h"

#include <algorithm>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace quimbel::assets {

std::vector<std::uint8_t> font_file_from_pixels(const FontPixels& glyphs) {
  std::vector<std::uint8_t> file(font_file_size, 0);
  for (int g = 0; g < glyph_count; ++g)
    for (int r = 0; r < glyph_rows; ++r)
      for (int x = 0; x < glyph_width; ++x) {
        const std::uint8_t colour = glyphs[g][r * glyph_width + x];
        for (int p = 0; p < font_plane_count; ++p)
          if (colour >> p & 1)
            file[p * font_plane_size + g * glyph_size + r * glyph_row_bytes + x / 8] |=
                static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
  return file;
}

FontPixels pixels_from_font_file(std::span<const std::uint8_t> file) {
  std::vector<std::uint8_t> planes(font_file_size, 0);
  std::copy_n(file.begin(), std::min<std::size_t>(file.size(), planes.size()), planes.begin());
  FontPixels glyphs{};
  for (int g = 0; g < glyph_count; ++g)
    for (int r = 0; r < glyph_rows; ++r)
      for (int x = 0; x < glyph_width; ++x) {
        std::uint8_t colour = 0;
        for (int p = 0; p < font_plane_count; ++p) {
          const std::uint8_t byte =
              planes[p * font_plane_size + g * glyph_size + r * glyph_row_bytes + x / 8];
          colour |= static_cast<std::uint8_t>((byte >> (7 - x % 8) & 1) << p);
        }
        glyphs[g][r * glyph_width + x] = colour;
      }
  return glyphs;
}

namespace {

// Coverage of one glyph, placed on a common baseline.
struct Coverage {
  int width = 0;
  int rows = 0;
  int left = 0;
  int top = 0;  // rows above the baseline
  std::vector<std::uint8_t> alpha;
};

struct FreeType {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~FreeType() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

std::array<Coverage, glyph_count> render_all(FT_Face face, int width_px, int height_px) {
  std::array<Coverage, glyph_count> out;
  FT_Set_Pixel_Sizes(face, static_cast<FT_UInt>(width_px), static_cast<FT_UInt>(height_px));
  for (int g = 0; g < glyph_count; ++g) {
    if (FT_Load_Char(face, first_glyph_char + g, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL)) continue;
    const FT_Bitmap& b = face->glyph->bitmap;
    Coverage& c = out[g];
    c.width = static_cast<int>(b.width);
    c.rows = static_cast<int>(b.rows);
    c.left = face->glyph->bitmap_left;
    c.top = face->glyph->bitmap_top;
    c.alpha.resize(static_cast<std::size_t>(c.width) * c.rows);
    for (int y = 0; y < c.rows; ++y)
      for (int x = 0; x < c.width; ++x) c.alpha[y * c.width + x] = b.buffer[y * b.pitch + x];
  }
  return out;
}

struct Extent {
  int above = 0;  // rows above the baseline
  int below = 0;
  int widest = 0;
};

Extent extent_of(const std::array<Coverage, glyph_count>& glyphs) {
  Extent e;
  for (const Coverage& c : glyphs) {
    if (c.rows == 0) continue;
    e.above = std::max(e.above, c.top);
    e.below = std::max(e.below, c.rows - c.top);
    e.widest = std::max(e.widest, c.width);
  }
  return e;
}

constexpr int ink_threshold = 96;  // coverage out of 255 that counts as a glyph pixel

}  // namespace

FontPixels render_font(const std::string& font_path, Warnings& warnings) {
  FreeType ft;
  if (FT_Init_FreeType(&ft.library)) throw InputError(font_path + ": FreeType cannot start");
  const auto bytes = read_file(font_path);
  if (FT_New_Memory_Face(ft.library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &ft.face))
    throw InputError(font_path + ": not a font that FreeType can read");
  if (!FT_IS_SCALABLE(ft.face)) throw InputError(font_path + ": not a scalable font");
  std::string missing;
  for (int g = 0; g < glyph_count; ++g)
    if (g > 0 && FT_Get_Char_Index(ft.face, first_glyph_char + g) == 0)
      missing += static_cast<char>(first_glyph_char + g);
  if (!missing.empty())
    warnings.push_back(font_path + ": no glyph for \"" + missing + "\"; those cells stay blank");

  // The tallest size whose glyphs all fit the cell's height on one baseline, then the widest
  // that fits its width: the letters are squeezed rather than shrunk.
  int height_px = glyph_rows;
  while (height_px > 8) {
    const Extent e = extent_of(render_all(ft.face, height_px, height_px));
    if (e.above + e.below <= glyph_rows) break;
    --height_px;
  }
  int width_px = height_px;
  while (width_px > 8 && extent_of(render_all(ft.face, width_px, height_px)).widest > glyph_width)
    --width_px;
  const auto glyphs = render_all(ft.face, width_px, height_px);
  const Extent e = extent_of(glyphs);
  const int baseline = (glyph_rows - e.above - e.below) / 2 + e.above;

  FontPixels out{};
  for (int g = 0; g < glyph_count; ++g) {
    const Coverage& c = glyphs[g];
    std::array<bool, glyph_width * glyph_rows> ink{};
    const int x0 = (glyph_width - c.width) / 2;
    const int y0 = baseline - c.top;
    for (int y = 0; y < c.rows; ++y)
      for (int x = 0; x < c.width; ++x) {
        const int cx = x0 + x;
        const int cy = y0 + y;
        if (cx >= 0 && cx < glyph_width && cy >= 0 && cy < glyph_rows &&
            c.alpha[y * c.width + x] >= ink_threshold)
          ink[cy * glyph_width + cx] = true;
      }
    const auto inked = [&](int x, int y) {
      return x >= 0 && x < glyph_width && y >= 0 && y < glyph_rows && ink[y * glyph_width + x];
    };
    // Shade 1 on the outline; inside, 7 at the top of the letters down to 2 at the bottom.
    const int top = baseline - e.above;
    const int span = std::max(1, e.above + e.below - 1);
    for (int y = 0; y < glyph_rows; ++y)
      for (int x = 0; x < glyph_width; ++x) {
        if (!inked(x, y)) continue;
        const bool edge =
            !inked(x - 1, y) || !inked(x + 1, y) || !inked(x, y - 1) || !inked(x, y + 1);
        const int depth = std::clamp(y - top, 0, span);
        out[g][y * glyph_width + x] =
            static_cast<std::uint8_t>(edge ? 1 : 7 - (5 * depth + span / 2) / span);
      }
  }
  return out;
}

std::vector<std::uint8_t> glyph_sheet(const FontPixels& glyphs) {
  std::vector<std::uint8_t> sheet(static_cast<std::size_t>(sheet_width) * sheet_height, 0);
  for (int g = 0; g < glyph_count; ++g) {
    const int left = sheet_gap + (g % sheet_columns) * (glyph_width + sheet_gap);
    const int top = sheet_gap + (g / sheet_columns) * (glyph_rows + sheet_gap);
    for (int y = 0; y < glyph_rows; ++y)
      for (int x = 0; x < glyph_width; ++x)
        sheet[static_cast<std::size_t>(top + y) * sheet_width + left + x] =
            glyphs[g][y * glyph_width + x];
  }
  return sheet;
}

}  // namespace quimbel::assets
