// The measures of a shown picture against the picture itself, on pictures whose figures are
// known by hand.
#include "tools/assets/picture_quality.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace quimbel::test {
namespace {

using assets::ColourPicture;
using assets::Lightness;

constexpr int width = 640;
constexpr int height = 100;

TEST(PictureQuality, LightnessPsnrOfKnownDifferences) {
  const Lightness picture(width * height, 50.0f);
  // Every pixel 10 off: a mean squared error of 100 against a range of 100, so 20 dB;
  EXPECT_NEAR(assets::lightness_psnr_db(picture, Lightness(width * height, 60.0f)), 20.0, 1e-9);
  // one pixel in 64,000 off by 100: 10 log10(64,000) dB;
  Lightness one = picture;
  one[123] = 150.0f;
  EXPECT_NEAR(assets::lightness_psnr_db(picture, one), 10 * std::log10(64000.0), 1e-6);
  // and the same picture is infinitely close.
  EXPECT_TRUE(std::isinf(assets::lightness_psnr_db(picture, picture)));
}

TEST(PictureQuality, BlurIsAGaussianOfOnePixel) {
  // A single pixel of 100 on 0, away from the edges, spreads as exp(-d^2 / 2) in each
  // direction, the kernel cut at three pixels and summing to one:
  // 1 + 2 (e^-1/2 + e^-2 + e^-9/2) = 2.5059490.
  Lightness dot(width * height, 0.0f);
  dot[50 * width + 300] = 100.0f;
  const Lightness b = assets::blurred(dot);
  const double centre = 1 / 2.5059490;
  EXPECT_NEAR(b[50 * width + 300], 100 * centre * centre, 1e-3);
  EXPECT_NEAR(b[50 * width + 301], 100 * centre * centre * std::exp(-0.5), 1e-3);
  EXPECT_NEAR(b[52 * width + 300], 100 * centre * centre * std::exp(-2.0), 1e-3);
  EXPECT_EQ(b[50 * width + 304], 0.0f);
  // A flat picture stays flat, to its edges.
  for (const float v : assets::blurred(Lightness(width * height, 37.0f)))
    ASSERT_NEAR(v, 37.0f, 1e-4);
}

TEST(PictureQuality, DottedRowHasMoreThanTwiceTheNearestChangesAndTwenty) {
  // Given the nearest colours of each row changing twice (0 to 3 to 0),
  ColourPicture nearest(width * height, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 200; x < 400; ++x) nearest[y * width + x] = 3;
  // and a shown picture whose row y alternates 0 and 3 over its first 21 + y pixels,
  ColourPicture shown(width * height, 0);
  for (int y = 0; y < 30; ++y)
    for (int x = 1; x <= 20 + y; x += 2) shown[y * width + x] = 3;
  for (const int y : {0, 4, 5, 29}) EXPECT_EQ(assets::colour_changes(shown, y), 2 * ((21 + y) / 2));
  // the rows with more than 2 x 2 + 20 changes are dotted: from 25 changes (row 5) on.
  std::vector<int> expected;
  for (int y = 5; y < 30; ++y) expected.push_back(y);
  EXPECT_EQ(assets::dotted_rows(shown, nearest), expected);
  EXPECT_TRUE(assets::dotted_rows(nearest, nearest).empty());
}

TEST(PictureQuality, BandDetailIsTheKeptDeviationBandByBand) {
  // Given vertical stripes of L* 40 and 60 (deviation 10) everywhere but the last band, flat,
  Lightness picture(width * height, 50.0f);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < 560; ++x) picture[y * width + x] = x % 4 < 2 ? 40.0f : 60.0f;
  // and a result keeping them whole in bands 0-2, at half their contrast in 3-5, and none in 6,
  Lightness shown(width * height, 50.0f);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < 480; ++x)
      shown[y * width + x] = x < 240 ? picture[y * width + x] : x % 4 < 2 ? 45.0f : 55.0f;
  const assets::BandDetail d = assets::band_detail(picture, shown);
  const std::vector<double> kept = {1, 1, 1, 0.5, 0.5, 0.5, 0, -1};
  ASSERT_EQ(d.kept.size(), kept.size());
  for (std::size_t b = 0; b < kept.size(); ++b) EXPECT_NEAR(d.kept[b], kept[b], 1e-6) << b;
  EXPECT_NEAR(d.evenness, 0.0, 1e-9);
  // Without band 6's loss, the least kept is half the most.
  for (int y = 0; y < height; ++y)
    for (int x = 480; x < 560; ++x) shown[y * width + x] = x % 4 < 2 ? 45.0f : 55.0f;
  EXPECT_NEAR(assets::band_detail(picture, shown).evenness, 0.5, 1e-6);
  // A flat picture has no two bands to compare: even.
  EXPECT_EQ(assets::band_detail(Lightness(width * height, 50.0f), shown).evenness, 1.0);
}

}  // namespace
}  // namespace quimbel::test
