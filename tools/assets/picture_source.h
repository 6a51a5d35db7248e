// Source pictures through libvips: any image it reads from a buffer (PNG, JPEG, WebP, TIFF,
// GIF, HEIF; the loaders libvips marks untrusted are blocked), turned upright, cropped, and
// resampled to the demo's 640x100 picture with Lanczos 3 in linear light.
//
// The geometry honours the shape of the demo's pixels: on a 4:3 screen its 320x200 pixels
// are each 1.2 times taller than wide, so the 640x100 picture covers a 16:3 area (640 by
// 120 square units). `cover` fills it with the centre of the source, `contain` fits the
// whole source inside and leaves the rest black, `stretch` fills it with the whole source.
// A source of exactly 640x100 pixels without a crop is taken pixel for pixel: it is in the
// demo's pixels already.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quimbel::assets {

// The most pixels a source picture may have, checked from its header before any is decoded
// (its file may have at most 256 MB: asset_io.h's picture_source).
inline constexpr std::uint64_t largest_source_pixels = 100'000'000;

enum class PictureFit { cover, contain, stretch };

struct CropRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct GeometrySettings {
  PictureFit fit = PictureFit::cover;
  std::optional<CropRect> crop;              // of the upright source, before the fit
  std::array<std::uint8_t, 3> background{};  // sRGB under transparent areas
};

// The source at the picture's 640x100 pixels, row by row.
struct SourcePicture {
  int source_width = 0;  // upright, as read
  int source_height = 0;
  std::string geometry;            // what was taken and where it went, for the tool's report
  std::vector<float> lab;          // CIELAB (D65), three values a pixel
  std::vector<std::uint8_t> srgb;  // 8-bit sRGB, three values a pixel
};

// Reads `path` and resamples it; InputError naming the file
// when it cannot be read, is too large, or the crop is not inside it.
SourcePicture read_source_picture(const std::string& path, const GeometrySettings& settings);

// CIELAB (D65) of 8-bit sRGB colours, three values each, through the same conversion.
std::vector<float> lab_of_srgb(std::span<const std::array<std::uint8_t, 3>> colours);

}  // namespace quimbel::assets
