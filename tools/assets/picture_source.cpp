#include "tools/assets/picture_source.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <vips/vips.h>

#include "platform/vga.h"
#include "tools/assets/asset_io.h"
#include "tools/assets/picture_asset.h"

namespace quimbel::assets {
namespace {

// The demo's picture on screen: 640 pixels across, 100 rows each 1.2 pixel widths tall, the
// shape of the screen's own pixels.
constexpr double pixel_height =
    static_cast<double>(pixel_shape.height) / static_cast<double>(pixel_shape.width);
// 640 / (100 * 1.2) = 5.333: the shape is taken in square units, so it compares directly with a
// source's width / height.
constexpr double screen_aspect = picture_width / (picture_height * pixel_height);  // 16:3

// JPEG's decoder can scale by 1/2, 1/4 or 1/8 as it decodes; it is used only while the
// source keeps at least this many pixels for each of the picture's, so that Lanczos does
// the real work.
constexpr double least_source_pixels_per_pixel = 2.0;

constexpr int most_threads = 4;

// Drops the one reference the pointer holds. unique_ptr does not call its deleter on null, so a
// failed load needs no check here.
struct Unref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

void start_vips() {
  static const bool started = [] {
    if (vips_init("quimbel-assets") != 0) throw std::runtime_error("libvips cannot start");
    // Loaders libvips itself does not trust with hostile files (ImageMagick, PDF, SVG and
    // others) stay out of reach of a file someone hands us.
    vips_block_untrusted_set(TRUE);
    // SVG, the desktop's wallpapers, goes through librsvg, which bounds its own work on a
    // hostile file; its raster's size is bounded here (svg_scale).
    vips_operation_block_set("VipsForeignLoadSvg", FALSE);
    vips_cache_set_max(0);  // one picture a run: nothing to reuse
    // Each of libvips's threads holds many lines of the source, in floats, while it
    // resamples: four keep a source of the largest size under 2 GB however many cores the
    // machine has, and are as quick as more, the fitting taking the time.
    vips_concurrency_set(std::min(vips_concurrency_get(), most_threads));
    // A failed tile is also logged as a warning from whichever thread computed it; the
    // failure itself reaches the caller through the error buffer, once, as one line.
    g_log_set_handler(
        "VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    return true;
  }();
  (void)started;
}

// libvips's error text: the first line only (it keeps a buffer of them), which is cleared.
std::string vips_reason() {
  // Copied before the clear, since the pointer is into libvips's own buffer. Without the clear,
  // the next failure would report this text as its first line.
  std::string text = vips_error_buffer();
  vips_error_clear();
  if (const auto end = text.find('\n'); end != std::string::npos) text.resize(end);
  return text.empty() ? "libvips failed" : text;
}

// Runs one libvips operation into a fresh image; the operation's own complaint on failure.
template <typename Operation>
Image apply(const std::string& source, Operation operation) {
  // The operation may read the very image its result will replace, as in image = apply(...): the
  // old pointer is released at the assignment, after the operation has returned, and the new image
  // keeps its own references to what it is computed from.
  VipsImage* out = nullptr;
  if (operation(&out) != 0 || !out) {
    if (out) g_object_unref(out);
    throw InputError(source + ": " + vips_reason());
  }
  return Image(out);
}

bool is_svg(const std::vector<std::uint8_t>& bytes) {
  const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  return loader && strcasestr(loader, "svg") != nullptr;
}

// An SVG has no pixels of its own: it is drawn at the scale that gives the picture's 640x100
// screen area some 4 source pixels for each of its own, and at most svg_most_pixels.
constexpr double svg_most_pixels = 16e6;
double svg_scale(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  VipsImage* header = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (!header) throw InputError(path + ": cannot read the picture: " + vips_reason());
  const double width = vips_image_get_width(header), height = vips_image_get_height(header);
  g_object_unref(header);
  const double wanted = std::max(2.0 * picture_width / width, 2.0 * picture_height / height);
  return std::min(wanted, std::sqrt(svg_most_pixels / (width * height)));
}

Image load(const std::string& path, const std::vector<std::uint8_t>& bytes, int shrink) {
  if (!vips_foreign_find_load_buffer(bytes.data(), bytes.size())) {
    vips_error_clear();
    throw InputError(path +
                     ": not a picture that can be read (PNG, JPEG, WebP, TIFF, GIF, HEIF, SVG)");
  }
  if (is_svg(bytes)) {
    VipsImage* drawn =
        vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "fail_on", VIPS_FAIL_ON_ERROR,
                                   "scale", svg_scale(path, bytes), nullptr);
    if (!drawn) throw InputError(path + ": cannot read the picture: " + vips_reason());
    return Image(drawn);
  }
  // The bytes stay with the caller for as long as the image is read from them.
  VipsImage* image = shrink > 1
                         ? vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "fail_on",
                                                      VIPS_FAIL_ON_ERROR, "shrink", shrink, nullptr)
                         : vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "fail_on",
                                                      VIPS_FAIL_ON_ERROR, nullptr);
  if (!image) throw InputError(path + ": cannot read the picture: " + vips_reason());
  return Image(image);
}

