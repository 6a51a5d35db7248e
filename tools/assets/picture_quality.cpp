#include "tools/assets/picture_quality.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quimbel::assets {
namespace {

constexpr std::size_t pixel_count = static_cast<std::size_t>(picture_width) * picture_height;

std::size_t index_of(int x, int y) {
  return static_cast<std::size_t>(y) * picture_width + x;
}

}  // namespace

Lightness lightness_of(const SourcePicture& source) {
  Lightness l(pixel_count);
  for (std::size_t i = 0; i < pixel_count; ++i) l[i] = source.lab[3 * i];
  return l;
}

Lightness lightness_of(const ColourPicture& shown, const ShownColours& colours) {
  Lightness l(shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i)
    l[i] = static_cast<float>(colours.lab[shown[i]][0]);
  return l;
}

Lightness blurred(const Lightness& lightness) {
  // Three standard deviations each side hold all but 0.3% of the kernel's weight.
  constexpr int reach = 3;
  double kernel[2 * reach + 1];
  double sum = 0;
  for (int k = -reach; k <= reach; ++k) sum += kernel[k + reach] = std::exp(-0.5 * k * k);
  for (double& w : kernel) w /= sum;
  const auto pass = [&](const Lightness& in, bool along_rows) {
    Lightness out(in.size());
    for (int y = 0; y < picture_height; ++y)
      for (int x = 0; x < picture_width; ++x) {
        double v = 0;
        for (int k = -reach; k <= reach; ++k) {
          const int sx = along_rows ? std::clamp(x + k, 0, picture_width - 1) : x;
          const int sy = along_rows ? y : std::clamp(y + k, 0, picture_height - 1);
          v += kernel[k + reach] * in[index_of(sx, sy)];
        }
        out[index_of(x, y)] = static_cast<float>(v);
      }
    return out;
  };
  return pass(pass(lightness, true), false);
}

double lightness_psnr_db(const Lightness& picture, const Lightness& shown) {
  double squared = 0;
  for (std::size_t i = 0; i < picture.size(); ++i) {
    const double d = static_cast<double>(picture[i]) - shown[i];
    squared += d * d;
  }
  if (squared <= 0) return std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(100.0 * 100.0 / (squared / static_cast<double>(picture.size())));
}

int colour_changes(const ColourPicture& picture, int row) {
  int changes = 0;
  for (int x = 1; x < picture_width; ++x)
    changes += picture[index_of(x, row)] != picture[index_of(x - 1, row)];
  return changes;
}

std::vector<int> dotted_rows(const ColourPicture& shown, const ColourPicture& nearest) {
  std::vector<int> rows;
  for (int y = 0; y < picture_height; ++y)
    if (colour_changes(shown, y) > 2 * colour_changes(nearest, y) + dotted_slack_changes)
      rows.push_back(y);
  return rows;
}

BandDetail band_detail(const Lightness& picture, const Lightness& shown) {
  const auto deviation = [](const Lightness& l, int x0) {
    double sum = 0;
    double squares = 0;
    for (int y = 0; y < picture_height; ++y)
      for (int x = x0; x < x0 + band_width_pixels; ++x) {
        sum += l[index_of(x, y)];
        squares += static_cast<double>(l[index_of(x, y)]) * l[index_of(x, y)];
      }
    const double n = static_cast<double>(picture_height) * band_width_pixels;
    return std::sqrt(std::max(0.0, squares / n - (sum / n) * (sum / n)));
  };
  BandDetail detail;
  double least = std::numeric_limits<double>::infinity();
  double most = 0;
  int visible = 0;
  for (int x0 = 0; x0 + band_width_pixels <= picture_width; x0 += band_width_pixels) {
    const double own = deviation(picture, x0);
    if (own < visible_detail_lightness) {
      detail.kept.push_back(-1);
      continue;
    }
    const double kept = deviation(shown, x0) / own;
    detail.kept.push_back(kept);
    least = std::min(least, kept);
    most = std::max(most, kept);
    ++visible;
  }
  if (visible >= 2) detail.evenness = most > 0 ? least / most : 1;
  return detail;
}

}  // namespace quimbel::assets
