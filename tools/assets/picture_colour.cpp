#include "tools/assets/picture_colour.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "host/outputs/png.h"
#include "tools/assets/picture_coder.h"

namespace quimbel::assets {
namespace {

constexpr std::size_t pixel_count = static_cast<std::size_t>(picture_width) * picture_height;

double distance_squared(const Point& a, const Point& b) {
  double d = 0;
  for (int k = 0; k < 3; ++k) d += (a[k] - b[k]) * (a[k] - b[k]);
  return d;
}

std::uint8_t nearest(const Point& pixel, const ShownColours& colours) {
  std::uint8_t best = 0;
  double least = std::numeric_limits<double>::infinity();
  for (int c = 0; c < shown_colour_count; ++c) {
    const double d = distance_squared(pixel, colours.space[c]);
    // The strict comparison gives a tie to the lower colour number, so equal distances always
    // resolve the same way.
    if (d < least) {
      least = d;
      best = static_cast<std::uint8_t>(c);
    }
  }
  return best;
}

// The 8x8 ordered-dither matrix. It repeats every 8 pixels along a row, one plane byte, so a
// dithered area of one shade is the same byte all along it and still codes as runs.
double threshold(int x, int y) {
  static constexpr int bayer[8][8] = {
      {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
      {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
      {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
      {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
  // The half step keeps thresholds between 0.5/64 and 63.5/64, so a share of 0 never shows the
  // partner and a share of 1 always would.
  return (bayer[y & 7][x & 7] + 0.5) / 64.0;
}

// Between the nearest colour and the one that, mixed with it, comes closest to the pixel:
// the partner is shown where the pixel's share of it passes the matrix's threshold.
std::uint8_t ordered(const Point& pixel, const ShownColours& colours, int x, int y) {
  const std::uint8_t near = nearest(pixel, colours);
  const auto& a = colours.space[near];
  std::uint8_t partner = near;
  double share = 0;
  double least = std::numeric_limits<double>::infinity();
  for (int c = 0; c < shown_colour_count; ++c) {
    if (c == near) continue;
    const auto& b = colours.space[c];
    double along = 0;
    double length = 0;
    for (int k = 0; k < 3; ++k) {
      along += (pixel[k] - a[k]) * (b[k] - a[k]);
      length += (b[k] - a[k]) * (b[k] - a[k]);
    }
    // A zero length means two entries share one point and would divide by zero. With along at or
    // below zero, mixing in this colour only moves away from the pixel. If every colour is
    // skipped, the share stays 0 and the nearest colour is shown.
    if (length <= 0 || along <= 0) continue;
    // The projection of the pixel onto the line from a to b, as a fraction of its length. As a is
    // the nearest colour, this is at most about one half.
    const double t = std::min(along / length, 1.0);
    Point mix{};
    for (int k = 0; k < 3; ++k) mix[k] = a[k] + t * (b[k] - a[k]);
    const double d = distance_squared(pixel, mix);
    if (d < least) {
      least = d;
      partner = static_cast<std::uint8_t>(c);
      share = t;
    }
  }
  // A share of 0.25 passes the entries 0 to 15 of the matrix, so 16 of every 64 pixels show the
  // partner.
  return share > threshold(x, y) ? partner : near;
}

}  // namespace

ShownColours shown_colours(const Colours& demo) {
  ShownColours shown;
  for (int c = 0; c < shown_colour_count; ++c) shown.rgb[c] = rgb_of(demo[c]);
  // A flat list, three floats a colour: colour c starts at 3 * c.
  const std::vector<float> lab = lab_of_srgb(shown.rgb);
  for (int c = 0; c < shown_colour_count; ++c) {
    for (int k = 0; k < 3; ++k) shown.lab[c][k] = lab[static_cast<std::size_t>(3 * c + k)];
    shown.space[c] = encoder_point(&lab[static_cast<std::size_t>(3 * c)]);
  }
  return shown;
}

// Rows are the target colour and columns the shown one, with zeros on the diagonal. Two colours 10
// apart in L* alone give 100 x 16 = 1600.
ErrorTable error_table(const ShownColours& colours) {
  // (The largest, black against white, is 100^2 x 16: well inside the coder's range.)
  ErrorTable table{};
  for (int t = 0; t < shown_colour_count; ++t)
    for (int c = 0; c < shown_colour_count; ++c)
      table[t][c] = static_cast<std::int32_t>(
          std::min<double>(std::lround(distance_squared(colours.space[t], colours.space[c]) *
                                       error_units_per_distance_squared),
                           largest_bit_price));
  return table;
}

ColourPicture map_colours(const SourcePicture& source, const ShownColours& colours,
                          PictureDither dither) {
  ColourPicture target(pixel_count);
  for (std::size_t i = 0; i < pixel_count; ++i) {
    const Point pixel = encoder_point(&source.lab[3 * i]);
    const int x = static_cast<int>(i % picture_width);
    const int y = static_cast<int>(i / picture_width);
    target[i] =
        dither == PictureDither::ordered ? ordered(pixel, colours, x, y) : nearest(pixel, colours);
  }
  return target;
}

PixelCosts pixel_costs(const SourcePicture& source, const ShownColours& colours,
                       PictureDither dither) {
  if (dither != PictureDither::none)
    return costs_of(map_colours(source, colours, dither), error_table(colours));
  PixelCosts costs(pixel_count);
  for (std::size_t i = 0; i < pixel_count; ++i) {
    const double l = source.lab[3 * i];
    double d[shown_colour_count];
    for (int c = 0; c < shown_colour_count; ++c)
      d[c] = (l - colours.lab[c][0]) * (l - colours.lab[c][0]);
    const double least = *std::min_element(std::begin(d), std::end(d));
    for (int c = 0; c < shown_colour_count; ++c)
      costs[i][c] = static_cast<std::int32_t>(std::min<double>(
          std::lround((d[c] - least) * error_units_per_distance_squared), largest_bit_price));
  }
  return costs;
}

ToneSpread spread_tone(SourcePicture& source, const ShownColours& colours) {
  std::vector<float> l(pixel_count);
  for (std::size_t i = 0; i < pixel_count; ++i) l[i] = source.lab[3 * i];
  const auto percentile = [&](double share) {
    const auto at = l.begin() + static_cast<std::ptrdiff_t>(share * (pixel_count - 1));
    std::nth_element(l.begin(), at, l.end());
    return static_cast<double>(*at);
  };
  ToneSpread tone;
  tone.low = percentile(0.01);
  tone.high = percentile(0.99);
  const double median = percentile(0.5);
  std::array<double, shown_colour_count> levels{};
  for (int c = 0; c < shown_colour_count; ++c) levels[c] = colours.lab[c][0];
  std::sort(levels.begin(), levels.end());
  // Dark: half the picture below the darkest cyan; pale: half above the lightest.
  const bool dark = median < levels[1];
  const bool pale = median > levels[shown_colour_count - 2];
  if (!(dark || pale) || tone.high <= tone.low) return tone;
  tone.spread = true;
  const double range = levels.back() - levels.front();
  tone.gain = std::min(most_tone_gain, range / (tone.high - tone.low));
  // Equal steps of the picture's lightness become equal steps along the colours' levels, from
  // the darkest to the lightest; a capped gain stays centred on the picture's middle.
  const double middle = (tone.low + tone.high) / 2;
  constexpr int steps = shown_colour_count - 1;
  for (std::size_t i = 0; i < pixel_count; ++i) {
    float& v = source.lab[3 * i];
    const double along = std::clamp(0.5 + (v - middle) * tone.gain / range, 0.0, 1.0) * steps;
    const int below = std::min(static_cast<int>(along), steps - 1);
    const double part = along - below;
    v = static_cast<float>(levels[below] + part * (levels[below + 1] - levels[below]));
  }
  return tone;
}

// Both pictures must have the same size, as `shown` is indexed by the positions of `target`. Equal
// pixels add nothing to the sums but still count in the averages.
Agreement agreement(const ColourPicture& target, const ColourPicture& shown,
                    const ShownColours& colours) {
  double squared = 0;
  double sum = 0;
  std::size_t changed = 0;
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == shown[i]) continue;
    squared += distance_squared(colours.space[target[i]], colours.space[shown[i]]);
    sum += std::sqrt(distance_squared(colours.lab[target[i]], colours.lab[shown[i]]));
    ++changed;
  }
  const double n = static_cast<double>(target.size());
  Agreement a;
  // A mean squared distance of 100 gives 10 x log10(10000 / 100) = 20 dB. Without any error the
  // division would be by zero, hence the infinity.
  a.psnr_db = squared > 0 ? 10.0 * std::log10(100.0 * 100.0 / (squared / n))
                          : std::numeric_limits<double>::infinity();
  a.mean_delta_e = sum / n;
  a.changed = static_cast<double>(changed) / n;
  return a;
}

std::vector<std::uint8_t> preview_png(const ColourPicture& shown, const ShownColours& colours) {
  constexpr int width = picture_width * preview_pixel_width;
  constexpr int height = picture_height * preview_pixel_height;
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      indices[static_cast<std::size_t>(y) * width + x] =
          shown[static_cast<std::size_t>(y / preview_pixel_height) * picture_width +
                x / preview_pixel_width];
  PngPixels image;
  image.width = width;
  image.height = height;
  image.pixels = indices;
  image.palette = colours.rgb;
  image.index_bits = 4;
  std::vector<std::uint8_t> png;
  std::string reason;
  if (!encode_png(image, png, reason)) throw InputError("the preview: " + reason);
  return png;
}

std::string hex_of(const Rgb& colour) {
  // Seven characters and the terminating zero.
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", colour[0], colour[1], colour[2]);
  return text;
}

}  // namespace quimbel::assets
