#include "tools/assets/picture_asset.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>

#include <unistd.h>

#include "demo/screen.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "tools/assets/picture_coder.h"

namespace quimbel::assets {

// `pixels` must hold 640 * 100 values. Pixel (10, 2) with value 5 sets mask 0x20 in byte 161 of
// planes 0 and 2.
Planes planes_from_pixels(const Pixels& pixels) {
  Planes planes{};
  for (int y = 0; y < picture_height; ++y)
    for (int x = 0; x < picture_width; ++x) {
      const std::uint8_t v = pixels[static_cast<std::size_t>(y) * picture_width + x];
      const int byte = y * row_bytes + x / 8;
      const auto bit = static_cast<std::uint8_t>(0x80 >> (x % 8));
      for (int p = 0; p < picture_plane_count; ++p)
        if (v >> p & 1) planes[p][byte] |= bit;
    }
  return planes;
}

Pixels pixels_from_planes(const Planes& planes) {
  Pixels pixels(static_cast<std::size_t>(picture_width) * picture_height);
  for (int y = 0; y < picture_height; ++y)
    for (int x = 0; x < picture_width; ++x) {
      const int byte = y * row_bytes + x / 8;
      std::uint8_t v = 0;
      for (int p = 0; p < picture_plane_count; ++p)
        v |= static_cast<std::uint8_t>((planes[p][byte] >> (7 - x % 8) & 1) << p);
      pixels[static_cast<std::size_t>(y) * picture_width + x] = v;
    }
  return pixels;
}

// The empty second argument asks for all bits to match.
std::optional<std::vector<std::uint8_t>> encode_plane(std::span<const std::uint8_t> plane) {
  ExactPlane code;
  if (!code_plane_exactly(plane, {}, code)) return std::nullopt;
  return std::move(code.stream);
}

namespace {

struct LoadRun {
  PictureLoader loader;
};

// `context` must be the LoadRun given to machine_run.
void run_loader(Machine& m, void* context) {
  auto& run = *static_cast<LoadRun*>(context);
  screen_setup(m);
  load_picture(m, run.loader, picture_plane_count, picture_plane_size, picture_read_size,
               picture_file_name, picture_video_start);
  dos_terminate(m, 0);
}

// A folder of its own for the one file the emulated DOS opens, removed afterwards.
struct ScratchDir {
  // mkdtemp writes the final name into `pattern`, so `path` is taken after it.
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quimbel-assets-XXXXXX");
    if (!::mkdtemp(pattern.data())) throw InputError("cannot make a temporary folder");
    path = pattern;
  }
  // The error_code form keeps a failed removal from throwing out of the destructor.
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

}  // namespace

// The file must be in the folder before the machine runs, and `dir` outlives the run.
LoadedPicture load_with_demo(std::span<const std::uint8_t> file) {
  ScratchDir dir;
  write_file(dir.path + "/" + picture_file_name, file);
  auto m = std::make_unique<Machine>();
  auto run = std::make_unique<LoadRun>();
  machine_power_on(*m, dir.path);
  machine_run(*m, run_loader, run.get());

  LoadedPicture result;
  for (int p = 0; p < picture_plane_count; ++p) {
    for (int k = 0; k < picture_plane_size; ++k)
      result.planes[p][k] = m->vga.planes[p][static_cast<std::uint16_t>(picture_video_start + k)];
  }
  // Pixel value to colour as the scan-out does it: attribute palette, then DAC.
  const auto& a = m->vga.attr.reg;
  for (int v = 0; v < 16; ++v) {
    // Bits 2 and 3 of register 0x14 become colour bits 6 and 7: 0x3F with 0x04 there gives 0x7F.
    const unsigned colour = (a[v] & 0x3Fu) | (a[0x14] & 0x0Cu) << 4;
    result.colours[v] = m->vga.dac_rgb[colour & m->vga.dac.pel_mask];
  }
  return result;
}

}  // namespace quimbel::assets
