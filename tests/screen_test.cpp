// Screen set-up and the split screen on the emulated VGA: the registers the effects rely
// on, the colours of the pixel values, and an area below the split that never moves.
#include <array>
#include <random>
#include <vector>

#include "display_support.h"

namespace quimbel::test {
namespace {

TEST(Screen, SetupAndSplitLeaveTheRegistersTheEffectsRelyOn) {
  Rig rig(".");
  std::vector<std::array<std::uint8_t, 3>> dac;
  std::array<std::uint8_t, 4> crtc{};
  std::uint8_t seq_index = 0, map_mask = 0;
  run_as_program(rig.m(), [&](Machine& m) {
    // Given the demo's two set-up steps,
    screen_setup(m);
    split_setup(m);
    // when the registers are read back,
    for (const std::uint8_t e : {0, 1, 2, 3, 4, 5, 6, 7, 0x17}) {
      out8(m, 0x3C7, e);
      dac.push_back({in8(m, 0x3C9), in8(m, 0x3C9), in8(m, 0x3C9)});
    }
    const std::array<std::uint8_t, 4> crtc_index = {0x07, 0x09, 0x13, 0x18};
    for (std::size_t i = 0; i < crtc.size(); ++i) {
      out8(m, 0x3D4, crtc_index[i]);
      crtc[i] = in8(m, 0x3D5);
    }
    seq_index = in8(m, 0x3C4);
    map_mask = in8(m, 0x3C5);
  });
  // then DAC 1-7 are the cyan ramp and DAC 0 and 17h keep the mode's black and white;
  const std::vector<std::array<std::uint8_t, 3>> expected_dac = {
      {0, 0, 0},   {0, 32, 32}, {0, 35, 35}, {0, 38, 38}, {0, 41, 41},
      {0, 44, 44}, {0, 47, 47}, {0, 50, 50}, {63, 63, 63}};
  EXPECT_EQ(dac, expected_dac);
  // line compare is 155 with bits 8 and 9 clear, the vertical timing bits and double
  // scanning are the mode's, and rows are 80 bytes;
  const std::array<std::uint8_t, 4> expected_crtc = {0x0F, 0x80, 0x28, 0x9B};
  EXPECT_EQ(crtc, expected_crtc);
  // the map mask is 03h with its index left selected;
  EXPECT_EQ(seq_index, 0x02);
  EXPECT_EQ(map_mask, 0x03);
  // palette registers 0-7 are the mode's, 8-15 all 17h; pixel panning mode is on, colour
  // select and plane enable are the mode's, and the display is blanked.
  const Vga& vga = rig.m().vga;
  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(vga.attr.reg[i], i < 8 ? i : 0x17) << "palette " << i;
  EXPECT_EQ(vga.attr.reg[0x10], 0x25);
  EXPECT_EQ(vga.attr.reg[0x12], 0x0F);
  EXPECT_EQ(vga.attr.reg[0x14], 0x00);
  EXPECT_FALSE(vga.attr.display_on);
}

TEST(Screen, PixelValuesEightToFifteenAllShowOneColourOverWhatPlanesZeroToTwoHold) {
  Rig rig(".");
  std::vector<std::uint32_t> upper, lower;
  FrameTap tap;
  tap.on_frame = [&](const Frame& f) {
    for (unsigned v = 0; v < 16; ++v) {
      upper.push_back(f.pixels[v * 8 + 3]);
      lower.push_back(f.pixels[78 * screen_width + v * 8 + 3]);
    }
  };
  tap.attach(rig.m());
  run_as_program(rig.m(), [&](Machine& m) {
    // Given the demo's screen with pixel values 0-15, eight pixels each, in memory row 0,
    screen_setup(m);
    split_setup(m);
    for (unsigned p = 0; p < 4; ++p) {
      out8(m, 0x3C5, static_cast<std::uint8_t>(1u << p));
      for (unsigned v = 0; v < 16; ++v) {
        vram_write(m, static_cast<std::uint16_t>(v), (v >> p & 1) ? 0xFF : 0x00);
      }
    }
    // when the path scroller shows a frame (its record (0, 0) puts the window there too),
    while (tap.shown < 1) {
      sti(m);
      path_step(m, rig.demo->path);
    }
  });
  // then 0 is black, 1-7 the cyan shades, and 8-15 the one white, above and below the split.
  std::vector<std::uint32_t> expected = {0x000000, 0x008282, 0x008E8E, 0x009A9A,
                                         0x00A6A6, 0x00B2B2, 0x00BEBE, 0x00CACA};
  expected.resize(16, 0xFFFFFF);
  EXPECT_EQ(upper, expected);
  EXPECT_EQ(lower, expected);
}

TEST(Screen, AreaBelowTheSplitShowsOffsetZeroUnpannedWhateverTheWindowDoes) {
  // Given records with every panning and start addresses all over display memory,
  Rig rig(".");
  std::mt19937 random(11);
  std::vector<CurvePoint> records;
  constexpr std::uint32_t frames = 16;
  for (std::uint32_t n = 1; n <= frames; ++n) {
    const CurvePoint p = {static_cast<std::uint16_t>((random() & ~7u) | (n & 7)),
                          static_cast<std::uint16_t>(random())};
    set_record(rig.demo->path, walk_record(n), p);
    records.push_back(p);
  }
  std::vector<std::uint32_t> first_lower;
  std::vector<std::uint32_t> moved;
  std::vector<int> mismatches;
  FrameTap tap;
  tap.on_frame = [&](const Frame& f) {
    const std::vector<std::uint32_t> lower(f.pixels.begin() + window_rows * screen_width,
                                           f.pixels.end());
    if (first_lower.empty()) first_lower = lower;
    if (lower != first_lower) moved.push_back(f.number);
    const CurvePoint p = records[f.number - 1];
    mismatches.push_back(layout_mismatches(f, rig.m().vga, start_address(p), p.x & 7));
  };

  // when the path scroller walks them over patterned memory,
  run_path_program(rig, frames, tap);

  // then rows 78-199 are the same in every frame: bytes 0-39 of memory rows 0-121, unpanned.
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(mismatches, std::vector<int>(frames, 0));
}

}  // namespace
}  // namespace quimbel::test
