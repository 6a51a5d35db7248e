// Source pictures through libvips (real files of each format in a temporary folder), the
// geometry of the fit to the demo's 640x100 picture, and `picture encode` end to end, with
// the demo's own loader showing what it wrote.
#include "tools/assets/picture_source.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <vips/vips.h>

#include "host/outputs/png.h"
#include "test_support.h"
#include "tools/assets/asset_io.h"
#include "tools/assets/picture_colour.h"
#include "tools/assets/picture_encode.h"
#include "tools/assets/picture_fit.h"
#include "tools/assets/picture_quality.h"

namespace quimbel::test {
namespace {

using assets::ColourPicture;
using assets::Rgb;

constexpr Rgb black{0, 0, 0};
constexpr Rgb white{255, 255, 255};

const assets::ShownColours& shown() {
  static const assets::ShownColours colours =
      assets::shown_colours(assets::load_with_demo({}).colours);
  return colours;
}

// A picture drawn by `paint`, saved by libvips in the format its name ends in; `orientation`
// is stored as the EXIF tag when not 1.
void save(const std::string& path, int width, int height,
          const std::function<Rgb(int x, int y)>& paint, int orientation = 1) {
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgb c = paint(x, y);
      rgb.insert(rgb.end(), c.begin(), c.end());
    }
  VipsImage* image =
      vips_image_new_from_memory_copy(rgb.data(), rgb.size(), width, height, 3, VIPS_FORMAT_UCHAR);
  ASSERT_NE(image, nullptr);
  image->Type = VIPS_INTERPRETATION_sRGB;
  if (orientation != 1) vips_image_set_int(image, VIPS_META_ORIENTATION, orientation);
  EXPECT_EQ(vips_image_write_to_file(image, path.c_str(), nullptr), 0) << vips_error_buffer();
  g_object_unref(image);
}

ColourPicture read_target(const std::string& path, const assets::GeometrySettings& settings = {}) {
  return assets::map_colours(assets::read_source_picture(path, settings), shown(),
                             assets::PictureDither::none);
}

std::uint8_t at(const ColourPicture& p, int x, int y) {
  return p[static_cast<std::size_t>(y) * assets::picture_width + x];
}

// How many pixels of the given colour lie in the rectangle [x0, x1) x [y0, y1).
int count(const ColourPicture& p, std::uint8_t colour, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += at(p, x, y) == colour;
  return n;
}

TEST(PictureSource, ReadsEachFormat) {
  // Given the left half black and the right half white, in a 16:3 picture,
  TempDir dir;
  for (const char* name : {"in.png", "in.jpg", "in.webp", "in.tif", "in.gif"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.str() + "/" + name;
    save(path, 160, 30, [](int x, int) { return x < 80 ? black : white; });
    // when read, the halves come back (away from the edge, which resampling softens).
    const ColourPicture p = read_target(path);
    EXPECT_EQ(count(p, 0, 0, 0, 312, 100), 312 * 100);
    EXPECT_EQ(count(p, assets::white_colour, 328, 0, 640, 100), 312 * 100);
  }
}

TEST(PictureSource, DrawsAnSvgAtTheSizeThePictureNeeds) {
  // Given a wallpaper drawn as SVG, 64x10 units, its left half black and its right half white,
  TempDir dir;
  dir.write("in.svg", std::string("<svg xmlns='http://www.w3.org/2000/svg' width='64' height='10'>"
                                  "<rect width='32' height='10' fill='#000'/>"
                                  "<rect x='32' width='32' height='10' fill='#fff'/></svg>"));
  // it is drawn larger than the picture, not scaled up from its own 64x10,
  const assets::SourcePicture source = assets::read_source_picture(dir.str() + "/in.svg", {});
  EXPECT_GE(source.source_width, 2 * 640);
  EXPECT_GE(source.source_height, 2 * 100);
  // and its halves come back with a sharp edge between them.
  const ColourPicture p = read_target(dir.str() + "/in.svg");
  EXPECT_EQ(count(p, 0, 0, 0, 316, 100), 316 * 100);
  EXPECT_EQ(count(p, assets::white_colour, 324, 0, 640, 100), 316 * 100);
}

TEST(PictureSource, FitsTheDemosShapeAsAsked) {
  struct Case {
    const char* name;
    int width, height;
    std::function<Rgb(int, int)> paint;
    assets::GeometrySettings settings;
    // Rectangles of the result that must be all white and all black.
    std::vector<std::array<int, 4>> white_areas, black_areas;
  };
  const auto all_white = [](int, int) { return white; };
  // White bands above and below a black middle: rows 0-74 and 225-299 of 300.
  const auto bands = [](int, int y) { return y < 75 || y >= 225 ? white : black; };
  const std::vector<Case> cases = {
      // 4:3 inside 16:3: 120 x 4/3 = 160 pixels wide, centred.
      {"contain, a tall picture",
       400,
       300,
       all_white,
       {assets::PictureFit::contain, {}},
       {{243, 0, 397, 100}},
       {{0, 0, 237, 100}, {403, 0, 640, 100}}},
      // 16:1 inside 16:3: 640 / 16 / 1.2 = 33 rows, centred.
      {"contain, a wide picture",
       1600,
       100,
       all_white,
       {assets::PictureFit::contain, {}},
       {{0, 35, 640, 64}},
       {{0, 0, 640, 31}, {0, 68, 640, 100}}},
      // 800 x 3/16 = 150 rows of the middle: the bands are left out.
      {"cover", 800, 300, bands, {assets::PictureFit::cover, {}}, {}, {{0, 2, 640, 98}}},
      {"stretch",
       800,
       300,
       bands,
       {assets::PictureFit::stretch, {}},
       {{0, 0, 640, 23}, {0, 77, 640, 100}},
       {{0, 27, 640, 73}}},
      {"crop first",
       800,
       300,
       [](int x, int y) { return x >= 100 && x < 420 && y >= 50 && y < 110 ? white : black; },
       {assets::PictureFit::cover, assets::CropRect{100, 50, 320, 60}},
       {{0, 0, 640, 100}},
       {}},
      // Stored 30 wide and 160 tall, to be shown turned a quarter clockwise: its top half
      // (black) ends up on the right.
      {"turned upright",
       30,
       160,
       [](int, int y) { return y < 80 ? black : white; },
       {assets::PictureFit::cover, {}},
       {{0, 0, 312, 100}},
       {{328, 0, 640, 100}}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.str() + "/in.jpg";
    save(path, c.width, c.height, c.paint, std::string(c.name) == "turned upright" ? 6 : 1);
    const ColourPicture p = read_target(path, c.settings);
    for (const auto& r : c.white_areas)
      EXPECT_EQ(count(p, assets::white_colour, r[0], r[1], r[2], r[3]),
                (r[2] - r[0]) * (r[3] - r[1]));
    for (const auto& r : c.black_areas)
      EXPECT_EQ(count(p, 0, r[0], r[1], r[2], r[3]), (r[2] - r[0]) * (r[3] - r[1]));
  }
}

TEST(PictureSource, CircleStaysACircleOnTheDemosTallPixels) {
  // Given a black disc on white in a 16:3 picture,
  TempDir dir;
  const std::string path = dir.str() + "/in.png";
  save(path, 1600, 300, [](int x, int y) {
    return (x - 800) * (x - 800) + (y - 150) * (y - 150) < 120 * 120 ? black : white;
  });
  // when fitted, the disc is 1.2 times wider in pixels than tall: each pixel is 1.2 times
  // taller than wide on the 4:3 screen.
  const ColourPicture p = read_target(path);
  const int across = count(p, 0, 0, 50, 640, 51);
  const int down = count(p, 0, 320, 0, 321, 100);
  EXPECT_NEAR(static_cast<double>(across) / down, 1.2, 0.05) << across << " x " << down;
}

TEST(PictureSource, PictureOfTheDemosSizeIsTakenPixelForPixel) {
  TempDir dir;
  const std::string path = dir.str() + "/in.png";
  save(path, 640, 100, [](int x, int y) { return (x * 3 + y) % 7 == 0 ? white : black; });
  const ColourPicture p = read_target(path);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 640; ++x)
      ASSERT_EQ(at(p, x, y), (x * 3 + y) % 7 == 0 ? assets::white_colour : 0) << x << "," << y;
}

CommandResult run_assets(const TempDir& dir, const std::string& args) {
  return run_command(dir.str(), "quimbel-assets", args);
}

std::string standard_output(const std::string& args) {
  std::string out;
  std::FILE* p = ::popen(("'" QUIMBEL_BINARY_DIR "/bin/quimbel-assets' " + args).c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  ::pclose(p);
  return out;
}

TEST(PictureEncode, PalettePictureIsReadByItsColoursNotItsIndices) {
  // Given a palette PNG of bands in the demo's nine colours whose palette is in an order of
  // its own (as image editors write them: white first, black third),
  const int order[assets::shown_colour_count] = {8, 3, 0, 7, 1, 5, 2, 6, 4};
  std::vector<PngColour> palette;
  for (const int c : order) palette.push_back(shown().rgb[c]);
  std::vector<std::uint8_t> indices(640 * 100);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 640; ++x) indices[y * 640 + x] = static_cast<std::uint8_t>(y / 11 % 9);
  PngPixels image;
  image.width = 640;
  image.height = 100;
  image.pixels = indices;
  image.palette = palette;
  std::vector<std::uint8_t> png;
  std::string error;
  ASSERT_TRUE(encode_png(image, png, error)) << error;
  TempDir dir;
  dir.write("in.png", png);
  // when encoded, the demo shows each pixel in its colour.
  const CommandResult r = run_assets(dir, "picture encode in.png out.PCM");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("; exact"), std::string::npos) << r.err;
  const auto loaded = assets::load_with_demo(assets::read_data_file(dir.str() + "/out.PCM", 3000));
  const ColourPicture on_screen = assets::colours_of(loaded.planes);
  for (std::size_t i = 0; i < indices.size(); ++i)
    ASSERT_EQ(shown().rgb[on_screen[i]], palette[indices[i]]) << "pixel " << i;
}

TEST(PictureEncode, PhotoBecomesAPictureFileWithItsErrorAndPreview) {
  // Given a photograph-like JPEG: soft shapes and grain, far too detailed for 3,000 bytes,
  TempDir dir;
  std::mt19937 random(3);
  save(dir.str() + "/photo.jpg", 960, 540, [&](int x, int y) {
    const double shade = 0.5 + 0.25 * std::sin(x / 37.0) * std::cos(y / 23.0) +
                         0.2 * std::sin((x + 2 * y) / 90.0) + 0.05 * (random() % 100) / 100.0;
    const auto v = static_cast<std::uint8_t>(std::clamp(shade, 0.0, 1.0) * 255);
    return Rgb{static_cast<std::uint8_t>(v * 0.8), v, static_cast<std::uint8_t>(v * 0.9)};
  });
  // when encoded with a preview,
  const CommandResult r =
      run_assets(dir, "picture encode photo.jpg out.PCM --preview shown.png --dither ordered");
  ASSERT_EQ(r.status, 0) << r.err;
  // it fits, says so with its lightness error against the picture,
  EXPECT_NE(r.err.find("bytes of 3,000; lightness PSNR "), std::string::npos) << r.err;
  const auto file = assets::read_data_file(dir.str() + "/out.PCM", 3000);
  EXPECT_LE(file.size(), 3000u);
  // and the preview is what the demo's loader shows, each pixel 5 wide and 6 tall.
  const auto on_screen = assets::colours_of(assets::load_with_demo(file).planes);
  VipsImage* preview = vips_image_new_from_file((dir.str() + "/shown.png").c_str(), nullptr);
  ASSERT_NE(preview, nullptr);
  VipsImage* rgb = nullptr;
  ASSERT_EQ(vips_colourspace(preview, &rgb, VIPS_INTERPRETATION_sRGB, nullptr), 0);
  std::size_t size = 0;
  auto* pixels = static_cast<std::uint8_t*>(vips_image_write_to_memory(rgb, &size));
  EXPECT_EQ(rgb->Xsize, 3200);
  EXPECT_EQ(rgb->Ysize, 600);
  ASSERT_EQ(size, 3200u * 600 * 3);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 640; ++x) {
      const std::uint8_t* p = pixels + (static_cast<std::size_t>(y * 6 + 5) * 3200 + x * 5 + 4) * 3;
      ASSERT_EQ((Rgb{p[0], p[1], p[2]}), shown().rgb[on_screen[y * 640 + x]]) << x << "," << y;
    }
  g_free(pixels);
  g_object_unref(rgb);
  g_object_unref(preview);
}

