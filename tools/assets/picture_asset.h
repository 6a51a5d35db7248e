// The picture file: four bit planes of 8,000 bytes, run-length coded, that the loader puts at
// video offsets 12440-20439. The picture is 640x100 pixels in the linear layout: pixel
// (x, y) lies in the byte at 80y + x/8 of each plane, most significant bit leftmost, and
// plane p gives bit p of the pixel value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "demo/picture.h"
#include "demo/screen.h"
#include "tools/assets/asset_io.h"
#include "tools/assets/png_io.h"

namespace quimbel::assets {

// The picture spans whole memory rows: 640 pixels, 100 rows.
inline constexpr int picture_width = row_bytes * 8;
inline constexpr int picture_height = picture_plane_size / row_bytes;
static_assert(row_bytes * picture_height == picture_plane_size);
// Plane 3's bit of a pixel value: set, the pixel shows white whatever its other three bits.
inline constexpr std::uint8_t plane3_bit = 1 << 3;

using Plane = std::array<std::uint8_t, picture_plane_size>;
using Planes = std::array<Plane, picture_plane_count>;
// Pixel values 0-15, row by row.
using Pixels = std::vector<std::uint8_t>;

Planes planes_from_pixels(const Pixels& pixels);
Pixels pixels_from_planes(const Planes& planes);

// The smallest token stream that writes `plane` (its size being the plane size) under the
// loader's rules: no literal pair of equal bytes, every token but the last ending below
// plane size - 2, the last ending between plane size - 2 and plane size, and the bytes it
// leaves unwritten zero. Nothing when no such stream exists (the plane's last byte is not
// zero and its last three bytes are not equal).
std::optional<std::vector<std::uint8_t>> encode_plane(std::span<const std::uint8_t> plane);

// What the demo shows: the colour of each pixel value after its screen set-up, 0x00RRGGBB.
using Colours = std::array<std::uint32_t, 16>;

struct LoadedPicture {
  Planes planes{};
  Colours colours{};
};

// Runs the demo's screen set-up and picture loader on an emulated PC with `file` as the
// picture file, and reads back the picture area of display memory.
LoadedPicture load_with_demo(std::span<const std::uint8_t> file);

}  // namespace quimbel::assets