// Every pixel decoded before any is used. The later steps read only the rows and columns
// they need, and they read them lazily, so damage outside a crop would go unseen or turn
// into black pixels. Decoded whole, by one thread (a decoder reads its file in order
// anyway), any damage fails here, every time: with several, a tile that fails on one thread
// is at times only logged, and the copy succeeds with the rows it never got.
Image decoded(const std::string& path, Image image) {
  const int threads = vips_concurrency_get();
  vips_concurrency_set(1);
  VipsImage* whole = vips_image_copy_memory(image.get());
  vips_concurrency_set(threads);
  if (!whole) throw InputError(path + ": the picture is damaged: " + vips_reason());
  return Image(whole);
}

bool is_jpeg(const std::vector<std::uint8_t>& bytes) {
  const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  return loader && strcasestr(loader, "jpeg") != nullptr;
}

// Where the source goes: the part of the upright source used, and the rectangle of the
// 640x100 picture it fills (the rest black).
struct Placement {
  // Fractions are kept here, as a centred cut seldom falls on whole pixels; they are rounded once,
  // when the area is cut from the loaded image.
  double x = 0, y = 0, width = 0, height = 0;  // of the source
  int out_x = 0, out_y = 0, out_width = picture_width, out_height = picture_height;
};

// Expects a region at least one pixel each way, as it divides by the height and by the aspect.
// `stretch` keeps the starting values: the whole region into the whole picture.
Placement place(const CropRect& region, PictureFit fit) {
  Placement p{static_cast<double>(region.x), static_cast<double>(region.y),
              static_cast<double>(region.width), static_cast<double>(region.height)};
  const double aspect = p.width / p.height;
  switch (fit) {
    case PictureFit::cover:
      // Too wide loses its sides, too tall its top and bottom, half from each. A 1920x1080 source
      // has aspect 1.78, under 5.33, so 1920 / 5.333 = 360 rows are used, starting at row (1080 -
      // 360) / 2 = 360.
      if (aspect > screen_aspect) {
        const double used = p.height * screen_aspect;
        p.x += (p.width - used) / 2;
        p.width = used;
      } else {
        const double used = p.width / screen_aspect;
        p.y += (p.height - used) / 2;
        p.height = used;
      }
      break;
    case PictureFit::contain:
      // The side that limits the fit stays full and the other is worked out in the demo's pixels.
      // For 1920x1080 the width is 100 * 1.2 * 1.778 = 213 pixels, at out_x = (640 - 213) / 2 =
      // 213. The lower clamp keeps a very long, thin source from rounding to no pixels at all.
      if (aspect > screen_aspect) {
        p.out_height =
            std::clamp(static_cast<int>(std::lround(picture_width / aspect / pixel_height)), 1,
                       picture_height);
      } else {
        p.out_width =
            std::clamp(static_cast<int>(std::lround(picture_height * pixel_height * aspect)), 1,
                       picture_width);
      }
      p.out_x = (picture_width - p.out_width) / 2;
      p.out_y = (picture_height - p.out_height) / 2;
      break;
    case PictureFit::stretch:
      break;
  }
  return p;
}

// Positions are in the upright source even when a crop is set. A 1920x1080 source under `cover`
// gives "cover: 1920x360 at (0, 360) to 640x100 at (0, 0)". A crop equal to the whole source reads
// as no crop.
std::string describe(const Placement& p, const CropRect& region, int width, int height,
                     PictureFit fit) {
  char text[200];
  const bool whole =
      region.x == 0 && region.y == 0 && region.width == width && region.height == height;
  const char* how = fit == PictureFit::cover     ? "cover"
                    : fit == PictureFit::contain ? "contain"
                                                 : "stretch";
  std::snprintf(text, sizeof text, "%s%s%.0fx%.0f at (%.0f, %.0f) to %dx%d at (%d, %d)", how,
                whole ? ": " : " of the crop: ", p.width, p.height, p.x, p.y, p.out_width,
                p.out_height, p.out_x, p.out_y);
  return text;
}