TEST(PictureColour, DitherDrawsAShadeBetweenTwoColoursWithBoth) {
  // Given a flat source halfway between the lightness of cyan shades 3 and 4,
  const auto& lab = shown().lab;
  assets::SourcePicture source;
  const float between[3] = {static_cast<float>((lab[3][0] + lab[4][0]) / 2),
                            static_cast<float>((lab[3][1] + lab[4][1]) / 2),
                            static_cast<float>((lab[3][2] + lab[4][2]) / 2)};
  for (int i = 0; i < 640 * 100; ++i) {
    source.lab.insert(source.lab.end(), between, between + 3);
    for (int k = 0; k < 3; ++k)
      source.srgb.push_back(
          static_cast<std::uint8_t>((shown().rgb[3][k] + shown().rgb[4][k] + 1) / 2));
  }
  const auto share_of_4 = [](const ColourPicture& p) {
    return static_cast<double>(std::count(p.begin(), p.end(), 4)) / p.size();
  };
  // without dither it is one colour;
  const ColourPicture none = assets::map_colours(source, shown(), assets::PictureDither::none);
  EXPECT_EQ(std::count(none.begin(), none.end(), none[0]), 640 * 100);
  // ordered, half of each, the same every 8 pixels along a row (one plane byte, so a run);
  const ColourPicture ordered =
      assets::map_colours(source, shown(), assets::PictureDither::ordered);
  EXPECT_NEAR(share_of_4(ordered), 0.5, 0.05);
  for (int y = 0; y < 100; ++y)
    for (int x = 8; x < 640; ++x) ASSERT_EQ(at(ordered, x, y), at(ordered, x - 8, y));
}

