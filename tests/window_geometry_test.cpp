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

TEST(WindowGeometry, IntegerModeShowsTheLargestWholeBlocksShapedAsTheMonitorsPixels) {
  // Blocks of w x h output pixels are within 5 % of 5:6 when w/h is in [0.792, 0.875]:
  // 4x5 (0.8), 5x6 (0.833), 6x7 (0.857), 7x8 (0.875), 8x10, 9x11 (0.818), ...
  struct Case {
    int w, h;
    Rect r;
  };
  for (const Case c : {
           Case{1920, 1080, {320, 40, 1280, 1000}},  // 4x5: 5x6 would be 1200 tall
           Case{1280, 1024, {0, 12, 1280, 1000}},    // 4x5 just fits
           Case{1600, 1200, {0, 0, 1600, 1200}},     // 5x6: square pixels at 4:3
           Case{2560, 1440, {320, 20, 1920, 1400}},  // 6x7 (42) beats 5x6 (30)
           Case{3840, 2160, {640, 80, 2560, 2000}},  // 8x10; 9x10 is 8 % off
           Case{1280, 960, {0, 80, 1280, 800}},      // no 5:6 block fits: square 4x4
           Case{700, 500, {30, 50, 640, 400}},       // square 2x2
           Case{300, 200, {16, 0, 267, 200}},        // under 320x200: the letterbox
       }) {
    EXPECT_EQ(whole_blocks(c.w, c.h), c.r) << c.w << "x" << c.h;
  }
  // Beside the inspector's panel, the rest of the window has the blocks.
  const Layout l = window_layout(1920, 1080, 1, true);
  EXPECT_EQ(l.panel, (Rect{1600, 420, 320, 240}));
  EXPECT_EQ(l.picture, (Rect{160, 40, 1280, 1000}));  // 4x5 in 1600x1080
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

namespace quimbel::test {
namespace {

TEST(WindowGeometry, AClickMapsBackToTheFramePixelUnderIt) {
  struct Case {
    Rect picture;
    int x, y;
    bool inside;
    int pixel_x, pixel_y;
  };
  const Case cases[] = {
      {{0, 0, 320, 240}, 0, 0, true, 0, 0},
      {{0, 0, 320, 240}, 319, 239, true, 319, 199},
      {{0, 0, 320, 240}, 100, 60, true, 100, 50},  // 240 rows show 200: 6 for every 5
      {{0, 0, 320, 240}, 320, 10, false, 0, 0},    // the panel beside it
      {{160, 60, 960, 720}, 160 + 3 * 77 + 2, 60 + 719, true, 77, 199},
      {{160, 60, 960, 720}, 159, 100, false, 0, 0},
      {{160, 60, 960, 720}, 500, 780, false, 0, 0},
  };
  for (const Case& c : cases) {
    int px = 0;
    int py = 0;
    EXPECT_EQ(frame_pixel_at(c.picture, c.x, c.y, px, py), c.inside) << c.x << "," << c.y;
    if (!c.inside) continue;
    EXPECT_EQ(px, c.pixel_x) << c.x << "," << c.y;
    EXPECT_EQ(py, c.pixel_y) << c.x << "," << c.y;
  }
}

}  // namespace
}  // namespace quimbel::test
