#include "tools/assets/picture_encode.h"

#include <cstdio>

#include "tools/assets/asset_io.h"

namespace quimbel::assets {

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
    out.coded = fit_costs(costs, picture_read_size, fit).picture;
  }
  out.picture = std::move(source);
  return out;
}

}  // namespace quimbel::assets
