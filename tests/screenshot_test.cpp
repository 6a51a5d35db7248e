// F12's two PNG files: the exact frame with its pixel shape in pHYs, and the 5x6 copy.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "host/outputs/png.h"
#include "host/window/screenshot.h"
#include "test_support.h"
#include "tools/assets/png_io.h"

namespace quimbel::test {
namespace {

// The pHYs chunk's pixels per unit across and down, or {0, 0} when there is none.
std::pair<std::uint32_t, std::uint32_t> phys_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t at = bytes.find("pHYs");
  // The 13 bytes are the four-letter tag, two four-byte words and the unit byte, so a chunk cut
  // short gives {0, 0} and word() never reads past the end.
  if (at == std::string::npos || at + 13 > bytes.size()) return {0, 0};
  auto word = [&](std::size_t i) {
    std::uint32_t v = 0;
    // PNG stores words high byte first: 00 00 00 06 gives 6. The cast stops a char of 0x80 or more
    // from sign-extending over the bytes already gathered.
    for (int k = 0; k < 4; ++k) v = v << 8 | static_cast<std::uint8_t>(bytes[i + k]);
    return v;
  };
  return {word(at + 4), word(at + 8)};
}

TEST(Screenshot, WritesTheExactFrameAndAFiveBySixCopyUnderTheFirstFreeNumber) {
  TempDir dir;
  auto frame = std::make_unique<Frame>();
  for (int i = 0; i < screen_width * screen_height; ++i) {
    // The unsigned product wraps, and the odd multiplier keeps the low 24 bits different for each
    // i here, so a pixel copied from the wrong place shows up.
    frame->pixels[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFF;
  }
  ScreenshotNames names;
  std::string error;
  ASSERT_TRUE(save_screenshot(*frame, dir.str(), {}, names, error)) << error;
  EXPECT_EQ(names.exact, "quimbel-0001.png");
  EXPECT_EQ(names.aspect, "quimbel-0001-1600x1200.png");

  const assets::PngImage exact = assets::read_png((dir.path() / names.exact).string());
  const assets::PngImage copy = assets::read_png((dir.path() / names.aspect).string());
  EXPECT_EQ(exact.pixels, frame_rgb(*frame));
  // The loop below indexes by these sizes, so a mismatch has to end the test here.
  ASSERT_EQ(copy.width, 1600);
  ASSERT_EQ(copy.height, 1200);
  int wrong = 0;
  // Steps of 7 and 3 share no factor with the 6 and 5 of the scaling, so the samples reach every
  // position inside the enlarged pixels, edges included.
  for (int y = 0; y < 1200; y += 7) {
    for (int x = 0; x < 1600; x += 3) {
      for (int c = 0; c < 3; ++c) {
        // For example, y = 7 and x = 6 must show source row 1, column 1.
        wrong +=
            copy.pixels[(y * 1600 + x) * 3 + c] != exact.pixels[((y / 6) * 320 + x / 5) * 3 + c];
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  // Mode 0Dh's pixels are 1.2 times taller than wide: 6 a unit across, 5 down.
  EXPECT_EQ(phys_of(dir.path() / names.exact), std::make_pair(6u, 5u));
  EXPECT_EQ(phys_of(dir.path() / names.aspect), std::make_pair(1u, 1u));

  // The first pair is still in the folder, so number 1 is taken.
  ASSERT_TRUE(save_screenshot(*frame, dir.str(), {}, names, error)) << error;
  EXPECT_EQ(names.exact, "quimbel-0002.png");
}

TEST(Screenshot, AFolderThatCannotBeWrittenIsAReasonNotACrash) {
  TempDir dir;
  auto frame = std::make_unique<Frame>();
  ScreenshotNames names;
  std::string error;
  // Nothing creates this subfolder, so the save has nowhere to write.
  EXPECT_FALSE(save_screenshot(*frame, (dir.path() / "missing").string(), {}, names, error));
  EXPECT_NE(error.find("quimbel-0001.png"), std::string::npos) << error;
}

}  // namespace
}  // namespace quimbel::test
