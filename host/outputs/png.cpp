#include "host/outputs/png.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include "io/output_file.h"

namespace quimbel {
namespace {

struct Sink {
  std::vector<std::uint8_t>* out = nullptr;
  std::vector<png_byte>* row = nullptr;
  char error[128] = "";
};

void on_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
  std::snprintf(sink->error, sizeof sink->error, "%s", message ? message : "libpng failed");
  png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t size) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  sink->out->insert(sink->out->end(), data, data + size);
}

// libpng reports errors by longjmp: everything with a destructor lives in the caller, and
// this frame holds only plain values across the jump.
bool encode(const PngPixels& image, Sink& sink) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, &sink, on_write, nullptr);
  const bool indexed = !image.palette.empty();
  const int depth = indexed ? image.index_bits : 8;
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), depth,
               indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (indexed) {
    png_color colours[256];
    for (std::size_t i = 0; i < image.palette.size(); ++i)
      colours[i] = {image.palette[i][0], image.palette[i][1], image.palette[i][2]};
    png_set_PLTE(png, info, colours, static_cast<int>(image.palette.size()));
  }
  if (image.pixels_per_unit_x && image.pixels_per_unit_y)
    png_set_pHYs(png, info, image.pixels_per_unit_x, image.pixels_per_unit_y,
                 PNG_RESOLUTION_UNKNOWN);
  if (image.compression_level >= 0) png_set_compression_level(png, image.compression_level);
  png_write_info(png, info);
  const std::size_t samples_a_row = static_cast<std::size_t>(image.width) * (indexed ? 1 : 3);
  const int per_byte = 8 / depth;
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* in = image.pixels.data() + y * samples_a_row;
    if (depth == 8) {
      png_write_row(png, in);
      continue;
    }
    // Indices below 8 bits are packed leftmost pixel in the most significant bits.
    std::fill(sink.row->begin(), sink.row->end(), png_byte{0});
    for (int x = 0; x < image.width; ++x) {
      const int shift = 8 - depth * (x % per_byte + 1);
      (*sink.row)[x / per_byte] |= static_cast<png_byte>(in[x] << shift);
    }
    png_write_row(png, sink.row->data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool encode_png(const PngPixels& image, std::vector<std::uint8_t>& out, std::string& error) {
  const bool indexed = !image.palette.empty();
  const int bits = image.index_bits;
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() !=
          static_cast<std::size_t>(image.width) * image.height * (indexed ? 1 : 3)) {
    error = "the image has no pixels or the wrong number";
    return false;
  }
  if (indexed) {
    if ((bits != 1 && bits != 2 && bits != 4 && bits != 8) ||
        image.palette.size() > (std::size_t{1} << bits)) {
      error = "a palette of " + std::to_string(image.palette.size()) + " colours at " +
              std::to_string(bits) + " bits an index";
      return false;
    }
    for (const std::uint8_t index : image.pixels) {
      if (index >= image.palette.size()) {
        error = "pixel index " + std::to_string(index) + " past the palette of " +
                std::to_string(image.palette.size());
        return false;
      }
    }
  }
  out.clear();
  std::vector<png_byte> row(static_cast<std::size_t>(image.width));
  Sink sink{&out, &row};
  if (!encode(image, sink)) {
    error = sink.error[0] ? sink.error : "libpng: out of memory";
    return false;
  }
  return true;
}

std::vector<std::uint8_t> frame_rgb(const Frame& frame) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(frame.pixels.size() * 3);
  for (const std::uint32_t p : frame.pixels) {
    rgb.push_back(static_cast<std::uint8_t>(p >> 16));
    rgb.push_back(static_cast<std::uint8_t>(p >> 8));
    rgb.push_back(static_cast<std::uint8_t>(p));
  }
  return rgb;
}

bool write_png(const std::string& path, const PngPixels& image, std::string& error) {
  std::vector<std::uint8_t> bytes;
  std::string reason;
  if (!encode_png(image, bytes, reason)) {
    error = "cannot write " + path + ": " + reason;
    return false;
  }
  return io::write_file(path, bytes, error);
}

bool write_frame_png(const std::string& path, const Frame& frame, std::string& error) {
  const std::vector<std::uint8_t> rgb = frame_rgb(frame);
  PngPixels image;
  image.width = screen_width;
  image.height = screen_height;
  image.pixels = rgb;
  return write_png(path, image, error);
}

}  // namespace quimbel
