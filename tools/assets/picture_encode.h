// The picture encoder from a resampled source to a picture file: the tone spread, the nine
// colours, and the exact picture when it fits the loader's 3,000 bytes, else the fit of the
// least error against the picture itself; either kept about as even across the width.
#pragma once

#include <functional>
#include <string>

#include "tools/assets/picture_colour.h"
#include "tools/assets/picture_fit.h"

namespace quimbel::assets {

struct EncodeSettings {
  PictureTone tone = PictureTone::automatic;
  PictureDither dither = PictureDither::none;
  bool exact_only = false;  // refuse, naming why, when the exact picture does not fit
  bool even_out = true;     // the two evenness steps below
  FitSettings fit;
};

// Evenness across the width (picture_quality.h) of at least evenness_goal, in two steps.
// Where the nine colours themselves flatten or overdo a band (tone auto only), the
// lightness's departures from the local mean are raised or lowered band by band before the
// fit; where the fit starves a band, or overdoes one, their costs are multiplied by
// evenness_weight_step and the picture fitted again, up to evenness_rounds times.
inline constexpr double evenness_goal = 0.4;
inline constexpr int evenness_weight_step = 4;
inline constexpr int evenness_rounds = 4;

struct EncodedPicture {
  SourcePicture picture;  // the source after the tone spread, the result's measure
  ToneSpread tone;
  ColourPicture nearest;  // the nearest colours of the fit's aim (dithered, its target)
  std::string shortfall;  // why the exact picture did not fit; empty when it did
  CodedPicture coded;
};

// InputError naming `name` when exact_only and the exact picture does not fit.
EncodedPicture encode_picture(SourcePicture source, const ShownColours& colours,
                              const EncodeSettings& settings, const std::string& name,
                              const std::function<void(const std::string&)>& note = {});

}  // namespace quimbel::assets
