// The default picture: a 640x100 panorama in the demo's colours, the one the path window
// glides over.
//
// Pixel values: 0 black, 1-7 the seven cyan shades (1 darkest), 8-15 all show the plane-3
// colour (white). The picture is decoded plane by plane from a run-length code of at most
// 3,000 bytes for all four planes, so it is built from horizontal bands and long spans; the
// low three bits of a white pixel are free, and are chosen to continue the runs of what lies
// behind it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/assets/picture_asset.h"

namespace quimbel::content {

// The picture file's size (whole memory rows, from half a row into row 155) and pixel values.
using assets::picture_height;
using assets::picture_width;
using assets::plane3_bit;

using Picture = std::array<std::uint8_t, picture_width * picture_height>;

Picture draw_picture();

// A 4-bit palette PNG whose indices are the pixel values, its palette the demo's colours.
std::vector<std::uint8_t> encode_palette_png(const Picture& picture);

}  // namespace quimbel::content
