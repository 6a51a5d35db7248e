#include "tools/assets/font_asset.h"

#include <algorithm>
#include <set>

#include "test_support.h"
#include "tools/assets/picture_asset.h"

namespace quimbel::test {
namespace {

const char* const dejavu_bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

assets::FontPixels render(const assets::FontStyle& style = {}) {
  assets::Warnings warnings;
  assets::FontFace face;
  face.path = dejavu_bold;
  const auto glyphs = assets::render_font(face, style, warnings);
  EXPECT_TRUE(warnings.empty());
  return glyphs;
}

int ink(const assets::GlyphPixels& g) {
  return static_cast<int>(std::count_if(g.begin(), g.end(), [](std::uint8_t v) { return v; }));
}

// The first and last rows of a glyph that hold ink.
std::pair<int, int> inked_rows(const assets::GlyphPixels& g) {
  int top = glyph_rows, bottom = -1;
  for (int r = 0; r < glyph_rows; ++r)
    for (int x = 0; x < assets::glyph_width; ++x)
      if (g[r * assets::glyph_width + x]) top = std::min(top, r), bottom = std::max(bottom, r);
  return {top, bottom};
}

std::set<int> shades_of(const assets::FontPixels& glyphs) {
  std::set<int> shades;
  for (const auto& g : glyphs)
    for (const auto v : g) shades.insert(v);
  return shades;
}

TEST(FontAsset, RendersEveryCharacterIntoItsCellThroughTheShades) {
  const auto glyphs = render();
  const auto glyph = [&](char c) { return glyphs[c - first_glyph_char]; };
  EXPECT_EQ(ink(glyph(' ')), 0);
  for (const char c : std::string("AW0[@")) EXPECT_GT(ink(glyph(c)), 200) << c;
  // The letters fill the cell's height: the highest ink near the top, the lowest near the
  // bottom, and no glyph cut off at either (its first and last rows hold no outline only).
  int top = glyph_rows, bottom = -1;
  for (const auto& g : glyphs) {
    const auto [t, b] = inked_rows(g);
    top = std::min(top, t), bottom = std::max(bottom, b);
  }
  EXPECT_LE(top, 1);
  EXPECT_GE(bottom, glyph_rows - 2);
  EXPECT_EQ(shades_of(glyphs), (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(FontAsset, SizeAndShadingFollowTheStyle) {
  const auto normal = render();
  // A smaller size: the H is shorter, and still on the cell's middle.
  const auto small = render({.size_px = 24});
  const auto [top, bottom] = inked_rows(small['H' - first_glyph_char]);
  const auto [normal_top, normal_bottom] = inked_rows(normal['H' - first_glyph_char]);
  EXPECT_LT(bottom - top, (normal_bottom - normal_top) * 2 / 3);
  EXPECT_NEAR((top + bottom) / 2.0, glyph_rows / 2.0, 4);
  // Flat, without an outline: every inked pixel one shade, and as many inked as before.
  const auto flat = render({.top_shade = 4, .bottom_shade = 4, .outline_shade = 0});
  EXPECT_EQ(shades_of(flat), (std::set<int>{0, 4}));
  EXPECT_EQ(ink(flat['W' - first_glyph_char]), ink(normal['W' - first_glyph_char]));
  // Rising: darker at the top than at the bottom, the outline in its own shade.
  const auto rising = render({.top_shade = 2, .bottom_shade = 7, .outline_shade = 5});
  const auto& l = rising['L' - first_glyph_char];
  const auto [l_top, l_bottom] = inked_rows(l);
  const auto inside_at = [&](int row) {
    for (int x = 1; x + 1 < assets::glyph_width; ++x)
      if (l[row * assets::glyph_width + x] && l[row * assets::glyph_width + x] != 5 &&
          l[row * assets::glyph_width + x - 1] && l[row * assets::glyph_width + x + 1])
        return static_cast<int>(l[row * assets::glyph_width + x]);
    return 0;
  };
  EXPECT_LT(inside_at(l_top + 4), inside_at(l_bottom - 4));
}

TEST(FontAsset, FindsAFileOrWhatFontconfigChoosesForAPattern) {
  struct Case {
    const char* font;
    const char* path_ends;  // of the file found
    bool warned;            // fontconfig had to choose another family
  };
  const Case cases[] = {
      {dejavu_bold, "DejaVuSans-Bold.ttf", false},
      {"fonts/None.ttf", "fonts/None.ttf", false},  // a path, even where there is none
      {"None.otf", "None.otf", false},
      {"DejaVu Sans:bold", "DejaVuSans-Bold.ttf", false},
      {"dejavu sans mono", "DejaVuSansMono.ttf", false},
      {"No Such Family At All", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.font);
    assets::Warnings warnings;
    const assets::FontFace face = assets::find_font(c.font, warnings);
    EXPECT_TRUE(face.path.ends_with(c.path_ends)) << face.path;
    EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_NE(warnings[0].find("no font of the family \"No Such Family At All\""),
                std::string::npos)
          << warnings[0];
    }
  }
}

TEST(FontAsset, FileOfThreePlanesRoundTripsThePixels) {
  const auto glyphs = render();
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

TEST(FontAsset, SheetReadsBackByColourAndRefusesWhatIsNoSheet) {
  const assets::Colours demo = assets::load_with_demo({}).colours;
  assets::FontColours colours;
  for (int v = 0; v < 8; ++v) colours[v] = assets::rgb_of(demo[v]);
  const auto glyphs = render();
  // The sheet as font decode writes it, and as an editor might save it: RGB, or a palette
  // in an order of its own.
  assets::PngImage sheet{assets::sheet_width,
                         assets::sheet_height,
                         true,
                         {colours.begin(), colours.end()},
                         assets::glyph_sheet(glyphs)};
  EXPECT_EQ(assets::pixels_from_sheet(sheet, colours, "s.png"), glyphs);
  assets::PngImage rgb{sheet.width, sheet.height, false, {}, {}};
  assets::PngImage reordered = sheet;
  std::reverse(reordered.palette.begin(), reordered.palette.end());
  for (std::uint8_t& index : reordered.pixels) index = static_cast<std::uint8_t>(7 - index);
  for (const std::uint8_t index : sheet.pixels)
    rgb.pixels.insert(rgb.pixels.end(), colours[index].begin(), colours[index].end());
  EXPECT_EQ(assets::pixels_from_sheet(rgb, colours, "s.png"), glyphs);
  EXPECT_EQ(assets::pixels_from_sheet(reordered, colours, "s.png"), glyphs);

  struct Bad {
    const char* name;
    int x, y;  // the pixel painted, in the sheet
    const char* message;
  };
  const Bad bad[] = {
      {"a colour not of the font", 4 + 36 * 3 + 5, 4 + 57 * 1 + 10,
       "s.png: glyph '-', pixel (5, 10) of its cell, at (117, 71) in the sheet, is #FF0000, not "
       "one of the font's colours"},
      {"ink between the cells", 2, 30, "s.png: pixel (2, 30) lies between the cells"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    assets::PngImage painted = rgb;
    const std::size_t at = (static_cast<std::size_t>(b.y) * painted.width + b.x) * 3;
    painted.pixels[at] = 0xFF, painted.pixels[at + 1] = 0, painted.pixels[at + 2] = 0;
    try {
      assets::pixels_from_sheet(painted, colours, "s.png");
      ADD_FAILURE() << "accepted";
    } catch (const assets::InputError& e) {
      EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
    }
  }
  assets::PngImage small{320, 200, false, {}, std::vector<std::uint8_t>(320 * 200 * 3)};
  EXPECT_THROW(assets::pixels_from_sheet(small, colours, "s.png"), assets::InputError);
}

TEST(FontTool, DecodedSheetEncodesBackToTheSameFont) {
  TempDir dir;
  const std::string data = QUIMBEL_BINARY_DIR "/data/QUIMBEL.FNT";
  ASSERT_EQ(run_command(dir.str(), "quimbel-assets", "font decode " + data + " sheet.png").status,
            0);
  const CommandResult encoded =
      run_command(dir.str(), "quimbel-assets", "font encode sheet.png back.FNT");
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  EXPECT_EQ(assets::read_file(dir.str() + "/back.FNT", assets::font_source),
            assets::read_file(data, assets::font_source));
}

}  // namespace
}  // namespace quimbel::test
