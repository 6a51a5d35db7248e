// Frames as PNG files: 320x200 8-bit RGB, one pixel of the file for each pixel of the mode.
// Only writing: what reads PNGs back (the tests, the asset tool) is tools/assets/png_io.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/png_write.h"
#include "platform/vga.h"

namespace quimbel {

// The frame's pixels as 8-bit RGB triples, row by row.
std::vector<std::uint8_t> frame_rgb(const Frame& frame);

// Encodes and writes to a temporary name beside `path`, renamed when complete. On failure
// returns false with "cannot write PATH: reason" in `error` and leaves nothing behind.
bool write_png(const std::string& path, const io::PngPixels& image, std::string& error);

// A whole frame, with no pixel shape recorded.
bool write_frame_png(const std::string& path, const Frame& frame, std::string& error);

}  // namespace quimbel
