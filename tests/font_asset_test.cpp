#include "tools/assets/font_asset.h"

#include <algorithm>
#include <set>

#include "test_support.h"

namespace quimbel::test {
namespace {

const char* const dejavu_bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

TEST(FontAsset, RendersEveryCharacterIntoItsCellThroughTheShades) {
  assets::Warnings warnings;
  const auto glyphs = assets::render_font(dejavu_bold, warnings);
  EXPECT_TRUE(warnings.empty());
  const auto ink = [&](char c) {
    const auto& g = glyphs[c - first_glyph_char];
    return std::count_if(g.begin(), g.end(), [](std::uint8_t v) { return v != 0; });
  };
  EXPECT_EQ(ink(' '), 0);
  for (const char c : std::string("AW0[@")) EXPECT_GT(ink(c), 200) << c;
  // The letters fill the cell's height: the highest ink near the top, the lowest near the
  // bottom, and no glyph cut off at either (its first and last rows hold no outline only).
  int top = glyph_rows, bottom = -1;
  for (const auto& g : glyphs)
    for (int r = 0; r < glyph_rows; ++r)
      for (int x = 0; x < assets::glyph_width; ++x)
        if (g[r * assets::glyph_width + x]) top = std::min(top, r), bottom = std::max(bottom, r);
  EXPECT_LE(top, 1);
  EXPECT_GE(bottom, glyph_rows - 2);
  std::set<int> shades;
  for (const auto& g : glyphs)
    for (const auto v : g) shades.insert(v);
  EXPECT_EQ(shades, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(FontAsset, FileOfThreePlanesRoundTripsThePixels) {
  assets::Warnings warnings;
  const auto glyphs = assets::render_font(dejavu_bold, warnings);
  const auto file = assets::font_file_from_pixels(glyphs);
  ASSERT_EQ(file.size(), static_cast<std::size_t>(font_file_size));
  EXPECT_EQ(assets::pixels_from_font_file(file), glyphs);
  // Glyph 59 ('[') of plane 2 ends the file: bit 2 of its colours.
  const auto& last = glyphs[glyph_count - 1];
  const int x = 12, r = 20;
  const bool bit = last[r * assets::glyph_width + x] >> 2 & 1;
  EXPECT_EQ(
      file[2 * font_plane_size + 59 * glyph_size + r * glyph_row_bytes + x / 8] >> (7 - x % 8) & 1,
      bit);
}

}  // namespace
}  // namespace quimbel::test
