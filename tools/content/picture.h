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

namespace quimbel::content {

inline constexpr int picture_width = 640;   // a memory row of 80 bytes
inline constexpr int picture_height = 100;  // memory rows 155-255, half a row in
inline constexpr std::uint8_t plane3_bit = 8;

using Picture = std::array<std::uint8_t, picture_width * picture_height>;

Picture draw_picture();

// A 4-bit palette PNG whose indices are the pixel values, its palette the demo's colours.
std::vector<std::uint8_t> encode_palette_png(const Picture& picture);

}  // namespace quimbel::content
