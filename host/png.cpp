#include "host/png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quimbel {

RgbImage frame_image(const Frame& frame) {
  RgbImage image{screen_width, screen_height, {}};
  image.rgb.reserve(frame.pixels.size() * 3);
  for (const std::uint32_t p : frame.pixels) {
    image.rgb.push_back(static_cast<std::uint8_t>(p >> 16));
    image.rgb.push_back(static_cast<std::uint8_t>(p >> 8));
    image.rgb.push_back(static_cast<std::uint8_t>(p));
  }
  return image;
}

bool write_png(const std::string& path, const RgbImage& image, std::string& error) {
  const std::string temporary = path + ".tmp";
  auto fail = [&](const std::string& reason) {
    std::remove(temporary.c_str());
    error = "cannot write " + path + ": " + reason;
    return false;
  };
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
    return fail("the image has no pixels or the wrong number");
  }
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  const bool encoded =
      png_image_write_to_stdio(&png, file, 0, image.rgb.data(), image.width * 3, nullptr) != 0;
  const std::string message = png.message;
  png_image_free(&png);
  const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
  const int flush_errno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!encoded) return fail(message);
  if (!flushed || !closed) return fail(std::strerror(flushed ? errno : flush_errno));
  if (std::rename(temporary.c_str(), path.c_str()) != 0) return fail(std::strerror(errno));
  return true;
}

bool read_png(const std::string& path, RgbImage& image, std::string& error) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    error = "cannot read " + path + ": " + png.message;
    png_image_free(&png);
    return false;
  }
  png.format = PNG_FORMAT_RGB;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.rgb.assign(PNG_IMAGE_SIZE(png), 0);
  if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) {
    error = "cannot read " + path + ": " + png.message;
    png_image_free(&png);
    return false;
  }
  return true;
}

}  // namespace quimbel
