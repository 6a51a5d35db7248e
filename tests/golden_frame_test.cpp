// Golden frames: whole frames of the scene (picture, curve, empty font and text) compared
// pixel for pixel with the PNGs in tests/golden. `make golden` runs this test with
// QUIMBEL_UPDATE_GOLDEN=1, which writes the PNGs instead and says which of them changed.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "display_support.h"
#include "host/png.h"

namespace quimbel::test {
namespace {

// The first frame, one on the way down the curve, and the turn at record 1.
constexpr std::uint32_t golden_frames[] = {1, 700, 1421};

std::string golden_name(std::uint32_t frame) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%04u.png", frame);
  return name;
}

// Pixels that differ, and the first of them.
struct Difference {
  int pixels = 0;
  int first_x = -1;
  int first_y = -1;
};

Difference compare(const RgbImage& a, const RgbImage& b) {
  Difference d;
  if (a.width != b.width || a.height != b.height) return {a.width * a.height, 0, 0};
  for (int i = 0; i < a.width * a.height; ++i) {
    const std::size_t at = static_cast<std::size_t>(i) * 3;
    if (a.rgb[at] == b.rgb[at] && a.rgb[at + 1] == b.rgb[at + 1] && a.rgb[at + 2] == b.rgb[at + 2])
      continue;
    if (d.pixels++ == 0) {
      d.first_x = i % a.width;
      d.first_y = i / a.width;
    }
  }
  return d;
}

TEST(GoldenFrames, SceneFramesMatchTheStoredPngs) {
  // Given the scene,
  TempDir dir;
  write_scene(dir);
  Rig rig(dir.str());
  std::map<std::uint32_t, RgbImage> shown;
  FrameTap tap;
  tap.on_frame = [&](const Frame& f) {
    for (const std::uint32_t n : golden_frames) {
      if (f.number == n) shown[n] = frame_image(f);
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
    RgbImage stored;
    std::string error;
    const bool have = read_png(golden, stored, error);
    const Difference d = have ? compare(stored, shown[n]) : Difference{};
    if (update) {
      if (have && d.pixels == 0) {
        std::printf("golden: %s unchanged\n", name.c_str());
        continue;
      }
      std::filesystem::create_directories(golden_dir);
      ASSERT_TRUE(write_png(golden, shown[n], error)) << error;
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
      write_png(actual, shown[n], error);
      ADD_FAILURE() << "frame " << n << " differs from " << golden << " in " << d.pixels
                    << " pixels, the first at (" << d.first_x << ", " << d.first_y << "); it is in "
                    << actual
                    << ". If the change is meant, run `make golden` and look at the PNGs.";
    }
  }
}

}  // namespace
}  // namespace quimbel::test
