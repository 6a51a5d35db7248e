// Screen set-up: mode 0Dh with the demo's palette, then the split screen with 80-byte rows.
#pragma once

#include "platform/machine.h"

namespace quimbel {

// DAC registers 1-7: a ramp of cyan shades (red 0, green = blue), for pixel values 1-7.
inline constexpr std::uint8_t cyan_first_level = 32;
inline constexpr std::uint8_t cyan_level_step = 3;
// Palette registers 8-15 all point at DAC register 17h, the mode's white: whatever planes
// 0-2 hold, a pixel with its plane-3 bit set shows that one colour.
inline constexpr std::uint8_t plane3_colour_register = 0x17;

inline constexpr std::uint8_t split_line_compare = 0x9B;  // scan line 155: pixel row 77
// A memory row after split_setup: 80 bytes, 640 pixels, twice what the screen shows.
inline constexpr std::uint8_t row_bytes = 80;
inline constexpr std::uint8_t attribute_mode = 0x25;  // graphics, line graphics, pixel panning mode

void screen_setup(Machine& m);
void split_setup(Machine& m);

}  // namespace quimbel
