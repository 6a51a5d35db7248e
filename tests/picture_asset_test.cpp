// The picture encoder against the demo's own loader on the emulated PC.
#include "tools/assets/picture_asset.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <vector>

#include <png.h>

#include "test_support.h"

namespace quimbel::test {
namespace {

using assets::encode_plane;
using assets::Pixels;
using assets::Planes;

// An independent reading of a plane's tokens as the loader takes them: the bytes written,
// and whether the stream keeps to the rules an encoder must follow.
struct Replay {
  std::vector<std::uint8_t> written;
  bool rules_kept = true;
  std::size_t consumed = 0;
};

Replay replay(const std::vector<std::uint8_t>& s, std::size_t plane_size) {
  Replay r;
  const std::size_t limit = plane_size - 2;
  std::size_t i = 0;
  while (r.written.size() < limit) {
    if (i + 2 > s.size()) {
      r.rules_kept = false;
      break;
    }
    const std::uint8_t a = s[i];
    const std::uint8_t b = s[i + 1];
    if (a != b) {
      r.written.push_back(a);
      r.written.push_back(b);
      i += 2;
    } else {
      if (i + 3 > s.size() || s[i + 2] == 0) r.rules_kept = false;
      r.written.insert(r.written.end(), i + 2 < s.size() ? s[i + 2] : 0, a);
      i += 3;
    }
  }
  r.consumed = i;
  if (r.written.size() > plane_size || i != s.size()) r.rules_kept = false;
  return r;
}

// The plain greedy coder: the longest run where two or more bytes repeat, a literal pair
// otherwise, runs cut at the plane's end.
std::vector<std::uint8_t> greedy(const std::vector<std::uint8_t>& d) {
  std::vector<std::uint8_t> s;
  std::size_t i = 0;
  while (i < d.size() - 2) {
    std::size_t n = 1;
    while (i + n < d.size() && d[i + n] == d[i] && n < 255) ++n;
    if (n >= 2 || i + 1 == d.size()) {
      s.insert(s.end(), {d[i], d[i], static_cast<std::uint8_t>(n)});
      i += n;
    } else {
      s.insert(s.end(), {d[i], d[i + 1]});
      i += 2;
    }
  }
  return s;
}

bool reproduces(const Replay& r, const std::vector<std::uint8_t>& d) {
  for (std::size_t k = 0; k < d.size(); ++k)
    if ((k < r.written.size() ? r.written[k] : 0) != d[k]) return false;
  return true;
}

std::vector<std::uint8_t> banded_plane(std::uint32_t seed, std::size_t size, int noise_percent) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> d(size);
  std::uint8_t value = 0;
  for (std::size_t k = 0; k < size; ++k) {
    if (random() % 100 < 3) value = static_cast<std::uint8_t>(random());
    d[k] = random() % 100 < static_cast<unsigned>(noise_percent)
               ? static_cast<std::uint8_t>(random())
               : value;
  }
  // A plane's last byte can only come from a run: end on one.
  std::fill(d.end() - 4, d.end(), value);
  return d;
}

TEST(PictureEncoder, KeepsThePlaneEndRulesAndIsNeverLargerThanGreedy) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> plane;
  };
  std::vector<Case> cases = {
      {"all zero", std::vector<std::uint8_t>(8000, 0)},
      {"all one value: the last run must stop at the plane's end",
       std::vector<std::uint8_t>(8000, 0x55)},
      {"bands", banded_plane(1, 8000, 0)},
      {"bands with noise", banded_plane(2, 8000, 20)},
      {"noise", banded_plane(3, 8000, 100)},
      {"small plane", {1, 2, 3, 3, 3, 3}},
  };
  {
    auto d = banded_plane(4, 8000, 10);
    d[7997] = 9, d[7998] = 0, d[7999] = 0;  // ends with a literal pair, two zeros unwritten
    cases.push_back({"two zeros after a lone byte", d});
    d[7995] = 7, d[7996] = 8, d[7997] = 9, d[7998] = 4, d[7999] = 0;
    cases.push_back({"one zero after different bytes", d});
    d[7996] = 6, d[7997] = 6, d[7998] = 6, d[7999] = 6;
    cases.push_back({"ends with a run of four", d});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stream = encode_plane(c.plane);
    ASSERT_TRUE(stream.has_value());
    const Replay r = replay(*stream, c.plane.size());
    EXPECT_TRUE(r.rules_kept);
    EXPECT_TRUE(reproduces(r, c.plane));
    const auto g = greedy(c.plane);
    if (reproduces(replay(g, c.plane.size()), c.plane)) {
      EXPECT_LE(stream->size(), g.size());
    }
  }
}

TEST(PictureEncoder, BeatsGreedyWhereLiteralPairsAcrossEqualBytesAreSmaller) {
  // Given doubled bytes (2 2 0 0 1 1 ...), greedy codes every double as a run of two; pairs
  // that straddle them (2 | 2 0 | 0 1 | 1 2 ...) cost less.
  std::vector<std::uint8_t> d(8000, 0);
  const std::uint8_t pattern[] = {2, 2, 0, 0, 1, 1};
  for (std::size_t k = 0; k < 6000; ++k) d[k] = pattern[k % 6];
  EXPECT_LT(encode_plane(d)->size(), greedy(d).size());
}

