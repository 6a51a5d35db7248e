// The demo's nine colours as the encoder sees them, in CIELAB: the tone spread of a dark or
// pale source, what each pixel costs in each colour (the fit minimises their sum), mapping a
// source to them (nearest colour or ordered dither), and how far a shown picture is from its
// target.
//
// The nine colours are black, white and a ramp of one hue (cyan), so no source hue but cyan
// can be shown: with plain ΔE76 every orange, skin or grey midtone is nearer to black or
// white than to a cyan of its own lightness, and a photograph turns into a black-and-white
// poster. Lightness carries the picture: the fit prices it alone, and the mapping (the exact
// picture's target, the dither) works in CIELAB with a* and b* weighted by a quarter against
// L*, colour as the tie-breaker.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/assets/picture_asset.h"
#include "tools/assets/picture_fit.h"
#include "tools/assets/picture_source.h"

namespace quimbel::assets {

enum class PictureDither { none, ordered };
enum class PictureTone { automatic, none };

inline constexpr double colour_weight = 0.25;  // of a* and b*, against L*

using Point = std::array<double, 3>;

struct ShownColours {
  std::array<Rgb, shown_colour_count> rgb{};      // 0-7, then white
  std::array<Point, shown_colour_count> lab{};    // L*, a*, b*
  std::array<Point, shown_colour_count> space{};  // L*, a* and b* weighted: the encoder's
};

inline Point encoder_point(const float* lab) {
  return {lab[0], colour_weight * lab[1], colour_weight * lab[2]};
}

// From the colours of the sixteen pixel values after the demo's screen set-up: values 0-7,
// and the one colour values 8-15 show.
ShownColours shown_colours(const Colours& demo);

// The squared distance in the encoder's space, in 1/16 units (so the fit's sums stay in
// whole numbers).
ErrorTable error_table(const ShownColours& colours);
inline constexpr double error_units_per_distance_squared = 16.0;

// The target: each pixel of `source` as one of the nine colours.
ColourPicture map_colours(const SourcePicture& source, const ShownColours& colours,
                          PictureDither dither);

// What each pixel costs in each colour: the squared difference of its L* from the colour's,
// less that of its nearest colour, in the error table's units. Lightness alone: the colours
// are one hue, so a cyan of the pixel's own lightness shows it better than black or white,
// whatever its hue. Dithered, the costs are those of the dithered target instead (in the
// encoder's space), so that the fit keeps its pattern where the budget allows.
PixelCosts pixel_costs(const SourcePicture& source, const ShownColours& colours,
                       PictureDither dither);

// A dark picture (half of it darker than the darkest cyan) or a pale one (half of it lighter
// than the lightest cyan) has its L* spread from its 1st-99th percentiles over the
// nine colours' levels, equal steps of its lightness to equal steps from one colour to the
// next (at most most_tone_gain times steeper than L* itself), so that its structure shows
// instead of black, one cyan or white: the colours' levels are far from even (black, then
// seven cyans close together, then white). Any other picture is left as it is; a* and b* are
// kept.
inline constexpr double most_tone_gain = 8;
struct ToneSpread {
  bool spread = false;
  double low = 0;  // the percentiles that became the range's ends
  double high = 0;
  double gain = 1;
};
ToneSpread spread_tone(SourcePicture& source, const ShownColours& colours);

// The shown picture against its target: PSNR in the encoder's space (the mean squared
// distance against the L* range, 100), the mean ΔE76 (plain CIELAB), and the share of pixels
// whose colour differs.
struct Agreement {
  double psnr_db = 0;  // infinite when they are equal
  double mean_delta_e = 0;
  double changed = 0;  // 0-1
};
Agreement agreement(const ColourPicture& target, const ColourPicture& shown,
                    const ShownColours& colours);

// What the demo shows, as a PNG at the screen's shape: each pixel 5 wide and 6 tall, so the
// 640x100 picture is 3200x600 and looks on a square-pixel display as on the 4:3 monitor.
inline constexpr int preview_pixel_width = 5;
inline constexpr int preview_pixel_height = 6;
std::vector<std::uint8_t> preview_png(const ColourPicture& shown, const ShownColours& colours);

// "#RRGGBB".
std::string hex_of(const Rgb& colour);

}  // namespace quimbel::assets
