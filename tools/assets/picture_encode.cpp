#include "tools/assets/picture_encode.h"

#include <algorithm>
#include <cstdio>

#include "tools/assets/asset_io.h"
#include "tools/assets/picture_coder.h"
#include "tools/assets/picture_quality.h"

namespace quimbel::assets {
namespace {

constexpr int band_count = picture_width / band_width_pixels;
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
                   const FitSettings& settings) {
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
    for (int b = 0; b < band_count; ++b)
      if (weigh[b]) weights[b] *= evenness_weight_step;
    FitResult again = fit_costs(weighted(costs, weights), picture_read_size, settings);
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
  const PixelCosts costs = pixel_costs(source, colours, settings.dither);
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
      result = even_out(std::move(result), costs, lightness_of(source), colours, out.nearest, fit);
    out.coded = std::move(result.picture);
  }
  out.picture = std::move(source);
  return out;
}

}  // namespace quimbel::assets
