// The picture coder and the fit to the loader's budget, against the demo's own loader on the
// emulated PC.
#include "tools/assets/picture_asset.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "test_support.h"
#include "tools/assets/picture_coder.h"
#include "tools/assets/picture_colour.h"
#include "tools/assets/picture_fit.h"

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

// A 640x100 picture in the nine colours: sky bands, hills, a white moon and a dotted line,
// large areas as the format wants.
assets::ColourPicture landscape() {
  assets::ColourPicture p(static_cast<std::size_t>(assets::picture_width) * assets::picture_height);
  for (int y = 0; y < assets::picture_height; ++y)
    for (int x = 0; x < assets::picture_width; ++x) {
      std::uint8_t c = static_cast<std::uint8_t>(1 + y / 15);
      if (y > 60 + (x / 40) % 5 * 4) c = 0;
      if ((x - 500) * (x - 500) + (y - 20) * (y - 20) * 4 < 400) c = assets::white_colour;
      if (y == 50 && x % 3 == 0) c = assets::white_colour;
      p[static_cast<std::size_t>(y) * assets::picture_width + x] = c;
    }
  return p;
}

// The landscape under noise: each pixel a random colour with the given chance, so the exact
// picture is far too large for the loader (its last 24 pixels left as they are, black, so
// that the loader could end each plane).
assets::ColourPicture noisy(std::uint32_t seed, int percent) {
  assets::ColourPicture p = landscape();
  std::mt19937 random(seed);
  for (auto c = p.begin(); c != p.end() - 24; ++c)
    if (static_cast<int>(random() % 100) < percent)
      *c = static_cast<std::uint8_t>(random() % assets::shown_colour_count);
  return p;
}

const assets::ShownColours& shown() {
  static const assets::ShownColours colours =
      assets::shown_colours(assets::load_with_demo({}).colours);
  return colours;
}

TEST(PictureEncoder, PlaneWhoseLastByteNoTokenMayWriteCannotBeCodedExactly) {
  std::vector<std::uint8_t> d(8000, 0);
  d[7998] = 1, d[7999] = 2;
  EXPECT_FALSE(encode_plane(d).has_value());
  // Shade 1 in the last pixel: plane 0 ends 00 00 01h.
  assets::ColourPicture picture(64000, 0);
  picture[63999] = 1;
  const auto exact = assets::code_exactly(picture);
  EXPECT_EQ(exact.impossible_plane, 0);
  EXPECT_NE(assets::exact_shortfall(exact, 3000).find("plane 0 cannot be coded exactly"),
            std::string::npos);
}

TEST(PictureEncoder, ExactPictureTooBigForTheReadSaysWhatItNeeds) {
  const auto exact = assets::code_exactly(noisy(5, 30));
  const std::string why = assets::exact_shortfall(exact, 3000);
  EXPECT_NE(why.find("the exact picture needs " +
                     assets::grouped(static_cast<long long>(exact.picture.file.size()))),
            std::string::npos)
      << why;
  EXPECT_NE(why.find("the loader reads 3,000"), std::string::npos) << why;
}

TEST(PictureEncoder, DemosLoaderShowsTheExactPictureAndWhiteLeavesPlanes0To2Free) {
  const assets::ColourPicture picture = landscape();
  const auto exact = assets::code_exactly(picture);
  ASSERT_TRUE(assets::exact_shortfall(exact, 3000).empty());
  const auto loaded = assets::load_with_demo(exact.picture.file);
  EXPECT_EQ(loaded.planes, exact.picture.planes);
  EXPECT_EQ(assets::colours_of(loaded.planes), picture);
  // White drawn as value 15 (planes 0-2 set under it) codes larger than the free choice.
  Pixels fifteen(picture.begin(), picture.end());
  for (auto& v : fifteen)
    if (v == assets::white_colour) v = 15;
  const Planes fixed = assets::planes_from_pixels(fifteen);
  std::size_t fixed_size = 0;
  for (const auto& plane : fixed) fixed_size += encode_plane(plane)->size();
  EXPECT_LT(exact.picture.file.size(), fixed_size);
}

