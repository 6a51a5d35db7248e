// quimbel-assets: builds, checks and inspects the demo's five data files.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/data_folder.h"
#include "host/run/steady_clock.h"
#include "io/folder_watch.h"
#include "io/same_file.h"
#include "io/standard_streams.h"
#include "tools/assets/asset_io.h"
#include "tools/assets/build_settings.h"
#include "tools/assets/curve_asset.h"
#include "tools/assets/data_files.h"
#include "tools/assets/data_pack.h"
#include "tools/assets/default_text.h"
#include "tools/assets/demo_build.h"
#include "tools/assets/font_asset.h"
#include "tools/assets/picture_asset.h"
#include "tools/assets/picture_colour.h"
#include "tools/assets/picture_encode.h"
#include "tools/assets/picture_fit.h"
#include "tools/assets/picture_quality.h"
#include "tools/assets/picture_source.h"
#include "tools/assets/png_io.h"
#include "tools/assets/share.h"
#include "tools/assets/sound_asset.h"
#include "tools/assets/text_asset.h"
#include "tools/content/curve.h"
#include "tools/content/music.h"
#include "tools/content/picture.h"

namespace quimbel::assets {
namespace {

// Runs one command of the tool. The command line is matched against the table of commands, the
// words after the name are sorted into arguments and options, and the entry's function is called
// through its pointer. The converters read and convert in memory and write their output last, so
// input refused on the way leaves an older output as it was. They throw UsageError for a bad
// option value and InputError for bad input, and add to a shared list of warnings that run()
// prints once they are done. The build calls the same functions through the same table, so its
// settings pass the same checks as options typed by hand.
constexpr int exit_bad_input = 1;
constexpr int exit_usage = 2;

using Args = std::vector<std::string>;
// The options given, by name ("--fit"), with their values ("" for a flag).
using Options = std::map<std::string, std::string>;

// A bad command line found while running a command (an option's value): exit status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Option {
  const char* name;   // "--fit"
  const char* value;  // "cover|contain|stretch"; nullptr for a flag
  const char* help;
  bool names_output = false;  // its value is a file the command writes
};

struct Command {
  const char* format;  // "text"
  const char* action;  // "encode", or "" for a command of one word
  const char* arguments;
  const char* help;
  int min_args;
  int max_args;
  void (*run)(const Args& args, const Options& options, Warnings& warnings,
              const Progress& progress);
  std::span<const Option> options = {};
  std::string (*more_help)() = nullptr;  // help worked out when asked for
  // How many of the last arguments are files it writes (the others are files it reads);
  // a command of folders checks its own.
  int outputs = 1;
  bool writes = true;  // takes --force (unless its options name it themselves)
};

// Entry v is the colour of pixel value v, so a palette PNG written with it keeps the demo's pixel
// values as its indices.
std::vector<Rgb> palette_of(const Colours& colours, int count) {
  std::vector<Rgb> palette;
  for (int v = 0; v < count; ++v) palette.push_back(rgb_of(colours[v]));
  return palette;
}

// The loader is handed an empty picture file and only its colours are kept, so there is no second
// copy of them here to keep in step.
Colours demo_colours() {
  return load_with_demo({}).colours;
}

template <typename Choice, std::size_t n>
Choice choice_of(const Options& o, const char* option, const char* const (&names)[n],
                 const Choice (&choices)[n], Choice fallback) {
  const auto it = o.find(option);
  if (it == o.end()) return fallback;
  std::string taken;
  for (std::size_t i = 0; i < n; ++i) {
    if (it->second == names[i]) return choices[i];
    taken += std::string(i ? ", " : "") + names[i];
  }
  throw UsageError(std::string(option) + ": unknown value '" + it->second +
                   "' (the values: " + taken + ")");
}

// %g drops trailing zeros and keeps six significant digits: 200.0 becomes "200" and 2.976 stays
// "2.976". Such a text is far shorter than the 32 bytes.
std::string shortest(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// A number given to an option, from `lowest` to `highest`.
double number_of(const Options& o, const char* option, double lowest, double highest,
                 double fallback) {
  const auto it = o.find(option);
  // The fallback is returned without the range check. Callers use this to pass a 0 that lies below
  // the lowest value allowed, meaning that the option was not given.
  if (it == o.end()) return fallback;
  char* end = nullptr;
  const double value = std::strtod(it->second.c_str(), &end);
  // strtod on an empty text stops at its end and returns 0, so emptiness is tested apart from
  // trailing characters. The range test is written as a negation because comparisons with NaN are
  // false: "nan" is refused this way, where value < lowest || value > highest would let it
  // through.
  if (it->second.empty() || *end != '\0' || !(value >= lowest && value <= highest))
    throw UsageError(std::string(option) + ": expected a number from " + shortest(lowest) + " to " +
                     shortest(highest) + ", not '" + it->second + "'");
  return value;
}

// Works on the number, not its spelling: "1e2" is taken as 100, while "12.5" is cut to 12, differs
// and is refused. The cast is defined because number_of() has already held the value between two
// ints.
int whole_number_of(const Options& o, const char* option, int lowest, int highest, int fallback) {
  const double value = number_of(o, option, lowest, highest, fallback);
  // A fraction can only come from an option that was given, since the fallback is an int; o.at()
  // below therefore finds its entry.
  if (value != static_cast<int>(value))
    throw UsageError(std::string(option) + ": expected a whole number, not '" + o.at(option) + "'");
  return static_cast<int>(value);
}

// --force, which every command that writes takes: a read-only file is replaced too.
constexpr Option force_option = {"--force", nullptr,
                                 "replaces an output that is a read-only file, as cp -f does"};

ReadOnly replacing(const Options& o) {
  return o.count("--force") ? ReadOnly::replaced : ReadOnly::refused;
}

// A data file as the demo reads it, with a warning when it holds more (text and curve
// decode say so themselves, with the rest of what they find).
std::vector<std::uint8_t> read_demo_file(const std::string& path, std::size_t demo_reads,
                                         Warnings& w) {
  auto file = read_data_file(path, demo_reads);
  if (file.size() > demo_reads)
    w.push_back(path + ": bytes after the first " + grouped(static_cast<long long>(demo_reads)) +
                " are never read");
  return file;
}

constexpr Option text_encode_options[] = {
    {"--strict", nullptr,
     "refuses a character the font has no glyph for, instead of showing it as a space"},
    {"--encoding", "NAME",
     "reads the text in this encoding (windows-1252, latin1, Shift_JIS, ...); without it "
     "UTF-8, or UTF-16 or UTF-32 by the byte-order mark or the zero bytes"},
};

void text_encode(const Args& a, const Options& o, Warnings& w, const Progress&) {
  const auto encoding = o.find("--encoding");
  write_file(a[1],
             encode_text(read_text_file(a[0], text_source), a[0], w, o.count("--strict"),
                         encoding == o.end() ? "" : encoding->second),
             replacing(o));
}

void text_decode(const Args& a, const Options& o, Warnings& w, const Progress&) {
  write_text_file(a[1], decode_text(read_data_file(a[0], text_buffer_size), a[0], w) + "\n",
                  replacing(o));
}

constexpr Option picture_encode_options[] = {
    {"--fit", "cover|contain|stretch",
     "how the source fills the picture's 16:3 screen area: cover (default) with its centre, "
     "contain all of it inside black, stretch all of it out of shape"},
    {"--crop", "X,Y,W,H", "takes only this rectangle of the (upright) source"},
    {"--dither", "none|ordered",
     "how shades between the nine colours are drawn: none (default), each pixel its nearest; "
     "ordered, an 8x8 pattern of the two colours around it, smoother on gradients such as a "
     "sky (a busy picture dithered seldom fits the 3,000 bytes)"},
    {"--tone", "auto|none",
     "auto (default): a dark or pale picture has its lightness spread over the nine colours' "
     "range, so that its structure shows instead of black or white; none: as it is"},
    {"--background", "COLOUR",
     "what transparent areas are laid over: black (default), white, or #RRGGBB"},
    {"--exact", nullptr,
     "refuses a picture that does not code exactly in 3,000 bytes instead of fitting the "
     "closest that does"},
    {"--preview", "FILE.png", "also writes what the demo shows, at the screen's 4:3 shape", true},
};

// The line breaks and indents are part of the text, because print_command() prints this help as it
// is and does not wrap it.
std::string picture_colours_help() {
  const ShownColours shown = shown_colours(demo_colours());
  std::string text =
      "      The nine colours, as the demo's screen set-up leaves them:\n      black " +
      hex_of(shown.rgb[0]) + " (pixel value 0),\n      cyan";
  // Index 0 is black and white_colour is the last index, so the loop writes the cyan shades
  // between them.
  for (int c = 1; c < white_colour; ++c) text += " " + hex_of(shown.rgb[c]);
  return text + " (1-7),\n      white " + hex_of(shown.rgb[white_colour]) + " (8-15).\n";
}

CropRect crop_of(const std::string& text) {
  CropRect c;
  char end = 0;
  // The %c after the fourth number is there to catch leftovers: "0,0,640,100" fills four fields
  // and passes, "0,0,640,100x" fills five and "0,0,640" three, and both are refused. The rectangle
  // cannot be held against the picture's size here, as the source has not been read yet.
  if (std::sscanf(text.c_str(), "%d,%d,%d,%d%c", &c.x, &c.y, &c.width, &c.height, &end) != 4 ||
      c.x < 0 || c.y < 0 || c.width < 1 || c.height < 1)
    throw UsageError("--crop: expected X,Y,W,H (whole pixels, W and H at least 1), not '" + text +
                     "'");
  return c;
}

// An output that would replace one of the command's inputs, or another of its outputs, is
// refused before any work, whatever the names: by the files they stand for.
void refuse_shared_files(const Args& inputs, const Args& outputs) {
  for (std::size_t o = 0; o < outputs.size(); ++o) {
    for (const std::string& input : inputs)
      if (io::same_file(outputs[o], input))
        throw InputError(outputs[o] + ": is the input " + input +
                         "; the output needs another name");
    for (std::size_t earlier = 0; earlier < o; ++earlier)
      if (io::same_file(outputs[o], outputs[earlier]))
        throw InputError(outputs[o] + ": is also the output " + outputs[earlier] +
                         "; each output needs a name of its own");
  }
}

Rgb colour_of(const std::string& text) {
  if (text == "black") return {0, 0, 0};
  if (text == "white") return {255, 255, 255};
  unsigned r = 0, g = 0, b = 0;
  char end = 0;
  if (text.size() == 7 && text[0] == '#' &&
      text.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos &&
      std::sscanf(text.c_str(), "#%2x%2x%2x%c", &r, &g, &b, &end) == 3)
    return {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
            static_cast<std::uint8_t>(b)};
  throw UsageError("--background: expected black, white or #RRGGBB, not '" + text + "'");
}

struct PictureChoices {
  GeometrySettings geometry;
  EncodeSettings encode;
};

PictureChoices picture_choices_of(const Options& o) {
  PictureChoices c;
  c.geometry.fit =
      choice_of(o, "--fit", {"cover", "contain", "stretch"},
                {PictureFit::cover, PictureFit::contain, PictureFit::stretch}, PictureFit::cover);
  if (o.count("--crop")) c.geometry.crop = crop_of(o.at("--crop"));
  if (o.count("--background")) c.geometry.background = colour_of(o.at("--background"));
  c.encode.dither = choice_of(o, "--dither", {"none", "ordered"},
                              {PictureDither::none, PictureDither::ordered}, PictureDither::none);
  c.encode.tone = choice_of(o, "--tone", {"auto", "none"},
                            {PictureTone::automatic, PictureTone::none}, PictureTone::automatic);
  c.encode.exact_only = o.count("--exact") > 0;
  return c;
}

// "exact", or how far what the demo shows is from the picture: its lightness, pixel for pixel
// and blurred.
std::string picture_figures(const SourcePicture& picture, const ColourPicture& shown,
                            const ShownColours& colours, bool exact) {
  if (exact) return "exact";
  const Lightness source = lightness_of(picture);
  const Lightness result = lightness_of(shown, colours);
  char text[200];
  std::snprintf(text, sizeof text, "lightness PSNR %.2f dB, %.2f dB blurred",
                lightness_psnr_db(source, result),
                lightness_psnr_db(blurred(source), blurred(result)));
  return text;
}

// The same for a picture file built from `source` with the options given (for the build's line).
std::string built_picture_figures(const std::string& source, const std::vector<std::uint8_t>& file,
                                  const Options& o) {
  try {
    const PictureChoices choices = picture_choices_of(o);
    const ShownColours shown = shown_colours(demo_colours());
    SourcePicture picture = read_source_picture(source, choices.geometry);
    if (choices.encode.tone == PictureTone::automatic) spread_tone(picture, shown);
    const ColourPicture target =
        cheapest_colours(pixel_costs(picture, shown, choices.encode.dither));
    const ColourPicture on_screen = colours_of(load_with_demo(file).planes);
    return picture_figures(picture, on_screen, shown, on_screen == target);
  } catch (const std::exception&) {
    return "";
  }
}

void picture_encode(const Args& a, const Options& o, Warnings&, const Progress& progress) {
  PictureChoices choices = picture_choices_of(o);
  const std::string preview = o.count("--preview") ? o.at("--preview") : "";

  const ShownColours shown = shown_colours(demo_colours());
  SourcePicture source = read_source_picture(a[0], choices.geometry);
  progress("picture: %s: %dx%d, %s\n", a[0].c_str(), source.source_width, source.source_height,
           source.geometry.c_str());
  choices.encode.fit.progress = [&](int round, std::size_t bytes, std::int64_t) {
    progress("picture: fitting, round %d: %s bytes\n", round,
             grouped(static_cast<long long>(bytes)).c_str());
  };
  const EncodedPicture encoded =
      encode_picture(std::move(source), shown, choices.encode, a[0],
                     [&](const std::string& line) { progress("picture: %s\n", line.c_str()); });
  // The demo's own loader must show what the coder meant.
  const LoadedPicture loaded = load_with_demo(encoded.coded.file);
  if (loaded.planes != encoded.coded.planes)
    throw InputError(a[0] + ": the coded picture does not load back as it should");
  const ColourPicture on_screen = colours_of(loaded.planes);

  // Both or neither: a signal or a failure between the two leaves no preview of another picture.
  const std::vector<std::uint8_t> preview_bytes =
      preview.empty() ? std::vector<std::uint8_t>{} : preview_png(on_screen, shown);
  std::vector<FileToWrite> files = {{a[1], encoded.coded.file}};
  if (!preview.empty()) files.push_back({preview, preview_bytes});
  write_files(files, replacing(o));
  progress("picture: %s bytes of %s; %s\n",
           grouped(static_cast<long long>(encoded.coded.file.size())).c_str(),
           grouped(picture_read_size).c_str(),
           picture_figures(encoded.picture, on_screen, shown, encoded.shortfall.empty()).c_str());
}

void picture_decode(const Args& a, const Options& o, Warnings& w, const Progress&) {
  const auto file = read_demo_file(a[0], picture_read_size, w);
  const LoadedPicture loaded = load_with_demo(file);
  write_indexed_png(a[1], picture_width, picture_height, pixels_from_planes(loaded.planes),
                    palette_of(loaded.colours, 16), replacing(o));
}

constexpr Option curve_make_options[] = {
    {"--shape", "sweep|ellipse|figure8|wave",
     "sweep (default): once across the picture; ellipse: round it; figure8: a figure of eight; "
     "wave: across it, rising and falling three times"},
    {"--ease", nullptr, "slows the window to rest where the walk turns, at both ends"},
};

void curve_make(const Args& a, const Options& o, Warnings&, const Progress&) {
  const CurveShape shape =
      choice_of(o, "--shape", {"sweep", "ellipse", "figure8", "wave"},
                {CurveShape::sweep, CurveShape::ellipse, CurveShape::figure8, CurveShape::wave},
                CurveShape::sweep);
  write_file(a[0], curve_file_of(make_curve(shape, o.count("--ease") > 0)), replacing(o));
}

void curve_check(const Args& a, const Options&, Warnings& w, const Progress&) {
  const auto file = read_demo_file(a[0], curve_file_size, w);
  if (file.size() < static_cast<std::size_t>(curve_file_size))
    w.push_back(a[0] + ": " + grouped(static_cast<long long>(file.size())) + " bytes of " +
                grouped(curve_file_size) + "; the records it does not reach are (0, 0)");
  const std::vector<CurveRecord> records = records_of_file(file);
  // Runs of records with the same fault, one line each. Record 0 is never shown.
  int leaving = 0;
  for (int r = 1; r < path_record_count;) {
    const WindowPlace place = window_corner(records[r]).place;
    int last = r;
    while (last + 1 < path_record_count && window_corner(records[last + 1]).place == place) ++last;
    if (place != WindowPlace::inside) {
      leaving += last - r + 1;
      if (last == r)
        std::printf("record %d (%u,%u): %s\n", r, records[r].x, records[r].y, describe(place));
      else
        std::printf("records %d-%d: %s\n", r, last, describe(place));
    }
    r = last + 1;
  }
  if (leaving)
    throw InputError(a[0] + ": " + grouped(leaving) + " of the " + grouped(path_record_count - 1) +
                     " records shown put the window outside the picture");
  std::fprintf(stderr, "curve: all %s records shown keep the window inside the picture\n",
               grouped(path_record_count - 1).c_str());
}

void curve_preview(const Args& a, const Options& o, Warnings& w, const Progress&) {
  const std::vector<CurveRecord> records =
      records_of_file(read_demo_file(a[0], curve_file_size, w));
  const auto picture = read_demo_file(a[1], picture_read_size, w);
  // The picture as the demo's own loader puts it in display memory.
  const LoadedPicture loaded = load_with_demo(picture);
  std::vector<std::uint8_t> rgb;
  for (const std::uint8_t v : pixels_from_planes(loaded.planes)) {
    const Rgb c = rgb_of(loaded.colours[v]);
    rgb.insert(rgb.end(), c.begin(), c.end());
  }
  write_rgb_png(a[2], picture_width, picture_height, draw_path(std::move(rgb), records), 6, 5,
                replacing(o));
}

void curve_encode(const Args& a, const Options& o, Warnings& w, const Progress&) {
  write_file(a[1], encode_curve(read_text_file(a[0], curve_source), a[0], w), replacing(o));
}

void curve_decode(const Args& a, const Options& o, Warnings& w, const Progress&) {
  write_text_file(a[1], decode_curve(read_data_file(a[0], curve_file_size), a[0], w), replacing(o));
}

constexpr Option font_render_options[] = {
    {"--size", "PX",
     "FreeType's size in pixels, 8-200 (default: the largest at which the capitals and digits "
     "fit the cell's 53 rows)"},
    {"--shades", "TOP-BOTTOM",
     "the shades that the inside of each glyph runs through, from the top of the cell to its "
     "bottom: 1 is the darkest cyan, 7 the brightest (default 7-2; 4-4 is flat)"},
    {"--outline", "SHADE|none",
     "the shade of each glyph's outline, 1-7 (default 1, the darkest); none: the inside "
     "reaches the edge"},
};

// Options that are not given leave FontStyle's own defaults in place, except the size, which is
// set either way.
FontStyle font_style_of(const Options& o) {
  FontStyle style;
  // The fallback of 0 lies below the lowest size that can be typed, so it can only mean that no
  // size was given.
  style.size_px = whole_number_of(o, "--size", 8, 200, 0);
  if (const auto it = o.find("--shades"); it != o.end()) {
    char end = 0;
    // The %c refuses anything after the second number, as in "7-2x". The numbers are stored in
    // style before they are checked, which does no harm since a bad pair throws and style is never
    // returned. "7--2" reads as 7 and -2 and fails the range test.
    if (std::sscanf(it->second.c_str(), "%d-%d%c", &style.top_shade, &style.bottom_shade, &end) !=
            2 ||
        style.top_shade < 1 || style.top_shade > 7 || style.bottom_shade < 1 ||
        style.bottom_shade > 7)
      throw UsageError("--shades: expected TOP-BOTTOM, two shades from 1 to 7, not '" + it->second +
                       "'");
  }
  if (const auto it = o.find("--outline"); it != o.end())
    style.outline_shade = it->second == "none" ? 0 : whole_number_of(o, "--outline", 1, 7, 1);
  return style;
}

void font_render(const Args& a, const Options& o, Warnings& w, const Progress& progress) {
  const FontStyle style = font_style_of(o);
  const FontFace face = find_font(a[0], w);
  if (!face.name.empty()) progress("font: %s (%s)\n", face.name.c_str(), face.path.c_str());
  write_file(a[1], font_file_from_pixels(render_font(face, style, w)), replacing(o));
}

// The same first eight colours that font_decode writes as its palette, which is how a sheet that
// was decoded and edited can be matched to pixel values again.
FontColours font_colours() {
  const Colours colours = demo_colours();
  FontColours out;
  for (int v = 0; v < 8; ++v) out[v] = rgb_of(colours[v]);
  return out;
}

void font_encode(const Args& a, const Options& o, Warnings&, const Progress&) {
  write_file(a[1], font_file_from_pixels(pixels_from_sheet(read_png(a[0]), font_colours(), a[0])),
             replacing(o));
}

void font_decode(const Args& a, const Options& o, Warnings& w, const Progress&) {
  const auto file = read_demo_file(a[0], font_file_size, w);
  if (file.size() < font_file_size)
    w.push_back(a[0] + ": " + grouped(static_cast<long long>(file.size())) + " bytes of " +
                grouped(font_file_size) + "; the rest of the font is blank");
  write_indexed_png(a[1], sheet_width, sheet_height, glyph_sheet(pixels_from_font_file(file)),
                    palette_of(demo_colours(), 8), replacing(o));
}

constexpr Option sound_encode_options[] = {
    {"--start", "SECONDS", "where the part heard begins in the recording (default 0)"},
    {"--length", "SECONDS",
     "how long the part is: at most, and by default, what the blocks hold (11.904 s of one "
     "recording, 2.976 s of each of four; the first 5.6 ms fall on block 1's silent start)"},
    {"--gain", "auto|DB",
     "auto (default): the loudest moment at the edge of the PWM's range, without clipping; or "
     "a gain in dB"},
    {"--repeat", nullptr,
     "a part shorter than the blocks is played over until they are full, instead of being "
     "followed by silence"},
    {"--seams", "fade|join",
     "fade (default): every block fades in and out (10 ms), so that none of the seams of the "
     "player's order clicks; join: the blocks are kept as recorded, whole where the order runs "
     "on (1-2, 2-3, 3-4), for sound made for the player"},
    {"--loop", nullptr,
     "one recording, joined, with its end cross-faded into its start (4-1), for a part that "
     "loops; the player's other seams then jump with a step"},
};

std::string sound_order_help() {
  return "      The player plays block 1, then 2 3 4 1 1 3 4 2 4 1 2 1 4 2 3 2 3 4 4 1 4 3 2 1 2 3 "
         "2 3 4 1 2\n      over and over. Each switch sends the new block's number as one "
         "tick's count, and\n      block 1 opens with 89 silent ticks: no sound file can "
         "change either.\n";
}

void sound_encode(const Args& a, const Options& o, Warnings& w, const Progress& progress) {
  const Args inputs(a.begin(), a.end() - 1);
  SoundSettings settings;
  settings.start_seconds = number_of(o, "--start", 0, 24 * 3600, 0);
  const double longest =
      (inputs.size() == 1 ? block_count * block_length : block_length) / tick_rate_hz;
  settings.length_seconds = number_of(o, "--length", 0.001, std::round(longest * 1000) / 1000, 0);
  settings.repeat = o.count("--repeat") > 0;
  settings.loop = o.count("--loop") > 0;
  settings.faded_seams = choice_of(o, "--seams", {"fade", "join"}, {true, false}, true);
  if (settings.loop && inputs.size() > 1)
    throw UsageError(
        "--loop joins one recording's end to its start; four recordings are "
        "each faded in and out");
  if (const auto it = o.find("--gain"); it != o.end() && it->second != "auto") {
    settings.auto_gain = false;
    settings.gain_db = number_of(o, "--gain", -60, 60, 0);
  }
  progress("sound: reading and resampling %zu recording%s\n", inputs.size(),
           inputs.size() == 1 ? "" : "s");
  // Run quiet (by the build), a notice is told all the same, as a warning.
  const auto file = encode_sound(inputs, settings, w, [&](NoteKind kind, const std::string& line) {
    if (kind == NoteKind::notice && progress.quiet)
      w.push_back(line);
    else
      progress("sound: %s\n", line.c_str());
  });
  write_file(a.back(), file, replacing(o));
}

void sound_decode(const Args& a, const Options& o, Warnings& w, const Progress&) {
  write_audio(a[1], decode_sound(read_demo_file(a[0], sound_file_read_size, w)), replacing(o));
}

constexpr Option defaults_options[] = {
    {"--force", nullptr,
     "replaces the data files already in DIR (read-only ones too); without it, a folder that "
     "holds any of them is left as it is"},
};

void defaults(const Args& a, const Options& o, Warnings&, const Progress&) {
  const std::string from = default_data_folder();
  const std::string& folder = a[0];
  std::vector<std::vector<std::uint8_t>> contents;
  for (const DataFile& file : data_files) {
    const std::string source = from + "/" + file.name;
    std::error_code ec;
    if (!std::filesystem::exists(source, ec))
      throw InputError(source + ": the default file is missing; `make build` makes it");
    contents.push_back(read_data_file(source, file.demo_reads));
  }
  // The folder itself, but not its parents: a mistyped path should not grow a tree.
  bool made = false;
  if (::mkdir(folder.c_str(), 0777) == 0)
    made = true;
  else if (errno != EEXIST)
    throw InputError("cannot make the folder " + folder + ": " + std::strerror(errno));
  else if (std::error_code ec; !std::filesystem::is_directory(folder, ec))
    throw InputError(folder + ": not a folder");
  std::vector<FileToWrite> files;
  for (std::size_t i = 0; i < std::size(data_files); ++i)
    files.push_back({folder + "/" + data_files[i].name, contents[i]});
  // Never over a user's files unless told: as cp -i, each one there is named.
  if (!o.count("--force")) {
    std::string there;
    for (const FileToWrite& f : files)
      if (struct stat st{}; ::lstat(f.path.c_str(), &st) == 0)
        there += (there.empty() ? "" : ", ") + f.path.substr(folder.size() + 1);
    if (!there.empty())
      throw InputError(folder + ": already holds " + there +
                       "; --force replaces them with the default ones");
  }
  try {
    write_files(files, replacing(o));
  } catch (const InputError&) {
    if (made) ::rmdir(folder.c_str());
    throw;
  }
}

// DIR.quimbel beside DIR: "my-demo/" packs to "my-demo.quimbel".
std::string pack_name_of(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + ".quimbel";
}

void pack(const Args& a, const Options& o, Warnings& w, const Progress&) {
  const std::string out = a.size() > 1 ? a[1] : pack_name_of(a[0]);
  // Its inputs are the files of DIR: the archive may replace none of them.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(a[0], ec), end; !ec && it != end; it.increment(ec))
    refuse_shared_files({it->path().string()}, {out});
  const std::vector<PackedFile> files = data_files_in(a[0], w);
  const std::vector<std::uint8_t> archive = zip_archive(files);
  write_file(out, archive, replacing(o));
  std::string names;
  for (const PackedFile& f : files) names += (names.empty() ? "" : ", ") + f.name;
  std::fprintf(stderr, "pack: %s (%s bytes) in %s\n", names.c_str(),
               grouped(static_cast<long long>(archive.size())).c_str(), out.c_str());
}

// The page as one file, data left out, as the browser build made it (make web): in the build
// tree beside bin/, or installed in share/quimbel.
std::string file_page_path() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path bin = fs::read_symlink("/proc/self/exe", ec).parent_path();
  const fs::path candidates[] = {bin / ".." / file_page_name,
                                 bin / ".." / "share" / "quimbel" / file_page_name};
  for (const fs::path& p : candidates)
    if (fs::is_regular_file(p, ec)) return p.lexically_normal().string();
  throw InputError(candidates[0].lexically_normal().string() +
                   ": no page to export; `make web` builds it");
}

void export_page(const std::string& folder, const std::string& out, Warnings& w,
                 ReadOnly read_only) {
  const std::vector<PackedFile> files = data_files_in(folder, w);
  const std::string page_path = file_page_path();
  const std::string page = read_text_file(page_path, InputLimit{16 * mebibyte, "a page"});
  const std::string html = file_page_with(page, page_path, files);
  write_file(out, std::span(reinterpret_cast<const std::uint8_t*>(html.data()), html.size()),
             read_only);
  std::fprintf(stderr, "export: %s (%s bytes), plays in a browser from the disk\n", out.c_str(),
               grouped(static_cast<long long>(html.size())).c_str());
}

void export_command(const Args& a, const Options& o, Warnings& w, const Progress&) {
  export_page(a[0], a[1], w, replacing(o));
}

constexpr char default_link_base[] = "http://127.0.0.1:8000/";
constexpr std::size_t short_link_chars = 4096;

constexpr Option link_options[] = {
    {"--base", "URL",
     "the address of the page the link opens (default http://127.0.0.1:8000/, make serve's)"},
};

void link(const Args& a, const Options& o, Warnings& w, const Progress&) {
  const std::vector<PackedFile> files = data_files_in(a[0], w);
  Warnings quiet;
  const std::vector<PackedFile> defaults = data_files_in(default_data_folder(), quiet);
  const auto base_option = o.find("--base");
  std::string address = base_option == o.end() ? default_link_base : base_option->second;
  address = address.substr(0, address.find('#'));
  const std::string data = link_data(files, defaults);
  if (!data.empty()) address += "#d=" + data;
  std::string carried;
  if (!data.empty())
    for (const PackedFile& f : files_of_link(data))
      carried += (carried.empty() ? "" : ", ") + f.name;
  for (const PackedFile& f : files) {
    const auto base = std::find_if(defaults.begin(), defaults.end(),
                                   [&](const PackedFile& d) { return d.name == f.name; });
    if (f.name == sound_file_name && (base == defaults.end() || base->bytes != f.bytes))
      w.push_back(a[0] + ": its " + f.name + " is left out; a link plays the default sound");
  }
  std::printf("%s\n", address.c_str());
  std::fprintf(stderr, "link: %s characters, %s%s\n",
               grouped(static_cast<long long>(address.size())).c_str(),
               carried.empty() ? "the default files" : ("carrying " + carried).c_str(),
               address.size() > short_link_chars
                   ? "; longer than 4,096 characters, which some chat programs and older "
                     "browsers cut off (current browsers take it)"
                   : "");
}

// Defined after the command table, whose converters they call.
void build(const Args& a, const Options& o, Warnings& w, const Progress&);
std::string build_help();
std::string default_settings(const std::string& music_binding);

// A word as a shell reads it back: quoted when it holds anything but the plainest characters.
std::string shell_word(const std::string& word) {
  const bool plain = !word.empty() && word.find_first_not_of(
                                          "abcdefghijklmnopqrstuvwxyz"
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789-_./+:=@%") == std::string::npos;
  if (plain) return word;
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// How `program`, which sits beside this one, is typed in the working folder: by its name
// when the path finds it there, else by its path ("build/bin/quimbel").
std::string typed_program(const std::string& program) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path beside = fs::read_symlink("/proc/self/exe", ec).parent_path() / program;
  if (ec) return program;
  if (const char* path = std::getenv("PATH")) {
    std::string entries = path;
    for (std::size_t at = 0; at <= entries.size();) {
      const std::size_t end = std::min(entries.find(':', at), entries.size());
      const fs::path candidate = fs::path(entries.substr(at, end - at)) / program;
      if (at != end && fs::equivalent(candidate, beside, ec)) return program;
      // The first one the path finds is the one a shell would run.
      if (at != end && fs::exists(candidate, ec)) break;
      at = end + 1;
    }
  }
  // From below the working folder by a relative path; from anywhere else by the full one.
  const fs::path relative = fs::relative(beside, fs::current_path(ec), ec);
  if (ec || relative.empty() || *relative.begin() == "..") return shell_word(beside.string());
  const std::string typed = relative.string();
  return shell_word(typed.find('/') == std::string::npos ? "./" + typed : typed);
}

// The sources of the default content, as a folder to start one's own demo from.
void new_sources(const Args& a, const Options&, Warnings&, const Progress&) {
  namespace fs = std::filesystem;
  const std::string& folder = a[0];
  std::error_code ec;
  // Never over a user's files: a folder of its own, or an empty one.
  if (fs::exists(folder, ec) && !(fs::is_directory(folder, ec) && fs::is_empty(folder, ec)))
    throw InputError(folder +
                     ": already there and not an empty folder; new makes a folder of "
                     "its own");
  std::fprintf(stderr, "new: drawing the picture and rendering the music\n");
  const std::vector<std::uint8_t> picture = content::encode_palette_png(content::draw_picture());
  const std::string curve = content::curve_csv(content::make_curve());
  const std::vector<std::int16_t> music = content::render_music();
  const std::vector<std::uint8_t> wav =
      content::encode_wav(music.data(), music.size(), content::wav_rate);
  const std::string text = default_text;
  const std::string settings = default_settings(source_binding("music.wav", wav));
  const auto bytes = [](const std::string& t) {
    return std::vector<std::uint8_t>(t.begin(), t.end());
  };
  const std::vector<std::uint8_t> curve_bytes = bytes(curve), text_bytes = bytes(text),
                                  settings_bytes = bytes(settings);
  bool made = false;
  if (::mkdir(folder.c_str(), 0777) == 0)
    made = true;
  else if (errno != EEXIST)
    throw InputError("cannot make the folder " + folder + ": " + std::strerror(errno));
  const FileToWrite files[] = {{folder + "/picture.png", picture},
                               {folder + "/text.txt", text_bytes},
                               {folder + "/curve.csv", curve_bytes},
                               {folder + "/music.wav", wav},
                               {folder + "/" + settings_file_name, settings_bytes}};
  try {
    write_files(files);
  } catch (const InputError&) {
    if (made) ::rmdir(folder.c_str());
    throw;
  }
  std::string data = folder;
  while (data.size() > 1 && data.back() == '/') data.pop_back();
  data = shell_word(data + "-data");
  const std::string source = shell_word(folder);
  const std::string assets = typed_program("quimbel-assets");
  const std::string player = typed_program("quimbel");
  std::fprintf(stderr,
               "new: %s holds picture.png, text.txt, curve.csv, music.wav and %s; put your "
               "own picture.*, text.txt or music.* in their place, then:\n"
               "  %s build %s %s    # makes the data files\n"
               "  %s %s    # plays them\n"
               "  %s build --watch %s %s    # builds again on every change, while\n"
               "  %s --watch %s    # in another terminal plays each build\n",
               folder.c_str(), settings_file_name, assets.c_str(), source.c_str(), data.c_str(),
               player.c_str(), data.c_str(), assets.c_str(), source.c_str(), data.c_str(),
               player.c_str(), data.c_str());
}

constexpr Option build_options[] = {
    {"--watch", nullptr,
     "after the first build, keeps watching SRC and rebuilds what changed within a moment of "
     "the last write; a source that fails leaves the last good data file in place"},
    {"--html", "OUT.html",
     "then exports DIR as one HTML file, as export does (after each build, when watching)"},
};

const Command commands[] = {
    {"text", "encode", "IN.txt OUT.COD",
     "plain text (UTF-8) to the scrambled text file, at most 3,999 characters: accented and "
     "other Latin letters become plain ones, lower case upper case, line breaks, tabs and "
     "other white space one space each; a character outside the font (32-91: space, "
     "punctuation, digits, A-Z, '[') shows as a space, with a warning naming where",
     2, 2, text_encode, text_encode_options},
    {"text", "decode", "IN.COD OUT.txt", "the text that the scroller shows for a text file", 2, 2,
     text_decode},
    {"picture", "encode", "IN OUT.PCM",
     "any picture (PNG, JPEG, WebP, TIFF, GIF, HEIF, SVG; at most 256 MB and 100 million pixels) "
     "to the picture file, resampled to 640x100 in the demo's nine colours; when the exact "
     "picture needs more than the 3,000 bytes the loader reads, the closest picture that fits",
     2, 2, picture_encode, picture_encode_options, picture_colours_help},
    {"picture", "decode", "IN.PCM OUT.png",
     "what the demo's loader puts in display memory, in the demo's colours (a palette PNG)", 2, 2,
     picture_decode},
    {"curve", "encode", "IN.csv OUT.CRV", "1,423 lines of x,y (memory row pixel, memory row)", 2, 2,
     curve_encode},
    {"curve", "decode", "IN.CRV OUT.csv", "the curve's 1,423 records as x,y lines", 2, 2,
     curve_decode},
    {"curve", "make", "OUT.CRV",
     "a curve of 1,423 records along a shape, keeping the 320x78 window inside the picture on "
     "every record; the walk goes back and forth along it",
     1, 1, curve_make, curve_make_options},
    {"curve",
     "check",
     "IN.CRV",
     "lists the records whose window leaves the picture (exit status 1 when there are any)",
     1,
     1,
     curve_check,
     {},
     nullptr,
     0,
     false},
    {"curve", "preview", "IN.CRV IN.PCM OUT.png",
     "the picture as the demo loads it, with the path of the window's centre over it (red "
     "where the window leaves the picture) and its outline where the walk turns",
     3, 3, curve_preview},
    {"font", "render", "FONT OUT.FNT",
     "characters 32-91 rendered with FreeType into 32x53 cells, shaded through the seven cyan "
     "shades. FONT is a font file (TrueType, OpenType, Type 1), or a fontconfig pattern such as "
     "\"DejaVu Serif:bold\" or \"Noto Sans:weight=200\" (fc-list shows what there is)",
     2, 2, font_render, font_render_options},
    {"font", "encode", "SHEET.png OUT.FNT",
     "a glyph sheet in the layout and colours that font decode writes (10 by 6 cells of 32x53, "
     "4 black pixels around each, characters 32-91 row by row) back to a font file",
     2, 2, font_encode},
    {"font", "decode", "IN.FNT OUT.png", "the glyph sheet (10 by 6 cells) in the demo's colours", 2,
     2, font_decode},
    {"sound", "encode", "IN [IN2 IN3 IN4] OUT.snd",
     "one recording cut into four blocks of 2.976 s, or four recordings, one a block (WAV, "
     "FLAC, Ogg, MP3: what libsndfile reads); only the part heard is read and "
     "resampled to 16,124.08 Hz, then dithered to the player's PWM values",
     2, 5, sound_encode, sound_encode_options, sound_order_help},
    {"sound", "decode", "IN.snd OUT.wav", "what the four blocks play, one after the other", 2, 2,
     sound_decode},
    {"defaults", "", "DIR",
     "writes the five default data files into DIR, all or none; makes DIR (not its parents)", 1, 1,
     defaults, defaults_options, nullptr, 0},
    {"build", "", "SRC DIR",
     "the five data files in DIR from the sources in SRC, found by name (a missing one takes "
     "the default content's), each converter given its options by quimbel-build.ini; only "
     "what changed since the last build is built again, and the files are placed all or "
     "none; makes DIR (not its parents)",
     2, 2, build, build_options, build_help, 0},
    {"new",
     "",
     "SRC",
     "a folder of sources to start from: the default content's picture.png, text.txt, "
     "curve.csv and music.wav, and a quimbel-build.ini naming its font",
     1,
     1,
     new_sources,
     {},
     nullptr,
     0,
     false},
    {"pack",
     "",
     "DIR [OUT.quimbel]",
     "the data files of DIR in one zip archive (DIR.quimbel unless OUT is given), to share a "
     "demo: the browser page plays it, and so does the player (a file missing from it plays "
     "the default one)",
     1,
     2,
     pack,
     {},
     nullptr,
     0},
    {"export",
     "",
     "DIR OUT.html",
     "the browser page with the data files of DIR inside it, as one HTML file that plays "
     "opened from the disk, with no server and no network (make web builds the page)",
     2,
     2,
     export_command,
     {},
     nullptr,
     1},
    {"link", "", "DIR",
     "prints the address of the page with the data files of DIR that differ from the "
     "defaults in it (the sound never: a link plays the default one), and says how long it is",
     1, 1, link, link_options, nullptr, 0, false},
};

std::string name_of(const Command& c) {
  return std::string(c.format) + (*c.action ? std::string(" ") + c.action : "");
}

// The reference points into the table and stays valid for the whole run. A name that is not found
// is a mistake in this program and not in the input, so it is a logic_error, which run() lets
// through to main().
const Command& command_named(const char* format, const char* action) {
  for (const Command& c : commands)
    if (std::strcmp(c.format, format) == 0 && std::strcmp(c.action, action) == 0) return c;
  throw std::logic_error(std::string("no command ") + format + " " + action);
}

// A command as the build calls it: the same function, options and checks as by hand.
BuildConverter converter_of(const Command& c) {
  BuildConverter converter;
  converter.command = name_of(c);
  // The second field tells the build whether the option takes a value, so it can treat "strict =
  // yes" as a flag and "fit = contain" as a value.
  for (const Option& o : c.options) converter.options.push_back({o.name, o.value != nullptr});
  converter.run = c.run;
  return converter;
}

// Picks the direction that makes a data file, never the decoding one. The curve has two
// converters: one for a curve.csv and one that makes a curve when there is none.
BuildConverters build_converters() {
  BuildConverters c;
  c.picture = converter_of(command_named("picture", "encode"));
  c.text = converter_of(command_named("text", "encode"));
  c.font = converter_of(command_named("font", "render"));
  c.sound = converter_of(command_named("sound", "encode"));
  c.curve = converter_of(command_named("curve", "encode"));
  c.curve_make = converter_of(command_named("curve", "make"));
  c.picture_error = built_picture_figures;
  return c;
}

// The settings file's sections, each with its converter's options: the same text as the
// commands' own help.
std::string build_help() {
  std::string text =
      "      Sources in SRC: picture.* (a picture), text.txt, font.* (a font file), music.* (a\n"
      "      recording), curve.csv. Settings in SRC/quimbel-build.ini, an INI file: each\n"
      "      converter's options in its section, by the names of its flags without the\n"
      "      dashes (\"fit = contain\"; a flag is yes or no); ';' or '#' starts a comment.\n"
      "      Each build writes DIR/.quimbel-build, the record of what each file was made from.\n";
  // The sections are not simply command names: [music] is read by sound encode, and [curve] holds
  // the options of curve make, because curve encode has none. The table states that mapping once
  // for the help.
  const struct {
    const char* section;
    const char* format;
    const char* action;
    const char* note;
  } sections[] = {
      {"picture", "picture", "encode", ""},
      {"text", "text", "encode", ""},
      {"font", "font", "render", "font = FILE or fontconfig pattern, when SRC holds no font.*"},
      {"music", "sound", "encode", ""},
      {"curve", "curve", "make", "without a curve.csv, these make the curve (curve make)"},
  };
  for (const auto& section : sections) {
    const Command& c = command_named(section.format, section.action);
    text += "    [" + std::string(section.section) + "]  as " + name_of(c) + ":";
    // Skips the two dashes, so "--fit" is listed as "fit", the way it is written in the settings
    // file.
    for (const Option& o : c.options) text += std::string(" ") + (o.name + 2);
    text += "\n";
    if (*section.note) text += "      " + std::string(section.note) + "\n";
  }
  return text;
}

std::string default_settings(const std::string& music_binding) {
  return "# Settings for quimbel-assets build: each converter's options in its section, by the\n"
         "# names of its flags without the dashes; a flag is yes or no. quimbel-assets build\n"
         "# --help lists them, and each converter's --help says what they do.\n"
         "\n"
         "[picture]\n"
         "# fit = contain\n"
         "\n"
         "[text]\n"
         "# strict = yes\n"
         "\n"
         "[font]\n"
         "# Without a font file here, the build renders this font: a fontconfig pattern or a\n"
         "# font file's path.\n"
         "font = DejaVu Sans:bold\n"
         "\n"
         "[music]\n"
         "# The default music is made for the player: its blocks join without a fade, at\n"
         "# its own level. These settings are for that music.wav alone: a recording of your\n"
         "# own in its place is built with the defaults (each block's seams faded, the level\n"
         "# set by the converter) unless you take out the line 'for = ...'.\n"
         "for = " +
         music_binding +
         "\n"
         "seams = join\n"
         "gain = 0\n"
         "\n"
         "[curve]\n"
         "# Without a curve.csv here, these make the curve:\n"
         "# shape = figure8\n";
}

void build(const Args& a, const Options& o, Warnings& w, const Progress&) {
  const auto html = o.find("--html");
  const auto then_export = [&] {
    if (html != o.end()) export_page(a[1], html->second, w, replacing(o));
  };
  BuildOptions options;
  options.source = a[0];
  options.folder = a[1];
  options.default_data = default_data_folder();
  options.verbose = o.count("--verbose") > 0;
  options.read_only = replacing(o);
  const BuildConverters converters = build_converters();
  if (!o.count("--watch")) {
    build_demo(options, converters);
    then_export();
    return;
  }
  // Watching: every build places what it could, and a failure waits for the next change.
  options.keep_good = true;
  const auto build_once = [&] {
    try {
      build_demo(options, converters);
      then_export();
    } catch (const InputError& e) {
      std::fprintf(stderr, "quimbel-assets: %s\n", e.what());
    }
  };
  io::FolderWatch watch;
  std::string error;
  if (!io::watch_open(watch, options.source, error)) throw InputError(error);
  build_once();
  std::fprintf(stderr, "build: watching %s (Ctrl+C ends)\n", options.source.c_str());
  // An editor saves a file in one go or a few writes close together; a copy of a large
  // picture takes longer, but a picture is built only once it decodes whole.
  constexpr std::int64_t settle_ns = 40'000'000;
  io::Settle settle{settle_ns};
  for (;;) {
    io::FolderChanges changes;
    io::watch_poll(watch, io::settle_wait_ms(settle, steady_ns(), 50), changes);
    bool relevant = changes.folder;
    for (const std::string& name : changes.names) relevant |= is_build_source_name(name);
    const std::int64_t now = steady_ns();
    if (relevant) io::settle_note(settle, now);
    if (io::settle_due(settle, now)) {
      std::fprintf(stderr, "build: %s changed\n", options.source.c_str());
      build_once();
    }
  }
}

// A paragraph of help, its lines broken between words before 92 columns.
void print_wrapped(std::FILE* out, const char* text, int indent) {
  constexpr int width = 92;
  std::string line;
  // %*s pads an empty text to the width given, which writes the indent: 6 puts six spaces before
  // the line.
  const auto flush = [&] { std::fprintf(out, "%*s%s\n", indent, "", line.c_str()); };
  for (const char* p = text; *p;) {
    const char* end = std::strchr(p, ' ');
    const std::string word = end ? std::string(p, end) : std::string(p);
    // The 1 is the space before the word. With an indent of 6 and a line of 80, a word of 5 makes
    // 92 and stays, and one of 6 makes 93 and moves to the next line. A word too long for any line
    // is put on an empty one and not broken; without the first test a blank line would be printed
    // before it.
    if (!line.empty() && indent + static_cast<int>(line.size() + 1 + word.size()) > width) {
      flush();
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    // After the last word p lands on the end of the text, which stops the loop; the line still
    // held is written by the flush below.
    p = end ? end + 1 : p + word.size();
  }
  if (!line.empty()) flush();
}

void print_command(std::FILE* out, const Command& c, bool in_full = false) {
  std::fprintf(out, "  quimbel-assets %s%s %s\n", name_of(c).c_str(),
               c.options.empty() && !c.writes ? "" : " [OPTIONS]", c.arguments);
  print_wrapped(out, c.help, 6);
  if (!in_full) return;
  std::vector<Option> options(c.options.begin(), c.options.end());
  if (c.writes && std::none_of(options.begin(), options.end(), [](const Option& o) {
        return std::strcmp(o.name, force_option.name) == 0;
      }))
    options.insert(options.begin(), force_option);
  for (const Option& o : options) {
    std::fprintf(out, "    %s%s%s\n", o.name, o.value ? " " : "", o.value ? o.value : "");
    print_wrapped(out, o.help, 8);
  }
  if (c.more_help) std::fprintf(out, "%s", c.more_help().c_str());
}

void print_usage(std::FILE* out) {
  std::fprintf(out, "usage: quimbel-assets COMMAND ARGUMENTS (quimbel-assets --help lists them)\n");
}

void print_help(std::FILE* out) {
  std::fprintf(out,
               "quimbel-assets: builds, checks and inspects the demo's data files.\n\n"
               "Commands:\n");
  for (const Command& c : commands) print_command(out, c);
  std::fprintf(out,
               "\nEach command takes --help (-h), and --verbose, which tells each case of a "
               "warning that sums several up; --version (-V) prints the version. Exit status: "
               "0 done, 1 bad input, 2 bad command line.\n");
}

int run(int argc, char** argv) {
  Args words(argv + 1, argv + argc);
  if (words.empty()) {
    std::fprintf(stderr, "quimbel-assets: no command given\n");
    print_usage(stderr);
    return exit_usage;
  }
  if (words[0] == "--help" || words[0] == "-h") {
    print_help(stdout);
    return 0;
  }
  if (words[0] == "--version" || words[0] == "-V") {
    std::printf("quimbel-assets %s\n", QUIMBEL_VERSION);
    return 0;
  }
  const Command* command = nullptr;
  std::size_t used = 0;
  bool format_known = false;
  for (const Command& c : commands) {
    if (words[0] != c.format) continue;
    format_known = true;
    if (!*c.action) {
      command = &c;
      used = 1;
    } else if (words.size() > 1 && words[1] == c.action) {
      command = &c;
      used = 2;
    }
  }
  if (!command) {
    if (format_known && words.size() > 1 && words[1] != "--help" && words[1] != "-h") {
      std::fprintf(stderr, "quimbel-assets: %s: unknown action '%s'\n", words[0].c_str(),
                   words[1].c_str());
      return exit_usage;
    }
    if (format_known) {
      for (const Command& c : commands)
        if (words[0] == c.format) print_command(words.size() > 1 ? stdout : stderr, c);
      return words.size() > 1 ? 0 : exit_usage;
    }
    std::fprintf(stderr, "quimbel-assets: unknown command '%s'\n", words[0].c_str());
    print_usage(stderr);
    return exit_usage;
  }
  const Args rest(words.begin() + static_cast<std::ptrdiff_t>(used), words.end());
  for (const std::string& arg : rest)
    if (arg == "--help" || arg == "-h") {
      print_command(stdout, *command, true);
      return 0;
    }
  // Options anywhere among the arguments, as --name VALUE or --name=VALUE; "-" alone is an
  // argument (standard input or output).
  Args args;
  Options options;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const std::string& arg = rest[i];
    if (arg.size() < 2 || arg[0] != '-') {
      args.push_back(arg);
      continue;
    }
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    // Every command's: the cases a summary warning stands for, one a line.
    if (arg == "--verbose") {
      options[arg] = "";
      continue;
    }
    const Option* option = nullptr;
    for (const Option& o : command->options)
      if (name == o.name) option = &o;
    if (!option && command->writes && name == force_option.name) option = &force_option;
    if (!option) {
      std::fprintf(stderr, "quimbel-assets: %s: unknown option '%s'\n", name_of(*command).c_str(),
                   name.c_str());
      return exit_usage;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (option->value) {
      if (i + 1 == rest.size()) {
        std::fprintf(stderr, "quimbel-assets: %s: %s needs a value: %s\n",
                     name_of(*command).c_str(), option->name, option->value);
        return exit_usage;
      }
      value = rest[++i];
    }
    if (!option->value && equals != std::string::npos) {
      std::fprintf(stderr, "quimbel-assets: %s: %s takes no value\n", name_of(*command).c_str(),
                   option->name);
      return exit_usage;
    }
    options[name] = value;
  }
  if (static_cast<int>(args.size()) < command->min_args ||
      static_cast<int>(args.size()) > command->max_args ||
      (command->run == sound_encode && args.size() != 2 && args.size() != 5)) {
    std::fprintf(stderr, "quimbel-assets: %s takes %s\n", name_of(*command).c_str(),
                 command->arguments);
    return exit_usage;
  }
  Warnings warnings;
  const bool verbose = options.count("--verbose") > 0;
  try {
    const auto first_output = args.end() - command->outputs;
    Args outputs(first_output, args.end());
    for (const Option& o : command->options)
      if (o.names_output && options.count(o.name)) outputs.push_back(options.at(o.name));
    refuse_shared_files(Args(args.begin(), first_output), outputs);
    command->run(args, options, warnings, Progress{});
  } catch (const UsageError& e) {
    std::fprintf(stderr, "quimbel-assets: %s: %s\n", name_of(*command).c_str(), e.what());
    return exit_usage;
  } catch (const InputError& e) {
    tell_warnings(stderr, warnings, verbose, "quimbel-assets: ");
    std::fprintf(stderr, "quimbel-assets: %s\n", e.what());
    return exit_bad_input;
  }
  tell_warnings(stderr, warnings, verbose, "quimbel-assets: ");
  return 0;
}

}  // namespace
}  // namespace quimbel::assets

int main(int argc, char** argv) {
  quimbel::io::hold_standard_streams();
  try {
    return quimbel::assets::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quimbel-assets: %s\n", e.what());
    return 1;
  }
}
