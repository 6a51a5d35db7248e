#include "tools/assets/png_io.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>

#include "host/outputs/png.h"
#include "tools/assets/asset_io.h"

namespace quimbel::assets {
namespace {

// 16,777,216 pixels, such as 4096x4096, which are still accepted. It holds the pixel buffer to
// about 50 MB for RGB.
constexpr std::uint64_t largest_image_pixels = 1 << 24;  // far past any data file's picture

// A plain array, so filling it just before a longjmp leaves no destructor to be skipped. It stays
// empty if libpng fails without a message.
struct ErrorSink {
  char message[200] = "";
};

// The file, read through a budget: a stream of chunks without end stops at the limit.
struct Source {
  std::FILE* file = nullptr;
  std::size_t left = picture_source.bytes;
};

// libpng expects exactly `count` bytes or an error, and png_error does not return. The budget is
// tested before the read, so `left` cannot wrap below zero.
void on_read(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  // Ties the wording of the message below to the limit itself: changing one without the other
  // stops the build.
  static_assert(picture_source.bytes == 256 * mebibyte);
  if (count > source->left) png_error(png, "more than 256 MB");
  if (std::fread(out, 1, count, source->file) != count) png_error(png, "the file ends early");
  source->left -= count;
}

// libpng requires that this not return. The text is copied, cut to fit if long, before the jump
// abandons the frames below.
void on_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", message);
  png_longjmp(png, 1);
}

// Replaces libpng's default, which prints warnings to stderr.
void on_warning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp: everything with a destructor lives in the caller, and
// this frame holds only plain values across the jump.
bool read_png_file(Source& source, PngImage& image, std::vector<png_bytep>& rows, ErrorSink& sink) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // setjmp returns a second time, nonzero, when a later libpng call fails, and the cleanup here
  // then serves them all. png and info are not changed between the two returns, so their values
  // are still good after the jump.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return false;
  }
  png_set_read_fn(png, &source, on_read);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int colour_type = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  // Comes before the pixel buffer is sized from the header, and makes the casts to int below
  // lossless.
  if (static_cast<std::uint64_t>(width) * height > largest_image_pixels) {
    std::snprintf(sink.message, sizeof sink.message, "image of %ux%u is too large", width, height);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.indexed = colour_type == PNG_COLOR_TYPE_PALETTE;
  int channels = 1;
  if (image.indexed) {
    // Gives each index a byte of its own with its value unchanged: at depth 2 the byte 0x1B
    // becomes 0, 1, 2, 3.
    if (depth < 8) png_set_packing(png);
    png_colorp entries = nullptr;
    int count = 0;
    // The entries belong to libpng and go with `info`, so they are copied out.
    png_get_PLTE(png, info, &entries, &count);
    image.palette.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
      image.palette[i] = {entries[i].red, entries[i].green, entries[i].blue};
  } else {
    // Each remaining kind ends as 8-bit RGB. Small greys are scaled, not just unpacked: 5 at depth
    // 4 becomes 85. Alpha is dropped without blending, so a half-transparent white stays white.
    if (depth == 16) png_set_strip_16(png);
    if (colour_type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA)
      png_set_gray_to_rgb(png);
    if (colour_type & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
    channels = 3;
  }
  // Puts the transformations requested above into effect, so it has to follow them and precede the
  // reading. After it a row is width * channels bytes, as the buffer assumes.
  png_read_update_info(png, info);
  image.pixels.resize(static_cast<std::size_t>(width) * height * channels);
  // An interlaced file visits the rows several times, so libpng is given them all at once. The
  // pointers go into image.pixels, which must not be resized after this.
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y)
    rows[y] = image.pixels.data() + static_cast<std::size_t>(y) * width * channels;
  png_read_image(png, rows.data());
  // Reads on to the end of the PNG, so a file cut off after its pixels still counts as an error.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

PngImage read_png(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw InputError(path + ": cannot open: " + std::strerror(errno));
  PngImage image;
  std::vector<png_bytep> rows;
  ErrorSink sink;
  Source source{f};
  const bool ok = read_png_file(source, image, rows, sink);
  // Closed before the result is looked at, so success and failure both release it; a partly filled
  // image is discarded by the throw.
  std::fclose(f);
  if (!ok) throw InputError(path + ": not a PNG that can be read: " + sink.message);
  return image;
}

namespace {

void write_png(const std::string& path, const PngPixels& image, ReadOnly read_only) {
  std::vector<std::uint8_t> bytes;
  std::string reason;
  if (!encode_png(image, bytes, reason))
    throw InputError(path + ": cannot make the PNG: " + reason);
  write_file(path, bytes, read_only);
}

}  // namespace

void write_indexed_png(const std::string& path, int width, int height,
                       const std::vector<std::uint8_t>& indices, const std::vector<Rgb>& palette,
                       ReadOnly read_only) {
  PngPixels image;
  image.width = width;
  image.height = height;
  image.pixels = indices;
  image.palette = palette;
  write_png(path, image, read_only);
}

void write_rgb_png(const std::string& path, int width, int height,
                   const std::vector<std::uint8_t>& rgb, std::uint32_t pixels_per_unit_x,
                   std::uint32_t pixels_per_unit_y, ReadOnly read_only) {
  PngPixels image;
  image.width = width;
  image.height = height;
  image.pixels = rgb;
  image.pixels_per_unit_x = pixels_per_unit_x;
  image.pixels_per_unit_y = pixels_per_unit_y;
  write_png(path, image, read_only);
}

}  // namespace quimbel::assets
