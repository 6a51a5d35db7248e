// How close what the demo shows is to the picture it was made from, as a person sees it: the
// picture's lightness (CIELAB L*) against the shown colours', pixel for pixel and after a
// one-pixel Gaussian blur (how a fine or dithered area reads from a normal distance), and two
// artefacts a fit under the byte budget can leave: dotted bands (rows far busier than the
// picture's own nearest colours) and detail kept in some parts of the width and lost in others.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/assets/picture_colour.h"
#include "tools/assets/picture_fit.h"

namespace quimbel::assets {

// L* of each of the 640x100 pixels, row by row.
using Lightness = std::vector<float>;

Lightness lightness_of(const SourcePicture& source);
Lightness lightness_of(const ColourPicture& shown, const ShownColours& colours);

// The same, blurred by a Gaussian of one pixel's standard deviation (edges repeated).
Lightness blurred(const Lightness& lightness);

// PSNR of `shown` against `picture` over the L* range of 100; infinite when equal.
double lightness_psnr_db(const Lightness& picture, const Lightness& shown);

// A row is a dotted band when its colour changes along the row exceed twice those of the same
// row in `nearest` (the picture mapped to its nearest colours without a size limit) plus
// dotted_slack_changes.
inline constexpr int dotted_slack_changes = 20;
int colour_changes(const ColourPicture& picture, int row);
std::vector<int> dotted_rows(const ColourPicture& shown, const ColourPicture& nearest);

// Across the width in bands of band_width_pixels, the detail each keeps: the shown picture's
// L* standard deviation over the picture's, in the bands where the picture has visible detail
// (a standard deviation of at least visible_detail_lightness). Evenness is the least kept over
// the most kept; 1 when fewer than two bands have visible detail.
inline constexpr int band_width_pixels = 80;
inline constexpr double visible_detail_lightness = 3.0;
struct BandDetail {
  std::vector<double> kept;  // one a band; negative where the picture has no visible detail
  double evenness = 1;
};
BandDetail band_detail(const Lightness& picture, const Lightness& shown);

}  // namespace quimbel::assets
