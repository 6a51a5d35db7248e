#include "tools/assets/picture_encode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "tools/assets/asset_io.h"
#include "tools/assets/picture_coder.h"
#include "tools/assets/picture_quality.h"

namespace quimbel::assets {
namespace {

constexpr int band_count = picture_width / band_width_pixels;
using Note = std::function<void(const std::string&)>;
constexpr int local_mean_rows = 21;
constexpr int contrast_steps = 12;
constexpr int ramp_pixels = 16;
constexpr double contrast_step = 1.2;
constexpr double most_contrast = 4;  // the most a band's departures are raised, or lowered
// A band within this share of what the nearest colours keep there has all it can get.
constexpr double reachable_share = 0.9;

// Each pixel's costs times the weight of its band of the width.
PixelCosts weighted(const PixelCosts& costs, const std::array<int, band_count>& weights) {
  PixelCosts out = costs;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int w = weights[(i % picture_width) / band_width_pixels];
    for (auto& c : out[i]) c = std::min(c * w, largest_bit_price);
  }
  return out;
}

// The mean lightness around each pixel: a box of band_width_pixels by local_mean_rows.
Lightness local_mean(const Lightness& l) {
  constexpr int reach_x = band_width_pixels / 2;
  constexpr int reach_y = local_mean_rows / 2;
  const auto box = [](const Lightness& in, int reach, bool along_rows) {
    Lightness out(in.size());
    const int length = along_rows ? picture_width : picture_height;
    const int lines = along_rows ? picture_height : picture_width;
    for (int line = 0; line < lines; ++line) {
      const auto at = [&](int k) {
        const int c = std::clamp(k, 0, length - 1);
        return static_cast<std::size_t>(along_rows ? line * picture_width + c
                                                   : c * picture_width + line);
      };
      double sum = 0;
      for (int k = -reach; k <= reach; ++k) sum += in[at(k)];
      for (int k = 0; k < length; ++k) {
        out[at(k)] = static_cast<float>(sum / (2 * reach + 1));
        sum += in[at(k + reach + 1)] - in[at(k - reach)];
      }
    }
    return out;
  };
  return box(box(l, reach_x, true), reach_y, false);
}

// Each column's contrast gain, from the bands' gains at their centres, in a straight line
// between them, so that no seam shows where one band's gain meets the next.
double gain_at(const std::array<double, band_count>& gains, int x) {
  const double along = (x + 0.5) / band_width_pixels - 0.5;
  const int below = std::clamp(static_cast<int>(std::floor(along)), 0, band_count - 1);
  const int above = std::min(below + 1, band_count - 1);
  const double part = std::clamp(along - below, 0.0, 1.0);
  return gains[below] + part * (gains[above] - gains[below]);
}

// A stretch of a row that only rises, or only falls, for at least ramp_pixels (a gradient)
// keeps doing so in `after`: the bands' gains differ, and across a kink in a gradient (where
// the tone spread meets a colour's level) the larger one would turn it back on itself.
void keep_gradients(const Lightness& before, SourcePicture& after) {
  for (int y = 0; y < picture_height; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * picture_width;
    for (int sign : {1, -1}) {
      int start = 0;
      for (int x = 1; x <= picture_width; ++x) {
        if (x < picture_width && sign * (before[row + x] - before[row + x - 1]) >= 0) continue;
        if (x - start >= ramp_pixels)
          for (int k = start + 1; k < x; ++k) {
            float& v = after.lab[3 * (row + k)];
            const float last = after.lab[3 * (row + k - 1)];
            v = sign > 0 ? std::max(v, last) : std::min(v, last);
          }
        start = x;
      }
    }
  }
}

// The nine colours can flatten a band of the width whose detail lies between two of their
// levels (the seven cyans are 4 L* apart, but black and white 49 and 26 from the nearest
// cyan), or overdo one whose detail crosses such a gap; no fit brings evenness back then.
// Such a picture has its lightness's departures from the local mean raised in the bands the
// colours flatten and lowered in the band they overdo, a step at a time, until the nearest
// colours keep an even share; a* and b* are kept. Returns the picture the fit is to aim at.
SourcePicture even_contrast(const SourcePicture& source, const ShownColours& colours) {
  const Lightness aim = lightness_of(source);
  const Lightness mean = local_mean(aim);
  std::array<double, band_count> gains;
  gains.fill(1);
  SourcePicture out = source;
  for (int step = 0; step < contrast_steps; ++step) {
    const ColourPicture nearest = cheapest_colours(pixel_costs(out, colours, PictureDither::none));
    const BandDetail kept = band_detail(aim, lightness_of(nearest, colours));
    if (kept.evenness >= evenness_goal) break;
    double least = std::numeric_limits<double>::infinity();
    double most = 0;
    for (const double k : kept.kept)
      if (k >= 0) least = std::min(least, k), most = std::max(most, k);
    for (int b = 0; b < band_count; ++b) {
      const double k = kept.kept[b];
      if (k < 0) continue;
      if (k < evenness_goal * most) gains[b] = std::min(gains[b] * contrast_step, most_contrast);
      if (k == most && least < evenness_goal * k)
        gains[b] = std::max(gains[b] / contrast_step, 1 / most_contrast);
    }
    for (std::size_t i = 0; i < aim.size(); ++i) {
      const double g = gain_at(gains, static_cast<int>(i % picture_width));
      out.lab[3 * i] = static_cast<float>(std::clamp(mean[i] + g * (aim[i] - mean[i]), 0.0, 100.0));
    }
    keep_gradients(aim, out);
  }
  return out;
}

// The fit spends its bytes where they buy the most error, which can starve a whole band of
// the width (a picture of even stripes kept at both edges and lost in the middle), or leave
// one band far busier than the picture (errors that add detail). Evenness is the least
// detail kept over the most, so both a starved band and the busiest band, where it keeps
// more than the nearest colours do, have their costs weighted up, and the fit is made again.
// Bands the nine colours themselves flatten are left alone: no bytes bring them back.
std::array<bool, band_count> bands_to_weigh(const BandDetail& kept, const BandDetail& reachable) {
  std::array<bool, band_count> weigh{};
  const auto most = std::max_element(kept.kept.begin(), kept.kept.end());
  for (int b = 0; b < band_count; ++b) {
    const double k = kept.kept[b];
    const double r = reachable.kept[b];
    if (k < 0) continue;
    const bool starved = k < evenness_goal * *most && k < r * reachable_share;
    const bool busiest = b == most - kept.kept.begin() && k * reachable_share > r;
    weigh[b] = starved || busiest;
  }
  return weigh;
}

// Each fit is a search of its own and the evenness does not rise steadily with the weights,
// so the most even fit is kept, unless it has more dotted rows than the first.
FitResult even_out(FitResult fit, const PixelCosts& costs, const Lightness& aim,
                   const ShownColours& colours, const ColourPicture& nearest,
                   const FitSettings& settings, const Note& note) {
  const BandDetail reachable = band_detail(aim, lightness_of(nearest, colours));
  const auto shown = [&](const FitResult& f) { return colours_of(f.picture.planes); };
  const std::size_t dotted = dotted_rows(shown(fit), nearest).size();
  BandDetail kept = band_detail(aim, lightness_of(shown(fit), colours));
  double best = kept.evenness;
  std::array<int, band_count> weights;
  weights.fill(1);
  for (int round = 0; round < evenness_rounds && best < evenness_goal; ++round) {
    const std::array<bool, band_count> weigh = bands_to_weigh(kept, reachable);
    if (std::find(weigh.begin(), weigh.end(), true) == weigh.end()) break;
    std::string bands;
    for (int b = 0; b < band_count; ++b)
      if (weigh[b]) {
        weights[b] *= evenness_weight_step;
        bands += (bands.empty() ? "x" : ", x") + std::to_string(b * band_width_pixels) + "-" +
                 std::to_string((b + 1) * band_width_pixels - 1);
      }
    if (note) {
      char text[80];
      std::snprintf(text, sizeof text, "evenness across the width %.2f (goal %.1f)", kept.evenness,
                    evenness_goal);
      note(std::string(text) + ": fitting again with more weight on " + bands);
    }
    // From the target alone: the bench's pictures even out as well, in a third of the time.
    FitSettings refit = settings;
    refit.starts = {FitStart::target};
    FitResult again = fit_costs(weighted(costs, weights), picture_read_size, refit);
    const ColourPicture again_shown = shown(again);
    kept = band_detail(aim, lightness_of(again_shown, colours));
    if (kept.evenness > best && dotted_rows(again_shown, nearest).size() <= dotted) {
      best = kept.evenness;
      fit = std::move(again);
    }
  }
  return fit;
}

}  // namespace

