// The emulated VGA in mode 0Dh, driven through its ports and display memory: planes and map
// mask, register protection, beam timing, the start address and panning latches, blanking,
// the DAC, and the scan-out following the beam.
#include <array>
#include <vector>

#include "display_support.h"

namespace quimbel::test {
namespace {

constexpr std::uint8_t retrace_bit = 0x08;

// Lets the CPU idle until the beam begins scan line `line`, in this frame or the next.
void wait_for_line(Machine& m, int line) {
  EmuTime at = m.vga.beam.frame_start + line * time_per_line;
  if (at <= m.now) at += m.vga.beam.total_lines * time_per_line;
  machine_idle_until(m, at);
}

std::uint8_t status_at(Machine& m, EmuTime at) {
  machine_idle_until(m, at - cost::vga_port_byte);
  return in8(m, 0x3DA);
}

// Polls input status until bit 3 equals `set`; returns the time of the read that saw it.
// The read that ends the wait completes at the change itself.
EmuTime poll_retrace(Machine& m, bool set) {
  in8_until(m, 0x3DA, retrace_bit, set ? retrace_bit : 0);
  return m.now;
}

void write_start_address(Machine& m, std::uint16_t start) {
  out16(m, 0x3D4, static_cast<std::uint16_t>((start & 0xFF00) | 0x0C));
  out16(m, 0x3D4, static_cast<std::uint16_t>(start << 8 | 0x0D));
}

void write_panning(Machine& m, std::uint8_t pan) {
  in8(m, 0x3DA);
  out8(m, 0x3C0, 0x33);
  out8(m, 0x3C0, pan);
}

// An attribute register written as the BIOS does: display off for the write, then on.
void write_attribute(Machine& m, std::uint8_t index, std::uint8_t value) {
  in8(m, 0x3DA);
  out8(m, 0x3C0, index);
  out8(m, 0x3C0, value);
  out8(m, 0x3C0, 0x20);
}

void display_on(Machine& m) {
  in8(m, 0x3DA);
  out8(m, 0x3C0, 0x20);
}

std::uint8_t crtc_read(Machine& m, std::uint8_t index) {
  out8(m, 0x3D4, index);
  return in8(m, 0x3D5);
}

// Keeps a copy of every shown frame.
struct FrameCopies {
  std::vector<Frame> frames;
  FrameTap tap;
  explicit FrameCopies(Machine& m) {
    tap.on_frame = [this](const Frame& f) { frames.push_back(f); };
    tap.attach(m);
  }
  const Frame& number(std::uint32_t n) const {
    for (const Frame& f : frames) {
      if (f.number == n) return f;
    }
    static const Frame none;
    ADD_FAILURE() << "frame " << n << " was not shown";
    return none;
  }
};

TEST(Vga, CpuWritesGoToTheMapMaskPlanesAndReadsComeFromTheReadMapSelect) {
  Rig rig(".");
  std::array<std::array<std::uint8_t, 2>, 4> read{};
  run_as_program(rig.m(), [&](Machine& m) {
    // Given mode 0Dh and the map mask selected,
    bios_set_mode(m, 0x0D);
    out8(m, 0x3C4, 0x02);
    // when bytes are written through two masks (the second without selecting the register)
    out8(m, 0x3C5, 0x05);
    vram_write(m, 10, 0xAB);
    out8(m, 0x3C5, 0x0A);
    vram_write(m, 11, 0xCD);
    // and read back plane by plane,
    out8(m, 0x3CE, 0x04);
    for (std::uint8_t p = 0; p < 4; ++p) {
      out8(m, 0x3CF, p);
      read[p] = {vram_read(m, 10), vram_read(m, 11)};
    }
  });
  // then each byte is in the planes of its mask and only there.
  const std::array<std::array<std::uint8_t, 2>, 4> expected = {
      {{0xAB, 0x00}, {0x00, 0xCD}, {0xAB, 0x00}, {0x00, 0xCD}}};
  EXPECT_EQ(read, expected);
}

TEST(Vga, CrtcRegisters0To7AreProtectedAfterTheModeSetAllButLineCompareBit8) {
  Rig rig(".");
  std::array<std::uint8_t, 8> after_zero{};
  std::uint8_t overflow_after_ff = 0;
  EmuTime frame = 0;
  run_as_program(rig.m(), [&](Machine& m) {
    // Given mode 0Dh,
    bios_set_mode(m, 0x0D);
    // when every register from 00h to 07h is written with 0 (one word each, as the demo does)
    for (std::uint8_t i = 0; i < 8; ++i) out16(m, 0x3D4, i);
    for (std::uint8_t i = 0; i < 8; ++i) after_zero[i] = crtc_read(m, i);
    // and the overflow register then with FFh,
    out16(m, 0x3D4, 0xFF07);
    overflow_after_ff = crtc_read(m, 0x07);
    poll_retrace(m, false);
    const EmuTime first = poll_retrace(m, true);
    poll_retrace(m, false);
    frame = poll_retrace(m, true) - first;
  });
  // then only bit 4 of 07h followed, and the vertical timing is the mode's.
  const std::array<std::uint8_t, 8> mode_values = {0x2D, 0x27, 0x28, 0x90, 0x2B, 0x80, 0xBF, 0x0F};
  EXPECT_EQ(after_zero, mode_values);
  EXPECT_EQ(overflow_after_ff, 0x1F);
  EXPECT_EQ(frame, 449 * time_per_line);
  EXPECT_EQ(frame, time_per_frame);
}

// What a film is told: 25,175,000 dots a second over 449 lines of 800 dots, in lowest terms.
TEST(Vga, FrameRateIsTheDotClockOverAFramesDotsInLowestTerms) {
  EXPECT_EQ(frame_rate.num, 125'875);
  EXPECT_EQ(frame_rate.den, 1'796);
  EXPECT_EQ(time_per_frame * frame_rate.num, time_per_second * frame_rate.den);
}

TEST(Vga, ModeDhRuns449LinesAFrameWithRetraceOnLines412And413) {
  Rig rig(".");
  EmuTime retrace_start = 0, retrace_end = 0, next_start = 0, frame_start = 0;
  std::uint8_t in_retrace = 0, displaying = 0, horizontal_blank = 0, vertical_blank = 0;
  run_as_program(rig.m(), [&](Machine& m) {
    // Given mode 0Dh, when a program polls input status through a frame and reads it at
    // chosen points of the beam,
    bios_set_mode(m, 0x0D);
    poll_retrace(m, false);
    retrace_start = poll_retrace(m, true);
    frame_start = m.vga.beam.frame_start;
    in_retrace = in8(m, 0x3DA);
    retrace_end = poll_retrace(m, false);
    next_start = poll_retrace(m, true);
    const EmuTime f = m.vga.beam.frame_start + 449 * time_per_line;
    displaying = status_at(m, f + 100 * time_per_line + time_per_vga_dot);
    horizontal_blank = status_at(m, f + 100 * time_per_line + 700 * time_per_vga_dot);
    vertical_blank = status_at(m, f + 405 * time_per_line);
  });
  // then retrace begins at line 412, lasts two lines and comes back 449 lines later: 70.09 Hz;
  EXPECT_EQ(retrace_start - frame_start, 412 * time_per_line);
  EXPECT_EQ(retrace_end - retrace_start, 2 * time_per_line);
  EXPECT_EQ(next_start - retrace_start, 449 * time_per_line);
  EXPECT_NEAR(1.0 / to_seconds(next_start - retrace_start), 70.086, 0.001);
  // and bit 0 is clear only while pixels are being displayed.
  EXPECT_EQ(in_retrace, 0x09);
  EXPECT_EQ(displaying, 0x00);
  EXPECT_EQ(horizontal_blank, 0x01);
  EXPECT_EQ(vertical_blank, 0x01);
}

TEST(Vga, StartAddressIsTakenAtRetraceStartAndPanningAtFrameStart) {
  Rig rig(".");
  FrameCopies copies(rig.m());
  std::uint32_t a = 0;  // the frame during which the first write is made
  constexpr std::uint16_t s1 = 12345, s2 = 40000;
  run_as_program(rig.m(), [&](Machine& m) {
    // Given the demo's split screen on patterned memory, displayed from a frame's start,
    screen_setup(m);
    split_setup(m);
    fill_pattern(m);
    display_on(m);
    wait_for_line(m, 0);
    // when a start address is written in the display of frame A, another after the
    // retrace of frame A + 1 has begun, a panning in the display of A + 2 and another in the
    // blank after the retrace of A + 3,
    wait_for_line(m, 100);
    a = copies.tap.shown + 1;
    write_start_address(m, s1);
    wait_for_line(m, 420);
    wait_for_line(m, 420);
    write_start_address(m, s2);
    wait_for_line(m, 100);
    write_panning(m, 3);
    wait_for_line(m, 420);
    wait_for_line(m, 420);
    write_panning(m, 6);
    wait_for_line(m, 0);
    wait_for_line(m, 420);
  });
  // then each start address shows from the frame after the next retrace, each panning from
  // the next frame, and never within a frame; the area below the split never moves.
  struct Expect {
    std::uint32_t frame;
    std::uint16_t start;
    unsigned pan;
  };
  const std::vector<Expect> expected = {
      {a, 0, 0}, {a + 1, s1, 0}, {a + 2, s1, 0}, {a + 3, s2, 3}, {a + 4, s2, 6}};
  for (const Expect& e : expected) {
    EXPECT_EQ(layout_mismatches(copies.number(e.frame), rig.m().vga, e.start, e.pan), 0)
        << "frame A + " << e.frame - a;
  }
}

TEST(Vga, ADisplayMemoryWriteShowsFromTheLineTheBeamHasReached) {
  Rig rig(".");
  FrameCopies copies(rig.m());
  std::uint32_t a = 0;
  run_as_program(rig.m(), [&](Machine& m) {
    // Given the demo's split screen, displayed from a frame's start, all black,
    screen_setup(m);
    split_setup(m);
    display_on(m);
    wait_for_line(m, 0);
    // when, as the beam begins scan line 300 (pixel row 150, memory row 72 of the lower
    // area), the first byte of every memory row is filled with plane 3,
    wait_for_line(m, 300);
    a = copies.tap.shown + 1;
    out8(m, 0x3C5, 0x08);
    for (int row = 0; row < 122; ++row) vram_write(m, static_cast<std::uint16_t>(row * 80), 0xFF);
    wait_for_line(m, 420);
    wait_for_line(m, 420);
  });
  // then that frame shows the bytes from pixel row 150 on and the next frame everywhere.
  const Frame& during = copies.number(a);
  const Frame& after = copies.number(a + 1);
  for (int row = 0; row < screen_height; ++row) {
    const std::uint32_t white = 0xFFFFFF;
    EXPECT_EQ(during.pixels[row * screen_width], row >= 150 ? white : 0) << "row " << row;
    EXPECT_EQ(after.pixels[row * screen_width], white) << "row " << row;
  }
}

TEST(Vga, AttributeFlipFlopIndexBit5BlanksTheDisplayAndBlankFramesAreNotShown) {
  Rig rig(".");
  std::vector<EmuTime> frame_ends;
  std::vector<std::uint32_t> numbers;
  FrameTap tap;
  tap.on_frame = [&](const Frame& f) {
    frame_ends.push_back(f.end_time);
    numbers.push_back(f.number);
  };
  tap.attach(rig.m());
  std::uint32_t shown_before_blank = 0, shown_while_blank = 0;
  EmuTime on_at = 0;
  std::uint8_t palette_1_locked = 0, palette_1_open = 0, panning = 0, colour_select = 0;
  const EmuTime frame = 449 * time_per_line;
  run_as_program(rig.m(), [&](Machine& m) {
    // Given mode 0Dh shown for three frames,
    bios_set_mode(m, 0x0D);
    machine_idle_until(m, m.now + 3 * frame);
    shown_before_blank = tap.shown;
    // when an index with bit 5 clear is written (mode control, then its value),
    in8(m, 0x3DA);
    out8(m, 0x3C0, 0x10);
    out8(m, 0x3C0, 0x01);
    machine_idle_until(m, m.now + 3 * frame);
    shown_while_blank = tap.shown;
    // and then, without a reset, index 13h with bit 5 set and a panning value; an index 14h
    // whose value is cut off by a read of 3DAh, and index 13h again with a value;
    out8(m, 0x3C0, 0x33);
    on_at = m.now;
    out8(m, 0x3C0, 0x04);
    out8(m, 0x3C0, 0x34);
    in8(m, 0x3DA);
    out8(m, 0x3C0, 0x33);
    out8(m, 0x3C0, 0x02);
    panning = m.vga.attr.reg[0x13];
    colour_select = m.vga.attr.reg[0x14];
    // and palette register 1 written with bit 5 set in its index, then with it clear,
    in8(m, 0x3DA);
    out8(m, 0x3C0, 0x21);
    out8(m, 0x3C0, 0x3F);
    palette_1_locked = m.vga.attr.reg[1];
    in8(m, 0x3DA);
    out8(m, 0x3C0, 0x01);
    out8(m, 0x3C0, 0x3F);
    palette_1_open = m.vga.attr.reg[1];
    out8(m, 0x3C0, 0x20);
    machine_idle_until(m, m.now + 3 * frame);
  });
  // then index and value alternate, a read of 3DAh makes the next write an index,
  EXPECT_EQ(panning, 0x02);
  EXPECT_EQ(colour_select, 0x00);
  // the palette registers take values only while bit 5 is clear,
  EXPECT_EQ(palette_1_locked, 0x01);
  EXPECT_EQ(palette_1_open, 0x3F);
  // no frame is shown while blanked, and the next one shown is the first whose lines all
  // ended after the display came back; numbers go on without a gap.
  EXPECT_GE(shown_before_blank, 2u);
  EXPECT_EQ(shown_while_blank, shown_before_blank);
  ASSERT_GT(numbers.size(), shown_before_blank);
  const EmuTime first_line_end = frame_ends[shown_before_blank] - 399 * time_per_line;
  EXPECT_GT(first_line_end, on_at);
  EXPECT_LE(first_line_end - on_at, 449 * time_per_line);
  for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], i + 1);
}

TEST(Vga, ModeDhDacHoldsTheColoursOfTheTwoHundredLineModes) {
  Rig rig(".");
  const std::vector<std::uint8_t> entries = {0x00, 0x01, 0x06, 0x07, 0x10, 0x11, 0x14, 0x16, 0x17};
  std::vector<std::array<std::uint8_t, 3>> read;
  run_as_program(rig.m(), [&](Machine& m) {
    // Given mode 0Dh, when DAC entries are read back through 3C7h/3C9h,
    bios_set_mode(m, 0x0D);
    for (const std::uint8_t e : entries) {
      out8(m, 0x3C7, e);
      read.push_back({in8(m, 0x3C9), in8(m, 0x3C9), in8(m, 0x3C9)});
    }
  });
  // then 0 is black, 1-7 the dark colours with brown at 6, 10h-17h the bright ones.
  const std::vector<std::array<std::uint8_t, 3>> expected = {
      {0, 0, 0},    {0, 0, 42},   {42, 21, 0},  {42, 42, 42}, {21, 21, 21},
      {21, 21, 63}, {63, 21, 21}, {63, 63, 21}, {63, 63, 63}};
  EXPECT_EQ(read, expected);
}

TEST(Vga, FramePixelsScaleTheDacsSixBitsToEightRounded) {
  Rig rig(".");
  // Six-bit values and round(v * 255 / 63).
  const std::array<std::uint8_t, 16> six = {0,  1,  2,  10, 21, 31, 32, 33,
                                            42, 47, 50, 53, 60, 61, 62, 63};
  const std::array<std::uint32_t, 16> eight = {0,   4,   8,   40,  85,  125, 130, 134,
                                               170, 190, 202, 215, 243, 247, 251, 255};
  FrameCopies copies(rig.m());
  run_as_program(rig.m(), [&](Machine& m) {
    // Given mode 0Dh with its palette (pixel values 0-7 on DAC 0-7, 8-15 on DAC 10h-17h),
    // DAC red set to the values, green 0, blue 63, and pixel values 0-15 in the first row,
    bios_set_mode(m, 0x0D);
    for (unsigned v = 0; v < 16; ++v) {
      bios_set_dac_register(m, static_cast<std::uint8_t>(v < 8 ? v : v + 8), six[v], 0, 63);
      for (unsigned p = 0; p < 4; ++p) {
        out8(m, 0x3C4, 0x02);
        out8(m, 0x3C5, static_cast<std::uint8_t>(1u << p));
        vram_write(m, static_cast<std::uint16_t>(v), (v >> p & 1) ? 0xFF : 0x00);
      }
    }
    // when a whole frame is shown,
    wait_for_line(m, 0);
    wait_for_line(m, 420);
  });
  // then each colour is the DAC's value scaled to 0-255 and rounded.
  ASSERT_FALSE(copies.frames.empty());
  const Frame& f = copies.frames.back();
  for (unsigned v = 0; v < 16; ++v) {
    EXPECT_EQ(f.pixels[v * 8], eight[v] << 16 | 0xFF) << "six-bit value " << int{six[v]};
  }
}

// A colour written during the display shows from the line the beam has reached, on rows
// that hold pixels and on rows that are all zero alike.
TEST(Vga, ADacWriteShowsFromTheLineTheBeamHasReachedOnEmptyRowsToo) {
  Rig rig(".");
  FrameCopies copies(rig.m());
  std::uint32_t a = 0;
  auto set_dac_0 = [](Machine& m, std::uint8_t red, std::uint8_t green) {
    out8(m, 0x3C8, 0);
    out8(m, 0x3C9, red);
    out8(m, 0x3C9, green);
    out8(m, 0x3C9, 0);
  };
  run_as_program(rig.m(), [&](Machine& m) {
    // Given mode 0Dh with pixel value 1 in the first byte of pixel rows 0-99 (40-byte rows)
    // and rows 100-199 all zero,
    bios_set_mode(m, 0x0D);
    out8(m, 0x3C4, 0x02);
    out8(m, 0x3C5, 0x01);
    for (int row = 0; row < 100; ++row) vram_write(m, static_cast<std::uint16_t>(row * 40), 0xFF);
    // when DAC 0 turns green as the beam begins scan line 100 (pixel row 50) and red at
    // line 300 (pixel row 150),
    wait_for_line(m, 0);
    a = copies.tap.shown + 1;
    wait_for_line(m, 100);
    set_dac_0(m, 0, 63);
    wait_for_line(m, 300);
    set_dac_0(m, 63, 0);
    wait_for_line(m, 420);
  });
  // then pixel value 0 shows black above row 50, green down to row 149 and red below, and
  // value 1 stays the mode's blue.
  const Frame& f = copies.number(a);
  for (int row = 0; row < screen_height; ++row) {
    const std::uint32_t background = row < 50 ? 0 : row < 150 ? 0x00FF00u : 0xFF0000u;
    EXPECT_EQ(f.pixels[row * screen_width + 8], background) << "row " << row;
    EXPECT_EQ(f.pixels[row * screen_width], row < 100 ? 0x0000AAu : background) << "row " << row;
  }
}

TEST(Vga, ColourPlaneEnableMasksPlanesAndColourSelectSuppliesTheDacsTopBits) {
  Rig rig(".");
  FrameCopies copies(rig.m());
  run_as_program(rig.m(), [&](Machine& m) {
    // Given mode 0Dh with pixel value 9 (planes 0 and 3) in byte 0 and 1 (plane 0) in
    // byte 1, and DAC 41h set to red,
    bios_set_mode(m, 0x0D);
    out8(m, 0x3C4, 0x02);
    out8(m, 0x3C5, 0x09);
    vram_write(m, 0, 0xFF);
    out8(m, 0x3C5, 0x01);
    vram_write(m, 1, 0xFF);
    bios_set_dac_register(m, 0x41, 63, 0, 0);
    // when colour plane enable leaves plane 3 out for one frame,
    write_attribute(m, 0x12, 0x07);
    wait_for_line(m, 0);
    wait_for_line(m, 420);
    // and then all four planes count again, with colour select 04h, for another,
    write_attribute(m, 0x12, 0x0F);
    write_attribute(m, 0x14, 0x04);
    wait_for_line(m, 0);
    wait_for_line(m, 420);
  });
  ASSERT_GE(copies.frames.size(), 2u);
  const Frame& plane_3_off = copies.frames[copies.frames.size() - 2];
  const Frame& select_4 = copies.frames.back();
  // then without plane 3 value 9 shows as value 1 (palette 1, DAC 1: the mode's blue);
  EXPECT_EQ(plane_3_off.pixels[0], 0x0000AAu);
  // with colour select 04h, palette values gain bit 6: value 1 shows DAC 41h, and value 9
  // (palette 11h) DAC 51h, which the mode loads like 11h, bright blue.
  EXPECT_EQ(select_4.pixels[8], 0xFF0000u);
  EXPECT_EQ(select_4.pixels[0], 0x5555FFu);
}

TEST(Vga, ACrtcSetForMoreDisplayedLinesThanTheFrameHoldsDrawsNoRowPast199) {
  Rig rig(".");
  FrameTap tap;
  tap.attach(rig.m());
  run_as_program(rig.m(), [&](Machine& m) {
    // Given mode 0Dh, when the display end is set to line 511 (beyond the 449 of the frame),
    bios_set_mode(m, 0x0D);
    out16(m, 0x3D4, 0xFF12);
    machine_idle_until(m, m.now + 3 * 449 * time_per_line);
  });
  // then frames are still shown (and nothing is written outside the frame).
  EXPECT_GE(tap.shown, 2u);
}

}  // namespace
}  // namespace quimbel::test