// Colour as sRGB with the alpha laid over the background, then linear light: the sRGB curve
// undone, so that resampling averages light, not its gamma-coded numbers.
Image linear_rgb(const std::string& path, Image image, const std::array<std::uint8_t, 3>& under) {
  if (vips_image_get_typeof(image.get(), VIPS_META_ICC_NAME)) {
    VipsImage* out = nullptr;
    if (vips_icc_transform(image.get(), &out, "srgb", "embedded", TRUE, nullptr) == 0) {
      image.reset(out);
    } else {
      vips_error_clear();  // a broken profile: read the numbers as sRGB
    }
  }
  image = apply(path, [&](VipsImage** out) {
    return vips_colourspace(image.get(), out, VIPS_INTERPRETATION_sRGB, nullptr);
  });
  if (vips_image_hasalpha(image.get())) {
    VipsArrayDouble* background =
        vips_array_double_newv(3, static_cast<double>(under[0]), static_cast<double>(under[1]),
                               static_cast<double>(under[2]));
    image = apply(path, [&](VipsImage** out) {
      return vips_flatten(image.get(), out, "background", background, nullptr);
    });
    vips_area_unref(VIPS_AREA(background));
  }
  if (image->Bands != 3)
    throw InputError(path + ": a picture of " + std::to_string(image->Bands) +
                     " bands; expected colour or grey");
  return apply(path, [&](VipsImage** out) {
    return vips_colourspace(image.get(), out, VIPS_INTERPRETATION_scRGB, nullptr);
  });
}

// Writing to memory is what runs the chain of operations, so a decoding error in the source can
// surface here. The block belongs to this function until g_free; the values come out row by row,
// the bands of a pixel together.
std::vector<float> floats_of(const std::string& path, VipsImage* image) {
  Image f = apply(
      path, [&](VipsImage** out) { return vips_cast(image, out, VIPS_FORMAT_FLOAT, nullptr); });
  std::size_t size = 0;
  void* memory = vips_image_write_to_memory(f.get(), &size);
  if (!memory) throw InputError(path + ": " + vips_reason());
  std::vector<float> values(size / sizeof(float));
  std::memcpy(values.data(), memory, values.size() * sizeof(float));
  g_free(memory);
  return values;
}

std::vector<std::uint8_t> bytes_of(const std::string& path, VipsImage* image) {
  Image b = apply(
      path, [&](VipsImage** out) { return vips_cast(image, out, VIPS_FORMAT_UCHAR, nullptr); });
  std::size_t size = 0;
  void* memory = vips_image_write_to_memory(b.get(), &size);
  if (!memory) throw InputError(path + ": " + vips_reason());
  std::vector<std::uint8_t> values(static_cast<std::uint8_t*>(memory),
                                   static_cast<std::uint8_t*>(memory) + size);
  g_free(memory);
  return values;
}

}  // namespace