TEST(PictureEncoder, PlaneWhoseLastByteNoTokenMayWriteCannotBeCoded) {
  std::vector<std::uint8_t> d(8000, 0);
  d[7998] = 1, d[7999] = 2;
  EXPECT_FALSE(encode_plane(d).has_value());
  Planes planes{};
  planes[2][7999] = 0x0F;
  try {
    assets::encode_picture(planes, "in.png");
    FAIL();
  } catch (const assets::InputError& e) {
    EXPECT_NE(std::string(e.what()).find("in.png: plane 2 cannot be coded"), std::string::npos);
  }
}

TEST(PictureEncoder, PictureTooBigForTheReadSaysWhatItNeeds) {
  Planes planes{};
  std::mt19937 random(5);
  for (auto& b : planes[0]) b = static_cast<std::uint8_t>(random());
  planes[0][7999] = 0;
  try {
    assets::encode_picture(planes, "in.png");
    FAIL();
  } catch (const assets::InputError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("in.png: the picture needs "), std::string::npos) << what;
    EXPECT_NE(what.find("the loader reads 3,000"), std::string::npos) << what;
  }
}

Pixels landscape() {
  // Sky bands, hills, a white moon and some dithered edges: large areas, as the format wants.
  Pixels p(static_cast<std::size_t>(assets::picture_width) * assets::picture_height);
  for (int y = 0; y < assets::picture_height; ++y)
    for (int x = 0; x < assets::picture_width; ++x) {
      std::uint8_t v = static_cast<std::uint8_t>(1 + y / 15);
      if (y > 60 + (x / 40) % 5 * 4) v = 0;
      if ((x - 500) * (x - 500) + (y - 20) * (y - 20) * 4 < 400) v = 15;
      if (y == 50 && x % 3 == 0) v = 9;
      p[static_cast<std::size_t>(y) * assets::picture_width + x] = v;
    }
  return p;
}

TEST(PictureEncoder, DemosLoaderGivesThePictureBack) {
  const Planes planes = assets::planes_from_pixels(landscape());
  const auto file = assets::encode_picture(planes, "in.png");
  EXPECT_LE(file.size(), picture_read_size);
  const auto loaded = assets::load_with_demo(file);
  EXPECT_EQ(loaded.planes, planes);
  EXPECT_EQ(assets::pixels_from_planes(loaded.planes), landscape());
}

TEST(PictureEncoder, RgbPictureInTheDemosColoursCodesAsItsPixelValues) {
  // Given an RGB PNG drawn in the demo's colours, the plane-3 colour taken as value 8,
  const auto colours = assets::load_with_demo({}).colours;
  EXPECT_EQ(colours[0], 0x000000u);
  EXPECT_EQ(colours[1], 0x008282u);  // DAC 0, 32, 32
  EXPECT_EQ(colours[7], 0x00CACAu);  // DAC 0, 50, 50
  for (int v = 8; v < 16; ++v) EXPECT_EQ(colours[v], 0xFFFFFFu);
  Pixels pixels = landscape();
  for (auto& v : pixels)
    if (v > 8) v = 8;
  std::vector<std::uint8_t> rgb;
  for (const auto v : pixels) {
    const auto c = assets::rgb_of(colours[v]);
    rgb.insert(rgb.end(), c.begin(), c.end());
  }
  TempDir dir;
  const std::string path = dir.str() + "/in.png";
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = assets::picture_width;
  image.height = assets::picture_height;
  image.format = PNG_FORMAT_RGB;
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr));
  // when read, it gives the pixel values back.
  EXPECT_EQ(assets::pixels_from_png(assets::read_png(path), colours, path), pixels);
  // A colour outside the palette is named with its pixel.
  rgb[3 * (2 * assets::picture_width + 7) + 1] = 1;
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr));
  try {
    assets::pixels_from_png(assets::read_png(path), colours, "in.png");
    FAIL();
  } catch (const assets::InputError& e) {
    EXPECT_NE(std::string(e.what()).find("in.png: pixel (7, 2) has colour #"), std::string::npos)
        << e.what();
  }
}

TEST(PictureEncoder, EncodeThenDecodeThroughTheToolGivesThePaletteImageBack) {
  TempDir dir;
  const Pixels pixels = landscape();
  assets::write_indexed_png(dir.str() + "/in.png", assets::picture_width, assets::picture_height,
                            pixels, std::vector<assets::Rgb>(16, assets::Rgb{1, 2, 3}));
  const std::string tool = QUIMBEL_BINARY_DIR "/bin/quimbel-assets";
  const std::string cd = "cd '" + dir.str() + "' && '" + tool + "' ";
  ASSERT_EQ(std::system((cd + "picture encode in.png out.PCM 2>/dev/null").c_str()), 0);
  ASSERT_EQ(std::system((cd + "picture decode out.PCM back.png").c_str()), 0);
  const auto back = assets::read_png(dir.str() + "/back.png");
  ASSERT_TRUE(back.indexed);
  EXPECT_EQ(back.pixels, pixels);
  EXPECT_EQ(back.palette[9], (assets::Rgb{255, 255, 255}));
}

}  // namespace
}  // namespace quimbel::test
