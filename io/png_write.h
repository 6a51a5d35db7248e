// PNG encoding, shared by the player's shots and the tools: 8-bit RGB, or palette indices
// packed at 1, 2, 4 or 8 bits. The bytes come back in memory; io/output_file.h writes them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quimbel::io {

using PngColour = std::array<std::uint8_t, 3>;

struct PngPixels {
  int width = 0;
  int height = 0;
  // Row by row: three bytes a pixel (red, green, blue), or one palette index a pixel when a
  // palette is given.
  std::span<const std::uint8_t> pixels;
  std::span<const PngColour> palette;  // empty: RGB
  int index_bits = 8;                  // bits a stored index: 1, 2, 4 or 8
  // The shape of a pixel as the pHYs chunk: pixels per unit across and down; 0: none.
  std::uint32_t pixels_per_unit_x = 0;
  std::uint32_t pixels_per_unit_y = 0;
  int compression_level = -1;  // zlib's 0-9; -1: libpng's default
};

// False with the reason in `error` (a wrong pixel count, an index past the palette, or
// libpng's complaint).
bool encode_png(const PngPixels& image, std::vector<std::uint8_t>& out, std::string& error);

}  // namespace quimbel::io