SourcePicture read_source_picture(const std::string& path, const GeometrySettings& settings) {
  start_vips();
  const std::vector<std::uint8_t> bytes = read_file(path, picture_source);
  Image image = load(path, bytes, 1);
  const bool turned = vips_image_get_orientation_swap(image.get());
  const int width = turned ? image->Ysize : image->Xsize;
  const int height = turned ? image->Xsize : image->Ysize;
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) >
      largest_source_pixels)
    throw InputError(path + ": the picture is " + std::to_string(width) + "x" +
                     std::to_string(height) + " pixels; at most " +
                     grouped(static_cast<long long>(largest_source_pixels)) + " are read");

  CropRect region{0, 0, width, height};
  if (settings.crop) {
    const CropRect& c = *settings.crop;
    if (c.width < 1 || c.height < 1 || c.x < 0 || c.y < 0 || c.x > width - c.width ||
        c.y > height - c.height)
      throw InputError(path + ": the crop " + std::to_string(c.x) + "," + std::to_string(c.y) +
                       "," + std::to_string(c.width) + "," + std::to_string(c.height) +
                       " is not inside the picture of " + std::to_string(width) + "x" +
                       std::to_string(height) + " pixels");
    region = c;
  }
  const bool as_is = !settings.crop && width == picture_width && height == picture_height;
  const Placement p =
      as_is ? Placement{0, 0, picture_width, picture_height} : place(region, settings.fit);

  if (!as_is && is_jpeg(bytes)) {
    int shrink = 1;
    while (shrink < 8 && p.width / (2 * shrink) >= least_source_pixels_per_pixel * p.out_width &&
           p.height / (2 * shrink) >= least_source_pixels_per_pixel * p.out_height)
      shrink *= 2;
    if (shrink > 1) image = load(path, bytes, shrink);
  }
  image = decoded(path, std::move(image));
  image = apply(path, [&](VipsImage** out) { return vips_autorot(image.get(), out, nullptr); });
  image = linear_rgb(path, std::move(image), settings.background);

  if (!as_is) {
    // The decoder's scale, if any: the loaded size against the upright source's.
    const double fx = static_cast<double>(image->Xsize) / width;
    const double fy = static_cast<double>(image->Ysize) / height;
    const int x0 = std::clamp(static_cast<int>(std::lround(p.x * fx)), 0, image->Xsize - 1);
    const int y0 = std::clamp(static_cast<int>(std::lround(p.y * fy)), 0, image->Ysize - 1);
    const int x1 =
        std::clamp(static_cast<int>(std::lround((p.x + p.width) * fx)), x0 + 1, image->Xsize);
    const int y1 =
        std::clamp(static_cast<int>(std::lround((p.y + p.height) * fy)), y0 + 1, image->Ysize);
    image = apply(path, [&](VipsImage** out) {
      return vips_extract_area(image.get(), out, x0, y0, x1 - x0, y1 - y0, nullptr);
    });
    // Lanczos 3 all the way (no box shrink first, which libvips would use for large factors).
    const double sx = static_cast<double>(p.out_width) / (x1 - x0);
    const double sy = static_cast<double>(p.out_height) / (y1 - y0);
    image = apply(path, [&](VipsImage** out) {
      return vips_resize(image.get(), out, sx, "vscale", sy, "kernel", VIPS_KERNEL_LANCZOS3, "gap",
                         0.0, nullptr);
    });
    // The resize rounds its size; the picture is exactly its rectangle, inside black.
    image = apply(path, [&](VipsImage** out) {
      return vips_embed(image.get(), out, 0, 0, p.out_width, p.out_height, "extend",
                        VIPS_EXTEND_COPY, nullptr);
    });
    image = apply(path, [&](VipsImage** out) {
      return vips_embed(image.get(), out, p.out_x, p.out_y, picture_width, picture_height, "extend",
                        VIPS_EXTEND_BLACK, nullptr);
    });
  }

  SourcePicture source;
  source.source_width = width;
  source.source_height = height;
  source.geometry =
      as_is ? "640x100, taken pixel for pixel" : describe(p, region, width, height, settings.fit);
  Image lab = apply(path, [&](VipsImage** out) {
    return vips_colourspace(image.get(), out, VIPS_INTERPRETATION_LAB, nullptr);
  });
  source.lab = floats_of(path, lab.get());
  Image srgb = apply(path, [&](VipsImage** out) {
    return vips_colourspace(image.get(), out, VIPS_INTERPRETATION_sRGB, nullptr);
  });
  source.srgb = bytes_of(path, srgb.get());
  const std::size_t values = static_cast<std::size_t>(picture_width) * picture_height * 3;
  if (source.lab.size() != values || source.srgb.size() != values)
    throw InputError(path + ": the picture did not resample to 640x100");
  return source;
}

// Lays the colours out as an image one row high and sends it through linear light to Lab, the
// route source pixels take, so the two sets of values can be compared directly.
std::vector<float> lab_of_srgb(std::span<const std::array<std::uint8_t, 3>> colours) {
  start_vips();
  std::vector<std::uint8_t> pixels;
  for (const auto& c : colours) pixels.insert(pixels.end(), c.begin(), c.end());
  const std::string what = "the demo's colours";
  Image image(vips_image_new_from_memory_copy(
      pixels.data(), pixels.size(), static_cast<int>(colours.size()), 1, 3, VIPS_FORMAT_UCHAR));
  if (!image) throw InputError(what + ": " + vips_reason());
  // Raw memory does not say what its numbers mean; this tag makes the conversion read them as
  // sRGB.
  image->Type = VIPS_INTERPRETATION_sRGB;
  Image linear = apply(what, [&](VipsImage** out) {
    return vips_colourspace(image.get(), out, VIPS_INTERPRETATION_scRGB, nullptr);
  });
  Image lab = apply(what, [&](VipsImage** out) {
    return vips_colourspace(linear.get(), out, VIPS_INTERPRETATION_LAB, nullptr);
  });
  return floats_of(what, lab.get());
}

}  // namespace quimbel::assets