EncodedPicture encode_picture(SourcePicture source, const ShownColours& colours,
                              const EncodeSettings& settings, const std::string& name,
                              const std::function<void(const std::string&)>& note) {
  EncodedPicture out;
  if (settings.tone == PictureTone::automatic) {
    out.tone = spread_tone(source, colours);
    if (out.tone.spread && note) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "lightness %.0f-%.0f (1st-99th percentile) spread over the colours' range, "
                    "x%.1f",
                    out.tone.low, out.tone.high, out.tone.gain);
      note(text);
    }
  }
  const bool contrast = settings.even_out && settings.tone == PictureTone::automatic;
  const SourcePicture aimed = contrast ? even_contrast(source, colours) : source;
  const PixelCosts costs = pixel_costs(aimed, colours, settings.dither);
  out.nearest = cheapest_colours(costs);
  ExactPicture exact = code_exactly(out.nearest);
  out.shortfall = exact_shortfall(exact, picture_read_size);
  if (out.shortfall.empty()) {
    out.coded = std::move(exact.picture);
  } else {
    if (settings.exact_only) throw InputError(name + ": " + out.shortfall);
    if (note) note(out.shortfall + "; fitting the closest picture that fits");
    FitSettings fit = settings.fit;
    if (settings.dither != PictureDither::none) fit.mixed_run_bytes = 0;
    FitResult result = fit_costs(costs, picture_read_size, fit);
    if (settings.even_out)
      result =
          even_out(std::move(result), costs, lightness_of(source), colours, out.nearest, fit, note);
    out.coded = std::move(result.picture);
  }
  out.picture = std::move(source);
  return out;
}

}  // namespace quimbel::assets
