// The messages over the picture: which lines they are, when a notice goes, and what the
// overlay holds (white text in dark boxes, nothing elsewhere).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/window/messages.h"

namespace quimbel::test {
namespace {

constexpr std::int64_t second_ns = 1'000'000'000;

TEST(WindowMessages, LastingStatesComeFirstAndANoticeGoesAfterTwoSeconds) {
  Messages m;
  messages_notice(m, "volume 70 %", 0);
  EXPECT_TRUE(messages_update(m, {"paused"}, second_ns));
  EXPECT_EQ(m.lines, (std::vector<std::string>{"paused", "volume 70 %"}));
  EXPECT_FALSE(messages_update(m, {"paused"}, second_ns + 1));  // nothing new to draw
  EXPECT_TRUE(messages_update(m, {"paused"}, 2 * second_ns));
  EXPECT_EQ(m.lines, std::vector<std::string>{"paused"});
  EXPECT_TRUE(messages_update(m, {}, 2 * second_ns));
  EXPECT_TRUE(m.lines.empty());
  EXPECT_EQ(m.used, (Size{0, 0}));
}

TEST(WindowMessages, LongLinesWrapAtWordsWithinTheFrameAndTheOverlayHoldsFourAtMost) {
  Messages m;
  // 51 characters fit in 320 pixels (4 each side for the margin, 2 for the box, 6 a glyph).
  const std::string word50(50, 'x');
  const std::string word60(60, 'y');
  messages_notice(m, "a " + word50 + " " + word60 + " b", 0);
  messages_update(m, {}, 0);
  EXPECT_EQ(m.lines, (std::vector<std::string>{"a", word50, std::string(51, 'y'),
                                               std::string(9, 'y') + " b"}));
  // Exactly a line's worth stays one line.
  messages_notice(m, "ab " + std::string(48, 'z'), 0);
  messages_update(m, {}, 0);
  EXPECT_EQ(m.lines, std::vector<std::string>{"ab " + std::string(48, 'z')});
  messages_notice(m, "a " + word50 + " " + word60 + " b", 0);
  messages_update(m, {"paused", "muted"}, 0);
  EXPECT_EQ(m.lines.size(), 4u);
  EXPECT_EQ(m.lines[2], "a");
}

TEST(WindowMessages, TheOverlayIsWhiteTextInDarkBoxesAndClearElsewhere) {
  Messages m;
  messages_update(m, {"m"}, 0);
  // One glyph: the box from (4, 4), 5 + 4 wide and 7 + 4 high.
  EXPECT_EQ(m.used, (Size{13, 15}));
  const auto at = [&](int x, int y) { return m.pixels[y * overlay_width + x]; };
  EXPECT_EQ(at(4, 4), 0xC0000000u);  // the box's corner
  EXPECT_EQ(at(6, 6), 0xFFFFFFFFu);  // M's top left pixel
  EXPECT_EQ(at(3, 4), 0u);           // outside the box
  EXPECT_EQ(at(13, 4), 0u);
  EXPECT_EQ(at(4, 15), 0u);
  messages_update(m, {}, 0);
  for (std::uint32_t pixel : m.pixels) ASSERT_EQ(pixel, 0u);
}

TEST(WindowMessages, WithMessagesOffThereAreNone) {
  Messages m;
  m.shown = false;
  messages_notice(m, "volume 70 %", 0);
  EXPECT_FALSE(messages_update(m, {"paused"}, 0));
  EXPECT_TRUE(m.lines.empty());
  EXPECT_EQ(m.used, (Size{0, 0}));
}

}  // namespace
}  // namespace quimbel::test