TEST(PictureCoder, MixedRunByteGivesWayToAPlainOneWhenCharged) {
  // Given a plane of 240 bytes whose bits 0 and 4 are each worth 1 set and whose other six
  // cost 1 set: bit by bit the best byte is 88h (-2 a byte), 00h costs nothing, FFh +4, and
  // a file byte (lambda 4) more than a pair of 88h and 08h gains over 00h,
  constexpr std::size_t size = 240;
  std::vector<std::int32_t> price(size * 8, 1);
  for (std::size_t k = 0; k < size; ++k) price[k * 8] = price[k * 8 + 4] = -1;
  struct Case {
    double mixed;  // charged for each byte of a mixed run
    std::uint8_t byte;
  };
  // a mixed run pays up to a charge of 2 a byte, and gives way to 00h beyond it.
  for (const Case c : {Case{0, 0x88}, Case{1.5, 0x88}, Case{2.5, 0x00}, Case{8, 0x00}}) {
    SCOPED_TRACE(c.mixed);
    const auto code = assets::code_plane(price, 4, c.mixed);
    EXPECT_EQ(code.bytes, std::vector<std::uint8_t>(size, c.byte));
    EXPECT_EQ(code.price, c.byte == 0x88 ? -2 * static_cast<std::int64_t>(size) : 0);
    const Replay r = replay(code.stream, size);
    EXPECT_TRUE(r.rules_kept);
    EXPECT_EQ(std::vector<std::uint8_t>(r.written.begin(), r.written.begin() + size - 2),
              std::vector<std::uint8_t>(code.bytes.begin(), code.bytes.end() - 2));
  }
}

TEST(PictureFit, AtTheSmallestLambdaEachStartIsTheExactPicture) {
  const assets::ColourPicture picture = noisy(6, 10);
  const auto exact = assets::code_exactly(picture);
  ASSERT_GT(exact.picture.file.size(), 3000u);
  const auto errors = assets::error_table(shown());
  for (const auto start : {assets::FitStart::layered, assets::FitStart::target}) {
    const auto fit = assets::fit_at(picture, errors, 1.0 / 1024, start, 1);
    EXPECT_EQ(fit.error, 0);
    EXPECT_EQ(fit.picture.file.size(), exact.picture.file.size());
  }
}

TEST(PictureFit, PictureThatFitsIsCodedExactly) {
  const assets::ColourPicture picture = landscape();
  const auto fit = assets::fit_picture(picture, assets::error_table(shown()), 3000);
  EXPECT_TRUE(fit.exact);
  EXPECT_EQ(fit.error, 0);
  EXPECT_EQ(fit.picture.file, assets::code_exactly(picture).picture.file);
}

TEST(PictureFit, TooLargePictureMeetsItsBudgetAndTheLoaderShowsIt) {
  const assets::ColourPicture picture = noisy(7, 20);
  const auto errors = assets::error_table(shown());
  constexpr std::size_t budget = 2000;
  const auto fit = assets::fit_picture(picture, errors, budget);
  EXPECT_FALSE(fit.exact);
  EXPECT_LE(fit.picture.file.size(), budget);
  EXPECT_GE(fit.picture.file.size(), budget * 98 / 100);  // and uses it
  const auto loaded = assets::load_with_demo(fit.picture.file);
  EXPECT_EQ(loaded.planes, fit.picture.planes);
  EXPECT_EQ(assets::picture_error(picture, assets::colours_of(loaded.planes), errors), fit.error);
}

TEST(PictureFit, PlaneEndTheLoaderCannotWriteIsSettledThereAtTheLeastError) {
  // Black, but for two white pixels at the very end: plane 3 ends 00 00 03h, and only a run
  // may write its last byte.
  assets::ColourPicture picture(64000, 0);
  picture[63998] = picture[63999] = assets::white_colour;
  const auto errors = assets::error_table(shown());
  const auto fit = assets::fit_picture(picture, errors, 3000);
  const auto on_screen = assets::colours_of(assets::load_with_demo(fit.picture.file).planes);
  // Only the last three bytes' pixels change, and at no more error than dropping the two
  // white pixels (the search finds less: six pixels of the darkest cyan).
  for (std::size_t i = 0; i < picture.size() - 24; ++i) ASSERT_EQ(on_screen[i], 0) << i;
  EXPECT_GT(fit.error, 0);
  EXPECT_LE(fit.error, 2 * errors[assets::white_colour][0]);
  EXPECT_EQ(assets::picture_error(picture, on_screen, errors), fit.error);
}

}  // namespace
}  // namespace quimbel::test
