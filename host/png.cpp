/*
 * Converts between the machine's 32-bit pixels, packed RGB triples and PNG files. Writing encodes
 * the whole image in memory before touching the path, so an encoding failure creates no file;
 * reading goes through libpng's simplified API.
 */
#include "host/png.h"

#include <png.h>

#include "io/output_file.h"
#include "io/png_write.h"

namespace quimbel {

RgbImage frame_image(const Frame& frame) {
  RgbImage image{screen_width, screen_height, {}};
  image.rgb.reserve(frame.pixels.size() * 3);
  // Red sits in bits 16-23 and the top byte is dropped: 0x00AA5500 becomes AA, 55, 00.
  for (const std::uint32_t p : frame.pixels) {
    image.rgb.push_back(static_cast<std::uint8_t>(p >> 16));
    image.rgb.push_back(static_cast<std::uint8_t>(p >> 8));
    image.rgb.push_back(static_cast<std::uint8_t>(p));
  }
  return image;
}

bool write_png(const std::string& path, const RgbImage& image, std::string& error) {
  io::PngPixels pixels;
  pixels.width = image.width;
  pixels.height = image.height;
  pixels.pixels = image.rgb;
  pixels.pixels_per_unit_x = image.pixels_per_unit_x;
  pixels.pixels_per_unit_y = image.pixels_per_unit_y;
  std::vector<std::uint8_t> bytes;
  std::string reason;
  if (!io::encode_png(pixels, bytes, reason)) {
    error = "cannot write " + path + ": " + reason;
    return false;
  }
  return io::write_file(path, bytes, error);
}

bool read_png(const std::string& path, RgbImage& image, std::string& error) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    error = "cannot read " + path + ": " + png.message;
    png_image_free(&png);
    return false;
  }
  // Set before PNG_IMAGE_SIZE, which depends on the format: 320x200 gives 192,000 bytes.
  png.format = PNG_FORMAT_RGB;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  // With no background colour passed below, libpng blends transparent pixels onto what the buffer
  // holds, so the zeros make them black.
  image.rgb.assign(PNG_IMAGE_SIZE(png), 0);
  if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) {
    error = "cannot read " + path + ": " + png.message;
    png_image_free(&png);
    return false;
  }
  return true;
}

}  // namespace quimbel
