// Golden frames: whole frames of the scene (its picture and curve, with a boxy font and a
// short text) compared pixel for pixel with the PNGs in tests/golden. `make golden` runs this test
// with QUIMBEL_UPDATE_GOLDEN=1, which writes the PNGs instead and says which of them changed.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "demo/text_code.h"
#include "demo/text_scroller.h"
#include "display_support.h"
#include "host/outputs/png.h"
#include "tools/assets/png_io.h"

namespace quimbel::test {
namespace {

// The first frame; 62 and 63, either side of the meeting of two dots in memory row 108,
// after which one of them is gone; and two further down the curve, as the dots spread out.
constexpr std::uint32_t golden_frames[] = {1, 62, 63, 100, 300};

std::string golden_name(std::uint32_t frame) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%04u.png", frame);
  return name;
}

// Every glyph a box of its own colour (1 + glyph mod 7) with a bar across its middle.
std::vector<std::uint8_t> box_font() {
  std::vector<std::uint8_t> font(font_file_size);
  for (int p = 0; p < font_plane_count; ++p) {
    for (int g = 0; g < glyph_count; ++g) {
      if (((1 + g % 7) >> p & 1) == 0) continue;
      for (int r = 0; r < glyph_rows; ++r) {
        const bool edge = r < 4 || r >= glyph_rows - 4 || (r >= 24 && r < 28);
        for (int b = 0; b < glyph_row_bytes; ++b) {
          const std::uint8_t side = b == 0 ? 0xE0 : b == glyph_row_bytes - 1 ? 0x07 : 0x00;
          font[p * font_plane_size + g * glyph_size + r * glyph_row_bytes + b] = edge ? 0xFF : side;
        }
      }
    }
  }
  return font;
}

std::vector<std::uint8_t> scrambled_text(const std::string& text) {
  std::vector<std::uint8_t> bytes(text.size() + 2);  // the ending zero, and even
  std::copy(text.begin(), text.end(), bytes.begin());
  bytes.resize(bytes.size() & ~std::size_t{1});
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const auto w = scramble_word(static_cast<std::uint16_t>(bytes[i] | bytes[i + 1] << 8));
    bytes[i] = static_cast<std::uint8_t>(w);
    bytes[i + 1] = static_cast<std::uint8_t>(w >> 8);
  }
  return bytes;
}

// Pixels that differ, and the first of them.
struct Difference {
  int pixels = 0;
  int first_x = -1;
  int first_y = -1;
};

Difference compare(const assets::PngImage& stored, const std::vector<std::uint8_t>& shown) {
  Difference d;
  if (stored.width != screen_width || stored.height != screen_height || stored.indexed)
    return {screen_width * screen_height, 0, 0};
  for (int i = 0; i < screen_width * screen_height; ++i) {
    const std::size_t at = static_cast<std::size_t>(i) * 3;
    if (std::equal(shown.begin() + at, shown.begin() + at + 3, stored.pixels.begin() + at))
      continue;
    if (d.pixels++ == 0) {
      d.first_x = i % screen_width;
      d.first_y = i / screen_width;
    }
  }
  return d;
}

TEST(GoldenFrames, SceneFramesMatchTheStoredPngs) {
  // Given the scene,
  TempDir dir;
  write_scene(dir);
  dir.write("QUIMBEL.FNT", box_font());
  dir.write("QUIMBEL.COD", scrambled_text("ABC XYZ 0123 "));
  Rig rig(dir.str());
  std::map<std::uint32_t, Frame> shown;
  FrameTap tap;
  tap.on_frame = [&](const Frame& f) {
    for (const std::uint32_t n : golden_frames) {
      if (f.number == n) shown[n] = f;
    }
  };
  // when the demo runs to the last golden frame,
  ASSERT_EQ(run_demo(rig, golden_frames[std::size(golden_frames) - 1], tap), 0);

  // then each golden frame is the stored picture, or (updating) the stored picture becomes it.
  const bool update = std::getenv("QUIMBEL_UPDATE_GOLDEN") != nullptr;
  const std::filesystem::path golden_dir =
      std::filesystem::path(QUIMBEL_SOURCE_DIR) / "tests/golden";
  const std::filesystem::path actual_dir =
      std::filesystem::path(QUIMBEL_BINARY_DIR) / "golden-actual";
  for (const std::uint32_t n : golden_frames) {
    ASSERT_EQ(shown.count(n), 1u) << "frame " << n << " was not shown";
    const std::string name = golden_name(n);
    const std::string golden = (golden_dir / name).string();
    assets::PngImage stored;
    std::string error;
    bool have = true;
    try {
      stored = assets::read_png(golden);
    } catch (const assets::InputError& e) {
      have = false;
      error = e.what();
    }
    const Difference d = have ? compare(stored, frame_rgb(shown[n])) : Difference{};
    if (update) {
      if (have && d.pixels == 0) {
        std::printf("golden: %s unchanged\n", name.c_str());
        continue;
      }
      std::filesystem::create_directories(golden_dir);
      ASSERT_TRUE(write_frame_png(golden, shown[n], error)) << error;
      if (have) {
        std::printf("golden: %s changed in %d pixels, the first at (%d, %d)\n", name.c_str(),
                    d.pixels, d.first_x, d.first_y);
      } else {
        std::printf("golden: %s new\n", name.c_str());
      }
      continue;
    }
    ASSERT_TRUE(have) << error << "; run `make golden` to write it";
    if (d.pixels != 0) {
      std::filesystem::create_directories(actual_dir);
      const std::string actual = (actual_dir / name).string();
      write_frame_png(actual, shown[n], error);
      ADD_FAILURE() << "frame " << n << " differs from " << golden << " in " << d.pixels
                    << " pixels, the first at (" << d.first_x << ", " << d.first_y << "); it is in "
                    << actual
                    << ". If the change is meant, run `make golden` and look at the PNGs.";
    }
  }
}

}  // namespace
}  // namespace quimbel::test
