// The inspector's strip of the run so far: where a frame is marked on it, and which frame a
// point of it goes to.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "host/inspect/run_strip.h"

namespace quimbel::test {
namespace {

// The columns of the panel's row `y` drawn in `colour`.
std::vector<int> columns_in(const PanelPixels& pixels, int y, std::uint32_t colour) {
  std::vector<int> columns;
  for (int x = 0; x < panel_width; ++x) {
    if (pixels[static_cast<std::size_t>(y * panel_width + x)] == colour) columns.push_back(x);
  }
  return columns;
}

TEST(RunStrip, APointGoesToTheFrameUnderItFromFrameOneToTheFurthest) {
  constexpr int first = run_strip_bar_x;
  constexpr int last = run_strip_bar_x + run_strip_bar_width - 1;
  constexpr std::uint32_t columns = run_strip_bar_width - 1;
  const struct {
    int x;
    std::uint32_t furthest;
    std::uint32_t frame;
  } cases[] = {
      {first, 5000, 1},
      {last, 5000, 5000},  // the bar's two ends
      {0, 5000, 1},
      {panel_width + 40, 5000, 5000},  // dragged past them
      {first + 10, 1, 1},
      {last, 1, 1},  // a run of one frame
      // Two frames a column: column c is frame 1 + 2c.
      {first + 7, 2 * columns + 1, 15},
      {first + 100, 2 * columns + 1, 201},
      // Fewer frames than columns: the nearest frame.
      {first + columns / 2, 3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.x << " of " << c.furthest);
    EXPECT_EQ(run_strip_frame_at(c.x, c.furthest), c.frame);
  }
  EXPECT_TRUE(run_strip_contains(first, run_strip_y));
  EXPECT_TRUE(run_strip_contains(5, run_strip_y + run_strip_height - 1));
  EXPECT_FALSE(run_strip_contains(first, run_strip_y - 1));
  EXPECT_FALSE(run_strip_contains(first, run_strip_y + run_strip_height));
}

TEST(RunStrip, TheMarkIsWhereAPressGoesToThatFrame) {
  auto pixels = std::make_unique<PanelPixels>();
  constexpr std::uint32_t mark = 0xFFFFFF;
  for (const std::uint32_t furthest : {1u, 100u, 291u, 5000u, 250'000u}) {
    for (const std::uint32_t frame : {1u, furthest / 3, furthest / 2 + 1, furthest}) {
      if (frame == 0) continue;
      SCOPED_TRACE(testing::Message() << "frame " << frame << " of " << furthest);
      pixels->fill(0x123456);
      run_strip_draw(*pixels, frame, furthest);
      const std::vector<int> marked = columns_in(*pixels, run_strip_y + 3, mark);
      ASSERT_FALSE(marked.empty());
      EXPECT_LE(marked.back() - marked.front(), 1);
      // A press on the mark's right column goes to the frame, as near as a column says.
      const std::uint32_t under = run_strip_frame_at(marked.back(), furthest);
      const std::uint32_t frames_a_column = furthest / (run_strip_bar_width - 1) + 1;
      EXPECT_LE(under > frame ? under - frame : frame - under, frames_a_column);
      // The strip draws over its own rows only.
      EXPECT_EQ((*pixels)[static_cast<std::size_t>((run_strip_y - 1) * panel_width)], 0x123456u);
    }
  }
}

}  // namespace
}  // namespace quimbel::test