TEST(PictureEncode, HelpListsTheNineColoursOfTheDemosScreen) {
  const std::string help = standard_output("picture encode --help");
  for (const Rgb& c : shown().rgb) EXPECT_NE(help.find(assets::hex_of(c)), std::string::npos);
  EXPECT_NE(help.find("#008282"), std::string::npos) << help;  // DAC 0, 32, 32
}

TEST(PictureEncode, SourceBeyondItsLimitsIsRefusedAtOnce) {
  TempDir dir;
  // A file larger than a source may be (sparse: no time to write it),
  dir.write("huge.png", std::string());
  std::filesystem::resize_file(dir.path() / "huge.png", 300u << 20);
  // and a PNG whose header claims 20000x20000 pixels.
  std::vector<std::uint8_t> png;
  std::string error;
  const std::vector<std::uint8_t> one(3, 0);
  PngPixels image;
  image.width = 1;
  image.height = 1;
  image.pixels = one;
  ASSERT_TRUE(encode_png(image, png, error));
  // IHDR's width and height are bytes 16-23, its CRC bytes 29-32 (over bytes 12-28).
  for (int k = 0; k < 2; ++k) {
    const std::uint32_t v = 20000;
    for (int b = 0; b < 4; ++b) png[16 + 4 * k + b] = static_cast<std::uint8_t>(v >> (24 - 8 * b));
  }
  std::uint32_t crc = 0xFFFFFFFFu;
  for (int i = 12; i < 29; ++i) {
    crc ^= png[i];
    for (int b = 0; b < 8; ++b) crc = crc >> 1 ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  crc ^= 0xFFFFFFFFu;
  for (int b = 0; b < 4; ++b) png[29 + b] = static_cast<std::uint8_t>(crc >> (24 - 8 * b));
  dir.write("wide.png", png);
  struct Case {
    const char* input;
    const char* message;
  };
  for (const Case& c : {Case{"huge.png", "huge.png: more than 256 MB, the most a picture may be"},
                        Case{"/dev/zero", "/dev/zero: more than 256 MB, the most a picture may be"},
                        Case{"wide.png",
                             "wide.png: the picture is 20000x20000 pixels; at most "
                             "100,000,000 are read"}}) {
    SCOPED_TRACE(c.input);
    const CommandResult r = run_assets(dir, std::string("picture encode ") + c.input + " out.PCM");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.PCM"));
  }
}

// What the demo shows of the picture file `name` in `dir`.
ColourPicture shown_file(const TempDir& dir, const std::string& name) {
  return assets::colours_of(
      assets::load_with_demo(assets::read_data_file(dir.str() + "/" + name, 3000)).planes);
}

int colours_used(const ColourPicture& p) {
  std::array<bool, assets::shown_colour_count> used{};
  for (const auto c : p) used[c] = true;
  return static_cast<int>(std::count(used.begin(), used.end(), true));
}

TEST(PictureTone, DarkGradientIsSpreadOverTheNineColours) {
  // Given a dark ramp, sRGB grey 0 to 60 (L* 0 to 25) from left to right,
  TempDir dir;
  save(dir.str() + "/dark.png", 640, 100, [](int x, int) {
    const auto v = static_cast<std::uint8_t>(x * 60 / 639);
    return Rgb{v, v, v};
  });
  // as it is, it is black and at most the darkest cyan;
  const CommandResult plain = run_assets(dir, "picture encode --tone none dark.png plain.PCM");
  ASSERT_EQ(plain.status, 0) << plain.err;
  const ColourPicture as_is = shown_file(dir, "plain.PCM");
  EXPECT_LE(colours_used(as_is), 2);
  // by default it says it spreads it, and shows it from black to white through the cyans
  // (the exact ramp of all nine needs 6,000 bytes), darker to lighter, in every row.
  const CommandResult r = run_assets(dir, "picture encode dark.png out.PCM");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("spread over the colours' range"), std::string::npos) << r.err;
  const ColourPicture spread = shown_file(dir, "out.PCM");
  EXPECT_GE(colours_used(spread), 6);
  EXPECT_EQ(at(spread, 0, 50), 0);
  EXPECT_EQ(at(spread, 639, 50), assets::white_colour);
  for (int y = 0; y < 100; ++y)
    for (int x = 1; x < 640; ++x)
      ASSERT_GE(shown().lab[at(spread, x, y)][0], shown().lab[at(spread, x - 1, y)][0])
          << x << "," << y;
}

