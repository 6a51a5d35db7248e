// Where the picture goes in the window: the window's whole multiple, the 4:3 letterbox and
// sharp-bilinear's whole-pixel enlargement.
#include <gtest/gtest.h>

#include "host/window/geometry.h"

namespace quimbel::test {
namespace {

TEST(WindowGeometry, WindowIsTheLargestWholeMultipleOf320x240ThatFits) {
  struct Case {
    int usable_w, usable_h, scale;
  };
  for (const Case c : {Case{1280, 1024, 4}, Case{1920, 1080, 4}, Case{1920, 1200, 5},
                       Case{1600, 1199, 4}, Case{3840, 2160, 9}, Case{300, 200, 1}}) {
    EXPECT_EQ(largest_scale(c.usable_w, c.usable_h), c.scale) << c.usable_w << "x" << c.usable_h;
  }
}

TEST(WindowGeometry, PictureIsLetterboxedAt4To3InAnyWindow) {
  struct Case {
    int w, h;
    Rect r;
  };
  for (const Case c : {Case{1280, 960, {0, 0, 1280, 960}},      // a whole multiple: no bars
                       Case{1920, 1080, {240, 0, 1440, 1080}},  // wide: bars left and right
                       Case{800, 900, {0, 150, 800, 600}},      // tall: bars above and below
                       Case{321, 240, {0, 0, 320, 240}},        // one column to spare
                       Case{0, 480, {}}}) {
    EXPECT_EQ(letterbox(c.w, c.h), c.r) << c.w << "x" << c.h;
  }
}

TEST(WindowGeometry, SharpBilinearEnlargesByWholePixelsUpToTheTarget) {
  // 1440x1080: 4 whole pixels across (1280), 5 down (1000); the last step is smoothed.
  EXPECT_EQ(sharp_prescale({240, 0, 1440, 1080}), (Size{1280, 1000}));
  // 1600x1200 is exact: every pixel 5x6, nothing left to smooth.
  EXPECT_EQ(sharp_prescale({0, 0, 1600, 1200}), (Size{1600, 1200}));
  // Smaller than the frame: never below one pixel.
  EXPECT_EQ(sharp_prescale({0, 0, 200, 150}), (Size{320, 200}));
}

}  // namespace
}  // namespace quimbel::test
