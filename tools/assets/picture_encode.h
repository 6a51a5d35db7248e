// The picture encoder from a resampled source to a picture file: the tone spread, the nine
// colours, and the exact picture when it fits the loader's 3,000 bytes, else the fit of the
// least error against the picture itself.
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
  bool even_out = true;     // weight up the bands of the width a fit starves (see below)
  FitSettings fit;
};

// A fit whose evenness across the width (picture_quality.h) is below evenness_goal has the
// costs of the bands it starves multiplied by evenness_weight_step, up to evenness_rounds
// times, and goes on from where it was.
inline constexpr double evenness_goal = 0.45;
inline constexpr int evenness_weight_step = 2;
inline constexpr int evenness_rounds = 4;

struct EncodedPicture {
  SourcePicture picture;  // the source after the tone spread: what the fit aimed at
  ToneSpread tone;
  ColourPicture nearest;  // each pixel's nearest colour (dithered, the dithered target)
  std::string shortfall;  // why the exact picture did not fit; empty when it did
  CodedPicture coded;
};

// InputError naming `name` when exact_only and the exact picture does not fit.
EncodedPicture encode_picture(SourcePicture source, const ShownColours& colours,
                              const EncodeSettings& settings, const std::string& name,
                              const std::function<void(const std::string&)>& note = {});

}  // namespace quimbel::assets
