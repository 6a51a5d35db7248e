#include "host/window/screenshot.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "host/outputs/capture_folder.h"
#include "host/outputs/png.h"

namespace quimbel {
namespace {

// A pixel 5 units wide and 6 tall: 6 pixels a unit across, 5 down.
constexpr auto mode_pixels_per_unit_x = static_cast<std::uint32_t>(pixel_shape.height);
constexpr auto mode_pixels_per_unit_y = static_cast<std::uint32_t>(pixel_shape.width);
constexpr int copy_pixel_width = pixel_shape.width;
constexpr int copy_pixel_height = pixel_shape.height;

// Each pixel of the exact frame as a block of 5x6.
std::vector<std::uint8_t> aspect_copy(const std::vector<std::uint8_t>& exact) {
  std::vector<std::uint8_t> copy(static_cast<std::size_t>(aspect_copy_width) * aspect_copy_height *
                                 3);
  for (int y = 0; y < aspect_copy_height; ++y) {
    // Rows 0 to 5 of the copy all read source row 0, and row 1199 reads row 199, the last.
    const std::uint8_t* from =
        &exact[static_cast<std::size_t>(y / copy_pixel_height) * screen_width * 3];
    std::uint8_t* to = &copy[static_cast<std::size_t>(y) * aspect_copy_width * 3];
    for (int x = 0; x < aspect_copy_width; ++x) {
      const std::uint8_t* p = from + (x / copy_pixel_width) * 3;
      to[x * 3] = p[0];
      to[x * 3 + 1] = p[1];
      to[x * 3 + 2] = p[2];
    }
  }
  return copy;
}

}  // namespace

bool save_screenshot(const Frame& frame, const std::string& directory,
                     const std::vector<std::string>& busy, ScreenshotNames& names,
                     std::string& error) {
  namespace fs = std::filesystem;
  std::string stem;
  if (!next_capture_stem(directory, busy, stem, error)) return false;
  const ScreenshotNames candidate{stem + ".png", stem + "-" + std::to_string(aspect_copy_width) +
                                                     "x" + std::to_string(aspect_copy_height) +
                                                     ".png"};
  const std::vector<std::uint8_t> exact_rgb = frame_rgb(frame);
  PngPixels exact;
  exact.width = screen_width;
  exact.height = screen_height;
  exact.pixels = exact_rgb;
  exact.pixels_per_unit_x = mode_pixels_per_unit_x;
  exact.pixels_per_unit_y = mode_pixels_per_unit_y;
  if (!write_png((fs::path(directory) / candidate.exact).string(), exact, error)) return false;
  const std::vector<std::uint8_t> copy_rgb = aspect_copy(exact_rgb);
  PngPixels copy;
  copy.width = aspect_copy_width;
  copy.height = aspect_copy_height;
  copy.pixels = copy_rgb;
  copy.pixels_per_unit_x = 1;
  copy.pixels_per_unit_y = 1;
  if (!write_png((fs::path(directory) / candidate.aspect).string(), copy, error)) return false;
  names = candidate;
  return true;
}

}  // namespace quimbel
