// PNG files: the encoding, shared by the player's shots and the tools (8-bit RGB, or palette
// indices packed at 1, 2, 4 or 8 bits), and frames written as 320x200 8-bit RGB, one pixel of
// the file for each pixel of the mode. Only writing: what reads PNGs back (the tests, the
// asset tool) is tools/assets/png_io.h.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/vga.h"

namespace quimbel {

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

// The frame's pixels as 8-bit RGB triples, row by row.
std::vector<std::uint8_t> frame_rgb(const Frame& frame);

// Encodes and writes to a temporary name beside `path`, renamed when complete. On failure
// returns false with "cannot write PATH: reason" in `error` and leaves nothing behind.
bool write_png(const std::string& path, const PngPixels& image, std::string& error);

// A whole frame, with no pixel shape recorded.
bool write_frame_png(const std::string& path, const Frame& frame, std::string& error);

}  // namespace quimbel
