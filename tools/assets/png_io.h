// PNG files through libpng, for the tool (glyph sheets, pictures) and the tests (frames and
// shots): palette images keep their indices, everything else is read as 8-bit RGB. The
// player itself only writes PNGs (host/outputs/png.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/assets/asset_io.h"

namespace quimbel::assets {

using Rgb = std::array<std::uint8_t, 3>;

struct PngImage {
  int width = 0;
  int height = 0;
  bool indexed = false;              // pixels are palette indices, one byte each
  std::vector<Rgb> palette;          // when indexed
  std::vector<std::uint8_t> pixels;  // indices, or red, green, blue per pixel
};

// Throws InputError naming `path`. At most 256 MB of the file and 16,777,216 pixels are read.
PngImage read_png(const std::string& path);

// An indexed PNG, one byte per pixel, with the colours given; written through write_file.
void write_indexed_png(const std::string& path, int width, int height,
                       const std::vector<std::uint8_t>& indices, const std::vector<Rgb>& palette,
                       ReadOnly read_only = ReadOnly::refused);

// An 8-bit RGB PNG; `pixels_per_unit_x`/`_y` record the pixels' shape (6 and 5 for the
// demo's pixels, 1.2 times taller than wide), 0 none.
void write_rgb_png(const std::string& path, int width, int height,
                   const std::vector<std::uint8_t>& rgb, std::uint32_t pixels_per_unit_x = 0,
                   std::uint32_t pixels_per_unit_y = 0, ReadOnly read_only = ReadOnly::refused);

// 0x00RRGGBB, as the emulated DAC and frames hold colours.
inline Rgb rgb_of(std::uint32_t colour) {
  return {static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
          static_cast<std::uint8_t>(colour)};
}

}  // namespace quimbel::assets