TEST(PictureFit, VerticalStripesAreKeptAcrossTheWholeWidth) {
  // Given stripes 3 pixels wide of two cyans, every row the same: far more than 3,000 bytes
  // exactly (the stripes are not whole bytes, so no run holds them),
  TempDir dir;
  save(dir.str() + "/stripes.png", 640, 100,
       [](int x, int) { return shown().rgb[x % 6 < 3 ? 2 : 6]; });
  const CommandResult r = run_assets(dir, "picture encode stripes.png out.PCM");
  ASSERT_EQ(r.status, 0) << r.err;
  // when fitted, every band of the width keeps a fair share of them.
  const assets::SourcePicture source = assets::read_source_picture(dir.str() + "/stripes.png", {});
  const assets::BandDetail detail = assets::band_detail(
      assets::lightness_of(source), assets::lightness_of(shown_file(dir, "out.PCM"), shown()));
  for (const double kept : detail.kept) EXPECT_GT(kept, 0.2);
  EXPECT_GE(detail.evenness, 0.4);
}

TEST(PictureEncode, EveryBandOfTheWidthKeepsItsShareOfTheDetail) {
  // Given photographs (bench/photos) whose plain encoding keeps less than 0.4 as much detail
  // in some 80-pixel band of the width as in the best one: raindrops on a window, whose fit
  // spends its bytes on the sharp drops at the sides; wood as it is, whose fit spends them
  // on the dark grain and leaves the band at the left flat; and a pale desert, whose
  // sky lies between two of the nine colours so that even its exact picture is flat there,
  struct Case {
    const char* photo;
    assets::PictureTone tone;
    bool exact;
  };
  for (const Case& c : {Case{"raindrops", assets::PictureTone::automatic, false},
                        Case{"wood", assets::PictureTone::none, false},
                        Case{"desert", assets::PictureTone::automatic, true}}) {
    SCOPED_TRACE(c.photo);
    const std::string photo = std::string(QUIMBEL_SOURCE_DIR) + "/bench/photos/" + c.photo + ".jpg";
    assets::SourcePicture source = assets::read_source_picture(photo, {});
    const auto encoded = [&](bool even_out) {
      assets::EncodeSettings settings;
      settings.even_out = even_out;
      settings.tone = c.tone;
      return assets::encode_picture(source, shown(), settings, c.photo);
    };
    const assets::EncodedPicture plain = encoded(false);
    EXPECT_EQ(plain.shortfall.empty(), c.exact);
    const auto evenness = [&](const assets::EncodedPicture& e) {
      return assets::band_detail(assets::lightness_of(e.picture),
                                 assets::lightness_of(assets::colours_of(e.coded.planes), shown()))
          .evenness;
    };
    ASSERT_LT(evenness(plain), 0.4);
    // the encoder evens the detail out to 0.4 or more, within the budget and with no dotted
    // band.
    const assets::EncodedPicture even = encoded(true);
    EXPECT_GE(evenness(even), 0.4);
    EXPECT_LE(even.coded.file.size(), 3000u);
    const ColourPicture nearest = assets::cheapest_colours(
        assets::pixel_costs(even.picture, shown(), assets::PictureDither::none));
    EXPECT_EQ(assets::dotted_rows(assets::colours_of(even.coded.planes), nearest),
              std::vector<int>{});
  }
}

