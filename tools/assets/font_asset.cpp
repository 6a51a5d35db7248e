/*
 * Turns fonts into the demo's planar glyph data and back, with FontPixels, one colour index per
 * pixel, as the form that each conversion starts from or ends in. A scalable font comes in through
 * find_font, which settles the path and face index, and then render_font, which chooses one size
 * and baseline for the whole set before it fits, places and shades each glyph. An edited sheet
 * comes in through pixels_from_sheet, which uses the same cell positions as glyph_sheet, so a
 * change of layout must be made in both. Input that cannot be used throws InputError; a flaw
 * confined to some glyphs is added to the warnings.
 */
#include "tools/assets/font_asset.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fontconfig/fontconfig.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

namespace quimbel::assets {

// The planes follow one another in the file, and each holds the glyphs in order, row by row. The
// leftmost pixel is the top bit: x = 10 lands in byte 1 of its row with mask 0x80 >> 2 = 0x20. The
// file starts zeroed, so setting bits is enough, and bits of a colour above the last plane are
// dropped.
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

// The inverse of font_file_from_pixels. Copying into a zeroed buffer of full size first lets the
// loops index without checks: a short file reads as background past its end, and bytes beyond the
// full size are ignored.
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
          // Pixel x = 10 is bit 7 - 2 = 5 of its byte; plane p then gives that bit the weight 1 <<
          // p.
          colour |= static_cast<std::uint8_t>((byte >> (7 - x % 8) & 1) << p);
        }
        glyphs[g][r * glyph_width + x] = colour;
      }
  return glyphs;
}

namespace {

// Coverage of one glyph, placed on the baseline.
struct Coverage {
  int width = 0;
  int rows = 0;
  int top = 0;  // rows above the baseline
  std::vector<std::uint8_t> alpha;
  bool oversized = false;  // far larger than the cell: measured, never rendered
};

// A glyph this many pixels across or down can never be brought into the 32x53 cell; a broken
// or hostile font may ask for thousands, and rendering each size of the search would take
// minutes.
constexpr FT_Pos largest_rendered_px = 256;

// Closes the face before the library, since closing the library destroys the faces it still owns.
// Both pointers stay null until their step succeeds, so a throw part of the way through releases
// just what was opened.
struct FreeType {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~FreeType() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

// Renders one character at a pixel width and height, its strokes thickened a little: the
// squeeze to the narrow cell would otherwise leave thin vertical strokes. Sizing needs only
// the glyph's extent, not its pixels.
enum class Keep { extent, pixels };
// Gives an empty Coverage when the character cannot be loaded or rendered; its width and rows of 0
// let the sizing and fitting loops pass over it. Only Keep::pixels fills `alpha`, and an oversized
// glyph leaves it empty in either mode.
Coverage render_glyph(FT_Face face, char c, int width_px, int height_px, Keep keep = Keep::pixels) {
  Coverage out;
  FT_Set_Pixel_Sizes(face, static_cast<FT_UInt>(width_px), static_cast<FT_UInt>(height_px));
  if (FT_Load_Char(face, static_cast<FT_ULong>(static_cast<unsigned char>(c)), FT_LOAD_NO_BITMAP))
    return out;
  FT_GlyphSlot slot = face->glyph;
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    // The strength is in 1/64 pixel, so this adds a fortieth of the height: 64 units, or one
    // pixel, at height 40. It must come before the box is taken, so that the measured extent
    // includes the thickening.
    FT_Outline_Embolden(&slot->outline, static_cast<FT_Pos>(height_px) * 64 / 40);
    FT_BBox box;
    FT_Outline_Get_CBox(&slot->outline, &box);
    const FT_Pos across = (box.xMax - box.xMin) / 64;
    const FT_Pos down = (box.yMax - box.yMin) / 64;
    // The size is tested on the outline, before FT_Render_Glyph allocates and fills a bitmap. The
    // reported extent is capped at 512, still well over the cell, so the callers' loops go on
    // trying smaller sizes.
    if (across > largest_rendered_px || down > largest_rendered_px) {
      out.oversized = true;
      out.width = static_cast<int>(std::min(across, largest_rendered_px * 2));
      out.rows = static_cast<int>(std::min(down, largest_rendered_px * 2));
      out.top = static_cast<int>(
          std::clamp(box.yMax / 64, -largest_rendered_px * 2, largest_rendered_px * 2));
      return out;
    }
  }
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL)) return out;
  const FT_Bitmap& b = slot->bitmap;
  out.width = static_cast<int>(b.width);
  out.rows = static_cast<int>(b.rows);
  out.top = slot->bitmap_top;
  if (keep == Keep::extent) return out;
  // `alpha` is packed at exactly `width` bytes a row, while FreeType's rows lie `pitch` bytes
  // apart and may be padded, hence the copy row by row.
  out.alpha.resize(static_cast<std::size_t>(out.width) * out.rows);
  if (out.alpha.empty()) return out;  // nothing drawn (a glyph of no width or no rows)
  for (int y = 0; y < out.rows; ++y)
    std::memcpy(out.alpha.data() + static_cast<std::size_t>(y) * out.width,
                b.buffer + static_cast<std::ptrdiff_t>(y) * b.pitch, out.width);
  return out;
}

