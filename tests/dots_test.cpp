#include "demo/dots.h"

#include <algorithm>
#include <random>
#include <vector>

#include "demo/screen.h"
#include "platform/pc.h"
#include "test_support.h"

namespace quimbel::test {
namespace {

constexpr int row_pixels = 320;

// The demo's screen with planes 0-2 full of noise, which the dots must neither change nor
// be affected by.
struct Field {
  TempDir dir;
  Rig rig{dir.str()};
  Machine& m = rig.m();
  Dots& dots = rig.demo->dots;
  std::vector<std::uint32_t> planes012;

  Field() {
    screen_setup(m);
    std::mt19937 random(7);
    for (std::uint32_t i = 0; i < 0x10000; ++i) {
      const std::uint32_t word = random() & 0x00FFFFFFu;
      vga_set_memory_word(m.vga, static_cast<std::uint16_t>(i), word);
      planes012.push_back(word);
    }
  }

  void place_all() {
    for (int n = dot_count; n >= 1; --n) dot_init(m, dots, n);
    split_setup(m);
  }

  void step(int count = 1) {
    for (int i = 0; i < count; ++i) dots_step(m, dots);
  }

  // The lit pixels (plane-3 bits) of bytes 0-39 of a memory row, left to right.
  std::vector<int> lit(int row) const {
    std::vector<int> pixels;
    for (int x = 0; x < row_pixels; ++x) {
      if (m.vga.planes[3][static_cast<std::size_t>(row * 80 + x / 8)] & 0x80 >> (x % 8))
        pixels.push_back(x);
    }
    return pixels;
  }

  // Set plane-3 bits below video offset `end` (all of the plane by default; the split
  // area is offsets 0-9759).
  int plane3_bits(int end = 65536) const {
    int bits = 0;
    for (int i = 0; i < end; ++i)
      bits += __builtin_popcount(m.vga.planes[3][static_cast<std::size_t>(i)]);
    return bits;
  }

  bool planes012_unchanged() const {
    for (std::size_t i = 0; i < planes012.size(); ++i) {
      const auto offset = static_cast<std::uint16_t>(i);
      if ((vga_memory_word(m.vga, offset) & 0x00FFFFFFu) != planes012[i]) return false;
    }
    return true;
  }
};

// Dot n's starting pixel and memory row.
struct Place {
  int pixel;
  int row;
};
constexpr Place start[dot_count] = {
    {0, 4},   {35, 40},  {16, 60}, {150, 80}, {30, 108}, {319, 20}, {137, 24},
    {18, 28}, {89, 32},  {21, 36}, {299, 40}, {162, 44}, {43, 48},  {226, 52},
    {61, 56}, {160, 60}, {6, 64},  {173, 68}, {217, 72}, {73, 76},  {192, 80},
    {18, 84}, {291, 88}, {13, 92}, {186, 96}, {65, 100}, {37, 104}, {219, 108}};

TEST(Dots, TwentyEightPlacementsSetOnePlaneThreeBitEach) {
  Field f;
  f.place_all();
  EXPECT_EQ(f.plane3_bits(), 28);
  for (int n = 1; n <= dot_count; ++n) {
    const std::vector<int> row = f.lit(start[n - 1].row);
    EXPECT_NE(std::find(row.begin(), row.end(), start[n - 1].pixel), row.end()) << "dot " << n;
    const DotRecord& dot = f.dots.dot_table[n - 1];
    EXPECT_EQ(dot.column, start[n - 1].pixel / 8) << "dot " << n;
    EXPECT_EQ(dot.row_offset, start[n - 1].row * 80) << "dot " << n;
    EXPECT_EQ(dot.unused, 0);
  }
  EXPECT_TRUE(f.planes012_unchanged());
  EXPECT_EQ(f.m.vga.seq.index, 0x02);
}

TEST(Dots, FirstStepMovesEachDotByItsSpeed) {
  Field f;
  f.place_all();
  f.step();
  EXPECT_EQ(f.lit(4), std::vector<int>{1});    // dot 1, speed 1
  EXPECT_EQ(f.lit(20), std::vector<int>{0});   // dot 6 passed pixel 319
  EXPECT_EQ(f.lit(36), std::vector<int>{26});  // dot 10, speed 5, into byte 3 on the way
  EXPECT_EQ(f.dots.dot_table[5].column, 0);
  EXPECT_EQ(f.dots.dot_table[9].column, 3);
  EXPECT_EQ(f.m.vga.seq.index, 0x02);
  EXPECT_EQ(f.m.vga.seq.reg[2], 0x08);
  EXPECT_EQ(f.m.vga.gc.reg[4], 3);
}

TEST(Dots, EqualSpeedPairsKeepTheirDistanceAndRow108LosesADotAtStep63) {
  Field f;
  f.place_all();
  struct Pair {
    int row, first, distance;
  };
  const Pair pairs[] = {{40, 35, 264}, {60, 16, 144}, {80, 150, 42}};
  std::vector<int> row108_at_65;
  for (int step = 1; step <= 400; ++step) {
    f.step();
    for (const Pair& p : pairs) {
      const int a = (p.first + step) % row_pixels;
      std::vector<int> expected = {a, (a + p.distance) % row_pixels};
      std::sort(expected.begin(), expected.end());
      ASSERT_EQ(f.lit(p.row), expected) << "row " << p.row << ", step " << step;
    }
    ASSERT_EQ(f.plane3_bits(9760), step < 63 ? 28 : 27) << "step " << step;
    if (step == 62) {
      EXPECT_EQ(f.lit(108), (std::vector<int>{85, 92}));
    }
    if (step == 63) {
      EXPECT_EQ(f.lit(108), std::vector<int>{88});
    }
    if (step == 64) {
      EXPECT_EQ(f.lit(108), std::vector<int>{92});
    }
    if (step == 65) {
      EXPECT_EQ(f.lit(108), std::vector<int>{96});
      row108_at_65 = f.lit(108);
    }
    if (step == 65 + 106 || step == 65 + 212) {
      EXPECT_EQ(f.lit(108), row108_at_65);
    }
    if (step >= 65) {
      ASSERT_EQ(f.dots.dot_table[4].column, 11) << "dot 5 stays behind, step " << step;
    }
  }
  EXPECT_TRUE(f.planes012_unchanged());
}

TEST(Dots, TwoSeedsInOneByteShareOneBitThatMovesAtTheirSummedSpeed) {
  Field f;
  f.dots.dot_seeds[0] = {6, 1, 1};   // dot 1: pixel 3 of row 4
  f.dots.dot_seeds[1] = {12, 1, 2};  // dot 2: pixel 6 of the same byte
  dot_init(f.m, f.dots, 2);
  dot_init(f.m, f.dots, 1);
  EXPECT_EQ(f.lit(4), std::vector<int>{3});  // the dot placed later wins the byte

  f.step();
  EXPECT_EQ(f.lit(4), std::vector<int>{6});
  f.step();  // dot 2's shift makes the bit drop out: dot 2 carries it into byte 1
  EXPECT_EQ(f.lit(4), std::vector<int>{9});
  f.step();
  EXPECT_EQ(f.lit(4), std::vector<int>{11});
  EXPECT_EQ(f.dots.dot_table[0].column, 0);
  EXPECT_EQ(f.dots.dot_table[1].column, 1);
  EXPECT_EQ(f.plane3_bits(), 1);
}

}  // namespace
}  // namespace quimbel::test