TEST(PictureEncode, AdversarialPicturesStayWithinTheBudget) {
  // Given pictures made to cost the most bytes: noise over the whole range of lightness;
  // black and white pixels at random (every byte of plane 3 a pattern of its own); noise
  // through the ordered dither; and a photograph of wood as it is, whose fit is made again
  // with weighted bands for evenness,
  TempDir dir;
  std::mt19937 random(7);
  std::vector<std::uint8_t> noise(640 * 100);
  for (auto& v : noise) v = static_cast<std::uint8_t>(random() & 0xFF);
  const auto grey = [](std::uint8_t v) { return Rgb{v, v, v}; };
  const std::string noise_png = dir.str() + "/noise.png";
  const std::string binary_png = dir.str() + "/binary.png";
  save(noise_png, 640, 100, [&](int x, int y) { return grey(noise[y * 640 + x]); });
  save(binary_png, 640, 100, [&](int x, int y) { return grey(noise[y * 640 + x] & 1 ? 255 : 0); });
  struct Case {
    std::string path;
    assets::PictureTone tone;
    assets::PictureDither dither;
  };
  const Case cases[] = {
      {noise_png, assets::PictureTone::automatic, assets::PictureDither::none},
      {binary_png, assets::PictureTone::automatic, assets::PictureDither::none},
      {noise_png, assets::PictureTone::automatic, assets::PictureDither::ordered},
      {std::string(QUIMBEL_SOURCE_DIR) + "/bench/photos/wood.jpg", assets::PictureTone::none,
       assets::PictureDither::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    assets::EncodeSettings settings;
    settings.tone = c.tone;
    settings.dither = c.dither;
    const assets::EncodedPicture e =
        assets::encode_picture(assets::read_source_picture(c.path, {}), shown(), settings, c.path);
    // each is coded in at most the 3,000 bytes the loader reads, and the loader shows it.
    EXPECT_FALSE(e.shortfall.empty());
    EXPECT_LE(e.coded.file.size(), 3000u);
    EXPECT_EQ(assets::load_with_demo(e.coded.file).planes, e.coded.planes);
  }
}

TEST(PictureFit, BusyIllustrationGetsNoDottedBand) {
  // Given an illustration of paper rolls (bench/photos), whose fit against its nearest
  // colours in the encoder's space had 14 rows dotted across the width,
  TempDir dir;
  const std::string photo = std::string(QUIMBEL_SOURCE_DIR) + "/bench/photos/rollpaper.jpg";
  const CommandResult r = run_assets(dir, "picture encode --tone none " + photo + " out.PCM");
  ASSERT_EQ(r.status, 0) << r.err;
  // when fitted against its lightness, no row has more than twice the colour changes of its
  // nearest colours and 20.
  const assets::SourcePicture source = assets::read_source_picture(photo, {});
  const ColourPicture nearest =
      assets::cheapest_colours(assets::pixel_costs(source, shown(), assets::PictureDither::none));
  EXPECT_EQ(assets::dotted_rows(shown_file(dir, "out.PCM"), nearest), std::vector<int>{});
}

TEST(PictureSource, TransparentAreasLieOverTheBackground) {
  // Given a PNG whose left half is transparent (its colour red) and right half opaque black,
  TempDir dir;
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 640; ++x) {
      const bool clear = x < 320;
      rgba.insert(rgba.end(), {static_cast<std::uint8_t>(clear ? 255 : 0), 0, 0,
                               static_cast<std::uint8_t>(clear ? 0 : 255)});
    }
  VipsImage* image =
      vips_image_new_from_memory_copy(rgba.data(), rgba.size(), 640, 100, 4, VIPS_FORMAT_UCHAR);
  ASSERT_NE(image, nullptr);
  image->Type = VIPS_INTERPRETATION_sRGB;
  ASSERT_EQ(vips_image_write_to_file(image, (dir.str() + "/clear.png").c_str(), nullptr), 0);
  g_object_unref(image);
  // the left half shows the background: black by default, else the one given.
  struct Case {
    std::string option;
    std::uint8_t left;
  };
  for (const Case& c : {Case{"", 0}, Case{"--background white", assets::white_colour},
                        Case{"--background '" + assets::hex_of(shown().rgb[5]) + "'", 5},
                        Case{"--background black", 0}}) {
    SCOPED_TRACE(c.option);
    const CommandResult r =
        run_assets(dir, "picture encode --tone none " + c.option + " clear.png out.PCM");
    ASSERT_EQ(r.status, 0) << r.err;
    const ColourPicture p = shown_file(dir, "out.PCM");
    EXPECT_EQ(count(p, c.left, 0, 0, 320, 100), 320 * 100);
    EXPECT_EQ(count(p, 0, 320, 0, 640, 100), 320 * 100);
  }
}