constexpr int ink_threshold = 96;  // coverage out of 255 that counts as a glyph pixel
constexpr int cell_margin = 1;     // blank rows kept above the capitals and below them
constexpr int smallest_size = 8;
// Q and W take no part in the sizing, so a Q whose tail drops below the baseline does not make all
// the others smaller; render_font fits it on its own if it leaves the cell.
constexpr char sizing_letters[] = "ABCDEFGHIJKLMNOPRSTUVXYZ0123456789";
constexpr char proportion_letter = 'H';
// 28 of the 32 columns, which leaves about two blank on each side of a centred H.
constexpr int proportion_width = glyph_width - 4;

// The height at which the capitals and digits, on one baseline, fill the cell's height.
struct Sizing {
  int width_px = 0;
  int height_px = 0;
  int baseline = 0;  // row of the cell that the baseline lies under
  bool capitals_fit = true;
};

// The capitals' extent above and below the baseline at a height.
std::pair<int, int> capitals_extent(FT_Face face, int height_px) {
  // Starting from zero means that a character that fails to load, or one that ends above the
  // baseline, cannot pull either extent below nothing.
  int above = 0, below = 0;
  for (const char* c = sizing_letters; *c; ++c) {
    // Only the vertical extent is used here, so the width passed is just the height again.
    const Coverage g = render_glyph(face, *c, height_px, height_px, Keep::extent);
    above = std::max(above, g.top);
    below = std::max(below, g.rows - g.top);
  }
  return {above, below};
}

// Settles the height and baseline first, then the width, because the H is measured at the final
// height. With size_px of 0 the height is searched for; otherwise it is taken as given, even when
// the capitals overflow the cell.
Sizing size_to_cell(FT_Face face, int size_px) {
  Sizing s;
  // 53 rows less a margin of one at top and bottom: 51.
  const int room = glyph_rows - 2 * cell_margin;
  if (size_px > 0) {
    s.height_px = size_px;
    const auto [above, below] = capitals_extent(face, size_px);
    // Capitals reaching 40 above and 1 below get baseline (53 - 41) / 2 + 40 = 46, so they fill
    // rows 6 to 46. At 60 above and 4 below they do not fit, and 60 * 53 / 64 = 49 shares the loss
    // between top and bottom in proportion.
    s.capitals_fit = above + below <= room;
    // Centred when they fit; else on the line that keeps the most of them in the cell.
    s.baseline = above + below <= room
                     ? (glyph_rows - above - below) / 2 + above
                     : std::clamp(above * glyph_rows / std::max(1, above + below), 0, glyph_rows);
  } else {
    // Counting down from 106 makes the first height that fits the largest one in the range.
    for (s.height_px = 2 * glyph_rows; s.height_px > smallest_size; --s.height_px) {
      const auto [above, below] = capitals_extent(face, s.height_px);
      if (above + below <= room) {
        s.baseline = (glyph_rows - above - below) / 2 + above;
        break;
      }
    }
  }
  // The capitals narrowed until an H leaves a little room in the cell.
  for (s.width_px = s.height_px; s.width_px > smallest_size; --s.width_px)
    if (render_glyph(face, proportion_letter, s.width_px, s.height_px, Keep::extent).width <=
        proportion_width)
      break;
  return s;
}

// The glyph's first row in the cell is baseline - top. With baseline 46, top 40 and 41 rows it
// covers rows 6 to 46, inside 0 to 52. An empty glyph passes for any baseline within the cell.
bool fits(const Coverage& g, int baseline) {
  return g.width <= glyph_width && baseline - g.top >= 0 && baseline - g.top + g.rows <= glyph_rows;
}

}  // namespace

