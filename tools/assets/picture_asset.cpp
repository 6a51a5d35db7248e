#include "tools/assets/picture_asset.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>

#include <unistd.h>

#include "display/screen.h"
#include "platform/machine.h"
#include "platform/pc.h"

namespace quimbel::assets {

Planes planes_from_pixels(const Pixels& pixels) {
  Planes planes{};
  for (int y = 0; y < picture_height; ++y)
    for (int x = 0; x < picture_width; ++x) {
      const std::uint8_t v = pixels[static_cast<std::size_t>(y) * picture_width + x];
      const int byte = y * picture_row_bytes + x / 8;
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
      const int byte = y * picture_row_bytes + x / 8;
      std::uint8_t v = 0;
      for (int p = 0; p < picture_plane_count; ++p)
        v |= static_cast<std::uint8_t>((planes[p][byte] >> (7 - x % 8) & 1) << p);
      pixels[static_cast<std::size_t>(y) * picture_width + x] = v;
    }
  return pixels;
}

std::optional<std::vector<std::uint8_t>> encode_plane(std::span<const std::uint8_t> d) {
  constexpr int pair_cost = 2;
  constexpr int run_cost = 3;
  constexpr int longest_run = 255;
  constexpr int none = std::numeric_limits<int>::max() / 2;
  const int size = static_cast<int>(d.size());
  if (size < 3) return std::nullopt;
  const int limit = size - 2;  // the loader ends the plane once this many bytes are written

  // best[i]: fewest file bytes that write d[0..i) with tokens that all end below the limit;
  // step[i]: the length of the last of those tokens, negative for a literal pair.
  std::vector<int> best(static_cast<std::size_t>(limit), none);
  std::vector<int> step(static_cast<std::size_t>(limit), 0);
  best[0] = 0;
  int equal = 0;  // how many bytes up to d[i - 1] equal d[i - 1]
  for (int i = 1; i < limit; ++i) {
    equal = i >= 2 && d[i - 1] == d[i - 2] ? equal + 1 : 1;
    if (i >= 2 && d[i - 2] != d[i - 1] && best[i - 2] + pair_cost < best[i]) {
      best[i] = best[i - 2] + pair_cost;
      step[i] = -2;
    }
    for (int n = 1; n <= std::min(equal, longest_run); ++n)
      if (best[i - n] + run_cost < best[i]) {
        best[i] = best[i - n] + run_cost;
        step[i] = n;
      }
  }

  // The last token begins at some j below the limit and ends at e, limit <= e <= size; the
  // bytes from e on are left as the mode set left them, zero.
  std::vector<int> equal_from(static_cast<std::size_t>(size), 1);
  for (int i = size - 2; i >= 0; --i) equal_from[i] = d[i] == d[i + 1] ? equal_from[i + 1] + 1 : 1;
  const auto zero_from = [&](int e) {
    for (int k = e; k < size; ++k)
      if (d[k] != 0) return false;
    return true;
  };
  int best_total = none;
  int last_start = 0;
  int last_step = 0;
  for (int j = std::max(0, limit - longest_run); j < limit; ++j) {
    if (best[j] >= none) continue;
    if (j + 2 >= limit && d[j] != d[j + 1] && zero_from(j + 2) &&
        best[j] + pair_cost < best_total) {
      best_total = best[j] + pair_cost;
      last_start = j;
      last_step = -2;
    }
    const int longest = std::min({equal_from[j], longest_run, size - j});
    for (int n = std::max(1, limit - j); n <= longest; ++n)
      if (zero_from(j + n) && best[j] + run_cost < best_total) {
        best_total = best[j] + run_cost;
        last_start = j;
        last_step = n;
      }
  }
  if (best_total >= none) return std::nullopt;

  std::vector<std::pair<int, int>> tokens;  // (start, step), last first
  tokens.emplace_back(last_start, last_step);
  for (int i = last_start; i > 0;) {
    const int s = step[i];
    const int length = s < 0 ? -s : s;
    tokens.emplace_back(i - length, s);
    i -= length;
  }
  std::vector<std::uint8_t> stream;
  stream.reserve(static_cast<std::size_t>(best_total));
  for (auto t = tokens.rbegin(); t != tokens.rend(); ++t) {
    const auto [start, s] = *t;
    if (s < 0) {
      stream.push_back(d[start]);
      stream.push_back(d[start + 1]);
    } else {
      stream.insert(stream.end(), 2, d[start]);
      stream.push_back(static_cast<std::uint8_t>(s));
    }
  }
  return stream;
}

std::vector<std::uint8_t> encode_picture(const Planes& planes, const std::string& source) {
  std::vector<std::uint8_t> file;
  std::string sizes;
  for (int p = 0; p < picture_plane_count; ++p) {
    const auto stream = encode_plane(planes[p]);
    if (!stream)
      throw InputError(source + ": plane " + std::to_string(p) +
                       " cannot be coded: the loader writes a plane's last byte only with a run, " +
                       "so the picture's last three bytes (the 24 pixels at the right end of row " +
                       "99) must be equal in this plane, or its last byte zero");
    file.insert(file.end(), stream->begin(), stream->end());
    sizes += (p ? ", " : "") + grouped(static_cast<long long>(stream->size()));
  }
  if (file.size() > picture_read_size)
    throw InputError(source + ": the picture needs " +
                     grouped(static_cast<long long>(file.size())) +
                     " bytes coded (planes 0-3: " + sizes + "); the loader reads " +
                     grouped(picture_read_size) + ": use larger areas of one colour");
  return file;
}

namespace {

struct LoadRun {
  PictureLoader loader;
};

void run_loader(Machine& m, void* context) {
  auto& run = *static_cast<LoadRun*>(context);
  screen_setup(m);
  load_picture(m, run.loader, picture_plane_count, picture_plane_size, picture_read_size,
               picture_file_name, picture_video_start);
  dos_terminate(m, 0);
}

// A folder of its own for the one file the emulated DOS opens, removed afterwards.
struct ScratchDir {
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quimbel-assets-XXXXXX");
    if (!::mkdtemp(pattern.data())) throw InputError("cannot make a temporary folder");
    path = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

}  // namespace

LoadedPicture load_with_demo(std::span<const std::uint8_t> file) {
  ScratchDir dir;
  write_file(dir.path + "/" + picture_file_name, file);
  auto m = std::make_unique<Machine>();
  auto run = std::make_unique<LoadRun>();
  machine_power_on(*m, dir.path);
  machine_run(*m, run_loader, run.get());

  LoadedPicture result;
  for (int k = 0; k < picture_plane_size; ++k) {
    const std::uint32_t cell = m->vga.memory[static_cast<std::uint16_t>(picture_video_start + k)];
    for (int p = 0; p < picture_plane_count; ++p)
      result.planes[p][k] = static_cast<std::uint8_t>(cell >> (8 * p));
  }
  // Pixel value to colour as the scan-out does it: attribute palette, then DAC.
  const auto& a = m->vga.attr.reg;
  for (int v = 0; v < 16; ++v) {
    const unsigned colour = (a[v] & 0x3Fu) | (a[0x14] & 0x0Cu) << 4;
    result.colours[v] = m->vga.dac_rgb[colour & m->vga.dac.pel_mask];
  }
  return result;
}

Pixels pixels_from_png(const PngImage& image, const Colours& colours, const std::string& source) {
  if (image.width != picture_width || image.height != picture_height)
    throw InputError(source + ": the picture is " + std::to_string(image.width) + "x" +
                     std::to_string(image.height) + " pixels; it must be 640x100");
  Pixels pixels(static_cast<std::size_t>(picture_width) * picture_height);
  const auto where = [&](std::size_t i) {
    return "(" + std::to_string(i % picture_width) + ", " + std::to_string(i / picture_width) + ")";
  };
  if (image.indexed) {
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      if (image.pixels[i] > 15)
        throw InputError(source + ": pixel " + where(i) + " has palette index " +
                         std::to_string(image.pixels[i]) + "; the picture takes indices 0-15");
      pixels[i] = image.pixels[i];
    }
    return pixels;
  }
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const std::uint32_t c = static_cast<std::uint32_t>(image.pixels[3 * i]) << 16 |
                            static_cast<std::uint32_t>(image.pixels[3 * i + 1]) << 8 |
                            image.pixels[3 * i + 2];
    // The first match: the plane-3 colour that values 8-15 share is taken as 8, which
    // leaves planes 0-2 clear and codes smallest.
    int value = -1;
    for (int v = 0; v < 16 && value < 0; ++v)
      if (colours[v] == c) value = v;
    if (value < 0) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%06X", c);
      throw InputError(source + ": pixel " + where(i) + " has colour #" + hex +
                       ", which is not one of the demo's colours (black, the seven cyan " +
                       "shades, the plane-3 colour)");
    }
    pixels[i] = static_cast<std::uint8_t>(value);
  }
  return pixels;
}

}  // namespace quimbel::assets