TEST(PictureFit, PaleFlowerGetsNoDottedBand) {
  // Given a pale photograph (bench/photos), spread over the colours' levels by default, whose
  // smooth areas lie between two cyans: the best run byte bit by bit is a pattern of both,
  TempDir dir;
  const std::string photo = std::string(QUIMBEL_SOURCE_DIR) + "/bench/photos/calla.jpg";
  const CommandResult r = run_assets(dir, "picture encode " + photo + " out.PCM");
  ASSERT_EQ(r.status, 0) << r.err;
  // when encoded, no row is a dotted band.
  assets::SourcePicture source = assets::read_source_picture(photo, {});
  ASSERT_TRUE(assets::spread_tone(source, shown()).spread);
  const ColourPicture nearest =
      assets::cheapest_colours(assets::pixel_costs(source, shown(), assets::PictureDither::none));
  EXPECT_EQ(assets::dotted_rows(shown_file(dir, "out.PCM"), nearest), std::vector<int>{});
}

TEST(PictureEncode, DamagedPictureIsRefusedEveryTime) {
  // Given a grainy 1280x800 PNG and JPEG (the cover fit uses the middle 240 rows only), each
  // cut to 90 %, 50 % and 10 % of its length: the damage of the first cut lies wholly in
  // rows the fit never uses,
  TempDir dir;
  std::mt19937 random(5);
  for (const char* name : {"whole.png", "whole.jpg"})
    save(dir.str() + "/" + name, 1280, 800, [&](int x, int y) {
      return Rgb{static_cast<std::uint8_t>(x ^ y), static_cast<std::uint8_t>(random()),
                 static_cast<std::uint8_t>(y)};
    });
  // and a 640x100 PNG of the same grain, taken pixel for pixel.
  save(dir.str() + "/whole-640.png", 640, 100, [&](int x, int y) {
    return Rgb{static_cast<std::uint8_t>(x ^ y), static_cast<std::uint8_t>(random()),
               static_cast<std::uint8_t>(y)};
  });
  std::vector<std::string> cuts;
  for (const char* ext : {"png", "jpg", "-640.png"}) {
    const std::string dot = *ext == '-' ? "" : ".";
    const auto whole = assets::read_file(dir.str() + "/whole" + dot + ext, assets::picture_source);
    for (const int percent : {90, 50, 10}) {
      const std::string name = "cut" + std::to_string(percent) + dot + ext;
      dir.write(name, std::vector<std::uint8_t>(whole.begin(),
                                                whole.begin() + static_cast<std::ptrdiff_t>(
                                                                    whole.size() * percent / 100)));
      cuts.push_back(name);
    }
  }
  // each is refused, run after run, in one line that names it and without libvips's own
  // warnings.
  for (const std::string& name : cuts) {
    SCOPED_TRACE(name);
    for (int run = 0; run < 12; ++run) {
      const CommandResult r = run_assets(dir, "picture encode " + name + " out.PCM");
      ASSERT_EQ(r.status, 1) << "run " << run << ": " << r.err;
      EXPECT_EQ(r.err.rfind("quimbel-assets: " + name + ": the picture is damaged: ", 0), 0u)
          << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.PCM"));
    }
  }
  EXPECT_EQ(run_assets(dir, "picture encode whole.png out.PCM").status, 0);
  EXPECT_EQ(run_assets(dir, "picture encode whole.jpg out.PCM").status, 0);
  EXPECT_EQ(run_assets(dir, "picture encode whole-640.png out.PCM").status, 0);
}