// A file that exists wins over a pattern of the same spelling; a directory does not count as one.
// A name that merely looks like a file is returned unchecked, so a mistyped path is left for
// render_font to open instead of being matched to some other font.
FontFace find_font(const std::string& font, Warnings& warnings) {
  struct stat st {};
  const bool file_named = ::stat(font.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  static const char* const font_endings[] = {".ttf", ".otf",  ".ttc",   ".otc",  ".pfb",
                                             ".pfa", ".woff", ".woff2", ".dfont"};
  bool looks_like_file = font.find('/') != std::string::npos;
  for (const char* ending : font_endings) {
    std::string lower = font;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    looks_like_file = looks_like_file || lower.ends_with(ending);
  }
  if (file_named || looks_like_file) return FontFace{font, 0, ""};

  // A pattern: fontconfig's own choice, as any program on this desktop would make it. Its
  // configuration is let go when done, patterns first: FcInit alone holds memory for good.
  struct Fontconfig {
    bool started = FcInit();
    ~Fontconfig() {
      if (started) FcFini();
    }
  } fontconfig;
  if (!fontconfig.started) throw InputError(font + ": fontconfig cannot start");
  // Declared after `fontconfig` so that it is destroyed before it, on the throws below as well as
  // on return: FcFini must not run while patterns are still held.
  struct Patterns {
    FcPattern* wanted = nullptr;
    FcPattern* found = nullptr;
    FcPattern* asked = nullptr;
    ~Patterns() {
      for (FcPattern* pattern : {found, wanted, asked})
        if (pattern) FcPatternDestroy(pattern);
    }
  } p;
  p.wanted = FcNameParse(reinterpret_cast<const FcChar8*>(font.c_str()));
  if (!p.wanted) throw InputError(font + ": not a font file, nor a fontconfig pattern");
  // Both substitutions have to come before FcFontMatch, which expects a pattern already completed
  // by the configuration's rules and then by the defaults.
  FcConfigSubstitute(nullptr, p.wanted, FcMatchPattern);
  FcDefaultSubstitute(p.wanted);
  FcResult result = FcResultNoMatch;
  p.found = FcFontMatch(nullptr, p.wanted, &result);
  // The strings fetched from here on belong to the patterns; they are copied into `face` and the
  // warning before those are destroyed.
  FcChar8* file = nullptr;
  if (!p.found || FcPatternGetString(p.found, FC_FILE, 0, &file) != FcResultMatch)
    throw InputError(font + ": fontconfig finds no font for it");
  FontFace face;
  face.path = reinterpret_cast<const char*>(file);
  FcPatternGetInteger(p.found, FC_INDEX, 0, &face.index);
  FcChar8* family = nullptr;
  FcChar8* style = nullptr;
  if (FcPatternGetString(p.found, FC_FAMILY, 0, &family) == FcResultMatch)
    face.name = reinterpret_cast<const char*>(family);
  if (FcPatternGetString(p.found, FC_STYLE, 0, &style) == FcResultMatch)
    face.name += std::string(" ") + reinterpret_cast<const char*>(style);
  // Fontconfig always finds something; say so when it is not of the family asked for.
  FcChar8* asked = nullptr;
  // The text is parsed afresh because the substitutions may have added families to p.wanted, which
  // no longer shows what was asked for. A pattern without a family, such as ":bold", finds none
  // here and gives no warning.
  p.asked = FcNameParse(reinterpret_cast<const FcChar8*>(font.c_str()));
  if (p.asked && FcPatternGetString(p.asked, FC_FAMILY, 0, &asked) == FcResultMatch) {
    // A font can carry several family names, so a match with any of them, ignoring case, will do.
    bool same = false;
    for (int i = 0; FcPatternGetString(p.found, FC_FAMILY, i, &family) == FcResultMatch; ++i)
      same = same || FcStrCmpIgnoreCase(family, asked) == 0;
    if (!same)
      warnings.push_back(font + ": no font of the family \"" +
                         reinterpret_cast<const char*>(asked) + "\" here; fontconfig chose " +
                         face.name + " (" + face.path + ")");
  }
  return face;
}

// Works in two stages: checks and sizing for the font as a whole, then each glyph alone through
// fitting, thresholding to ink and shading. `out` starts as background, so a glyph skipped or
// empty leaves a blank cell.
FontPixels render_font(const FontFace& face, const FontStyle& style, Warnings& warnings) {
  const std::string& font_path = face.path;
  FreeType ft;
  if (FT_Init_FreeType(&ft.library)) throw InputError(font_path + ": FreeType cannot start");
  const auto bytes = read_file(font_path, font_source);
  if (FT_New_Memory_Face(ft.library, bytes.data(), static_cast<FT_Long>(bytes.size()), face.index,
                         &ft.face))
    throw InputError(font_path + ": not a font that FreeType can read");
  if (!FT_IS_SCALABLE(ft.face)) throw InputError(font_path + ": not a scalable font");
  std::string missing;
  // Starts at 1 because glyph 0 is the space, which is blank anyway.
  for (int g = 1; g < glyph_count; ++g)
    if (FT_Get_Char_Index(ft.face, first_glyph_char + g) == 0)
      missing += static_cast<char>(first_glyph_char + g);
  if (!missing.empty())
    warnings.push_back(font_path + ": no glyph for \"" + missing + "\"; those cells stay blank");

  const Sizing sizing = size_to_cell(ft.face, style.size_px);
  if (!sizing.capitals_fit)
    warnings.push_back(font_path + ": at " + std::to_string(style.size_px) +
                       " px the capitals are taller than the cell's " +
                       std::to_string(glyph_rows - 2 * cell_margin) +
                       " rows; each glyph that does not fit is made smaller on its own");
  // The steps from the first row inside the margin to the last: 53 - 2 - 1 = 50, for rows 1 to 51.
  const int shade_span = std::max(1, glyph_rows - 2 * cell_margin - 1);
  FontPixels out{};
  std::string oversized;
  for (int g = 0; g < glyph_count; ++g) {
    const char c = static_cast<char>(first_glyph_char + g);
    // A glyph too wide is narrowed, one too tall (brackets, descenders) made smaller, each
    // on its own, so the others keep their size.
    int width_px = sizing.width_px;
    // Copies for this glyph alone, so shrinking it leaves the next one starting from the shared
    // size.
    int height_px = sizing.height_px;
    Coverage cov = render_glyph(ft.face, c, width_px, height_px);
    // Only the width changes here, which keeps the glyph's height in line with its neighbours.
    while (cov.width > glyph_width && width_px > smallest_size)
      cov = render_glyph(ft.face, c, --width_px, height_px);
    // Also a copy, since the loop below may move it. A glyph of 45 rows with top 38 that crosses
    // the cell's edge is centred by (53 - 45) / 2 + 38 = 42, rows 4 to 48; one still taller than
    // the cell keeps its baseline and shrinks again.
    int baseline = sizing.baseline;
    while (!fits(cov, baseline) && height_px > smallest_size) {
      // Keeps the proportions, using the height from before the step, so it must run before
      // height_px is lowered: 40 by 60 becomes 40 * 59 / 60 = 39 by 59.
      width_px = std::max(smallest_size, width_px * (height_px - 1) / height_px);
      cov = render_glyph(ft.face, c, width_px, --height_px);
      // Keep it on the baseline where it can be; otherwise centre it.
      if (baseline - cov.top < 0 || baseline - cov.top + cov.rows > glyph_rows)
        baseline = cov.rows <= glyph_rows ? (glyph_rows - cov.rows) / 2 + cov.top : baseline;
    }

    // Still oversized at the smallest size tried. Its `alpha` is empty although its width and rows
    // are not, so it must not reach the loops below.
    if (cov.oversized) {
      oversized += c;
      continue;
    }
    // The glyph is centred across by its ink, not its advance: a width of 20 gives x0 = 6. Both
    // offsets can be negative when the smallest size still sticks out.
    std::array<bool, glyph_width * glyph_rows> ink{};
    const int x0 = (glyph_width - cov.width) / 2;
    const int y0 = baseline - cov.top;
    for (int y = 0; y < cov.rows; ++y)
      for (int x = 0; x < cov.width; ++x) {
        const int cx = x0 + x;
        const int cy = y0 + y;
        // Clips whatever lies outside the cell and makes the rest on or off: coverage 96 is ink,
        // 95 is not.
        if (cx >= 0 && cx < glyph_width && cy >= 0 && cy < glyph_rows &&
            cov.alpha[y * cov.width + x] >= ink_threshold)
          ink[cy * glyph_width + cx] = true;
      }
    // Outside the cell counts as not inked, so ink touching the cell's border gets an outline
    // there too.
    const auto inked = [&](int x, int y) {
      return x >= 0 && x < glyph_width && y >= 0 && y < glyph_rows && ink[y * glyph_width + x];
    };
    // The outline in its own shade; inside, from the top shade at the top of the cell to the
    // bottom shade at its bottom, in even steps.
    const int fall = style.top_shade - style.bottom_shade;
    for (int y = 0; y < glyph_rows; ++y)
      for (int x = 0; x < glyph_width; ++x) {
        if (!inked(x, y)) continue;
        const bool edge =
            !inked(x - 1, y) || !inked(x + 1, y) || !inked(x, y - 1) || !inked(x, y + 1);
        // The margin rows take the shade of the nearest row inside: rows 0 and 1 have depth 0,
        // rows 51 and 52 depth 50.
        const int depth = std::clamp(y - cell_margin, 0, shade_span);
        // Rounded to the nearest shade. From 7 to 2 the fall is 5: depth 4 gives (20 + 25) / 50 =
        // 0, shade 7; depth 25 gives (125 + 25) / 50 = 3, shade 4. The sign is applied afterwards,
        // so shading that brightens downwards rounds alike.
        const int step = (std::abs(fall) * depth + shade_span / 2) / shade_span;
        const int inside = fall >= 0 ? style.top_shade - step : style.top_shade + step;
        out[g][y * glyph_width + x] =
            static_cast<std::uint8_t>(edge && style.outline_shade ? style.outline_shade : inside);
      }
  }
  if (!oversized.empty())
    warnings.push_back(font_path + ": the glyphs for \"" + oversized +
                       "\" are far too large for the cell; those cells stay blank");
  return out;
}

// Holds colour indices, with the gaps left at 0. Glyph 13 is column 3 of row 1, so its cell starts
// at left 4 + 3 * 36 = 112 and top 4 + 57 = 61.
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

namespace {

// Seven characters and the closing zero fill the buffer exactly, which relies on each component
// being a byte.
std::string hex_colour(const Rgb& c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", c[0], c[1], c[2]);
  return text;
}

}  // namespace

// Checks the size first, since all positions after it assume the layout. Pixels are matched by
// colour and not by palette index, so an editor may reorder the palette or save as RGB.
FontPixels pixels_from_sheet(const PngImage& sheet, const FontColours& colours,
                             const std::string& source) {
  if (sheet.width != sheet_width || sheet.height != sheet_height)
    throw InputError(source + ": the sheet is " + std::to_string(sheet.width) + "x" +
                     std::to_string(sheet.height) + " pixels; a glyph sheet is " +
                     std::to_string(sheet_width) + "x" + std::to_string(sheet_height) +
                     " (10 by 6 cells of 32x53 with " + std::to_string(sheet_gap) +
                     " pixels around each), as font decode writes it");
  const auto colour_at = [&](int x, int y) -> Rgb {
    const std::size_t at = static_cast<std::size_t>(y) * sheet.width + x;
    if (!sheet.indexed)
      return {sheet.pixels[at * 3], sheet.pixels[at * 3 + 1], sheet.pixels[at * 3 + 2]};
    const std::uint8_t index = sheet.pixels[at];
    if (index >= sheet.palette.size())
      throw InputError(source + ": pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                       ") has palette index " + std::to_string(index) + ", past the palette");
    return sheet.palette[index];
  };
  std::string known = "black " + hex_colour(colours[0]) + " and the shades";
  for (int v = 1; v < 8; ++v) known += " " + hex_colour(colours[v]);
  FontPixels glyphs{};
  // Marks the pixels that belong to cells, so that the last pass can tell the gaps from the
  // glyphs.
  std::vector<bool> in_cell(static_cast<std::size_t>(sheet_width) * sheet_height, false);
  for (int g = 0; g < glyph_count; ++g) {
    const int left = sheet_gap + (g % sheet_columns) * (glyph_width + sheet_gap);
    const int top = sheet_gap + (g / sheet_columns) * (glyph_rows + sheet_gap);
    for (int y = 0; y < glyph_rows; ++y)
      for (int x = 0; x < glyph_width; ++x) {
        in_cell[static_cast<std::size_t>(top + y) * sheet_width + left + x] = true;
        const Rgb c = colour_at(left + x, top + y);
        // The position in `colours` is the pixel value; if two entries were the same colour, the
        // lower value would be taken.
        const auto* match = std::find(colours.begin(), colours.end(), c);
        if (match == colours.end())
          throw InputError(source + ": glyph '" + static_cast<char>(first_glyph_char + g) +
                           "', pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                           ") of its cell, at (" + std::to_string(left + x) + ", " +
                           std::to_string(top + y) + ") in the sheet, is " + hex_colour(c) +
                           ", not one of the font's colours (" + known + ")");
        glyphs[g][y * glyph_width + x] = static_cast<std::uint8_t>(match - colours.begin());
      }
  }
  // A stroke drawn past a cell's edge would otherwise be lost without a word, so each pixel of the
  // gaps is checked as well.
  for (int y = 0; y < sheet_height; ++y)
    for (int x = 0; x < sheet_width; ++x)
      if (!in_cell[static_cast<std::size_t>(y) * sheet_width + x] && colour_at(x, y) != colours[0])
        throw InputError(source + ": pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                         ") lies between the cells and must be black " + hex_colour(colours[0]) +
                         ", not " + hex_colour(colour_at(x, y)));
  return glyphs;
}

}  // namespace quimbel::assets
