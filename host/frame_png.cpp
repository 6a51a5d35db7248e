/*
 * Turns packed 32-bit pixels into byte triples and writes them as PNG files, encoding the whole
 * image in memory before the output path is touched, so an encoding failure creates no file.
 */
#include "host/frame_png.h"

#include "io/output_file.h"

namespace quimbel {

std::vector<std::uint8_t> frame_rgb(const Frame& frame) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(frame.pixels.size() * 3);
  for (const std::uint32_t p : frame.pixels) {
    // The top byte is dropped: 0x00FF8040 becomes 255, 128, 64.
    rgb.push_back(static_cast<std::uint8_t>(p >> 16));
    rgb.push_back(static_cast<std::uint8_t>(p >> 8));
    rgb.push_back(static_cast<std::uint8_t>(p));
  }
  return rgb;
}

bool write_png(const std::string& path, const io::PngPixels& image, std::string& error) {
  std::vector<std::uint8_t> bytes;
  std::string reason;
  if (!io::encode_png(image, bytes, reason)) {
    error = "cannot write " + path + ": " + reason;
    return false;
  }
  return io::write_file(path, bytes, error);
}

bool write_frame_png(const std::string& path, const Frame& frame, std::string& error) {
  const std::vector<std::uint8_t> rgb = frame_rgb(frame);
  io::PngPixels image;
  // These sizes must agree with the number of triples in `rgb`, which comes from the frame's own
  // pixel array.
  image.width = screen_width;
  image.height = screen_height;
  image.pixels = rgb;
  return write_png(path, image, error);
}

}  // namespace quimbel