TEST(PictureEncode, WatchBuildsNoPictureFromAFileStillBeingCopied) {
  // Given a watched folder, built, and a picture whose last rows the fit does not use (so a
  // copy cut short of them could pass for whole),
  TempDir dir;
  ASSERT_EQ(run_assets(dir, "new src").status, 0);
  ASSERT_EQ(run_assets(dir, "build src demo").status, 0);
  // Bands, with grain enough that the file's bytes run with its rows; the fit's middle
  // rows code exactly, so no fitting slows the build.
  std::mt19937 random(7);
  save(dir.str() + "/whole.png", 1280, 1600, [&](int, int y) {
    if (y >= 600 && y < 1000) return (y / 40) % 2 ? white : black;
    return Rgb{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
               static_cast<std::uint8_t>(y)};
  });
  const auto bytes = assets::read_file(dir.str() + "/whole.png", assets::picture_source);
  const std::string picture(bytes.begin(), bytes.end());
  ASSERT_EQ(run_assets(dir, "picture encode whole.png whole.PCM").status, 0);
  const pid_t job = start_job(
      dir.str(), {QUIMBEL_BINARY_DIR "/bin/quimbel-assets", "build", "--watch", "src", "demo"});
  const auto told = [&] { return contents(dir.path() / "stderr.txt"); };
  for (int i = 0; i < 1000 && told().find("build: watching") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // when a new picture arrives slowly, in parts with pauses longer than the watch waits (all
  // but the first two end past every row the fit uses),
  const std::string path = dir.str() + "/src/picture.png";
  std::filesystem::remove(path);
  std::size_t from = 0;
  for (const int percent : {30, 65, 72, 79, 86, 93, 100}) {
    const std::size_t to = picture.size() * percent / 100;
    {
      std::ofstream f(path, std::ios::binary | std::ios::app);
      f.write(picture.data() + from, static_cast<std::streamsize>(to - from));
    }
    from = to;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // (until each change seen has been answered with the picture's line),
  const auto answered = [](const std::string& log) {
    const std::size_t changed = log.rfind("build: src changed");
    const std::size_t line = log.rfind("QUIMBEL.PCM ");
    return log.find("QUIMBEL.PCM from picture.png") != std::string::npos &&
           line != std::string::npos && (changed == std::string::npos || line > changed);
  };
  for (int i = 0; i < 24000 && !answered(told()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::kill(-job, SIGINT);
  wait_job_status(job, std::chrono::seconds(30));
  // then the picture is built once, from the whole file.
  const std::string log = told();
  std::size_t builds = 0;
  for (std::size_t at = 0; (at = log.find("QUIMBEL.PCM from picture.png", at)) != std::string::npos;
       ++at)
    ++builds;
  EXPECT_EQ(builds, 1u) << log;
  EXPECT_TRUE(contents(dir.path() / "demo/QUIMBEL.PCM") == contents(dir.path() / "whole.PCM"))
      << log;
}

}  // namespace
}  // namespace quimbel::test
