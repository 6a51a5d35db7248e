// Frames as PNG files: 320x200, 8-bit RGB, one pixel of the file for each pixel of the mode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/vga.h"

namespace quimbel {

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // row by row, three bytes a pixel
  // The shape of a pixel, written as the pHYs chunk: pixels per unit across and down
  // (6 and 5 for mode 0Dh's pixels, 1.2 times taller than wide); 0: not written.
  std::uint32_t pixels_per_unit_x = 0;
  std::uint32_t pixels_per_unit_y = 0;
};

// The frame's pixels as 8-bit RGB triples.
RgbImage frame_image(const Frame& frame);

// Writes to a temporary name beside `path` and renames it when complete. On failure
// returns false with "cannot write PATH: reason" in `error` and leaves nothing behind.
bool write_png(const std::string& path, const RgbImage& image, std::string& error);

// Reads any PNG as 8-bit RGB; false with "cannot read PATH: reason" in `error`.
bool read_png(const std::string& path, RgbImage& image, std::string& error);

}  // namespace quimbel
