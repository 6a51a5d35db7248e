// Polling loops on the input status register: the machine skips the idle reads, but every
// loop still leaves at the read that would have seen its change.
#include "platform/pc.h"
#include "test_support.h"

namespace quimbel::test {
namespace {

constexpr std::uint8_t retrace = 0x08;
constexpr std::uint8_t blank = 0x01;

TEST(StatusPoll, RetraceWaitEndsWithinOneReadOfTheRetraceStart) {
  auto m = std::make_unique<Machine>();
  machine_power_on(*m, ".");
  run_as_program(*m, [](Machine& mm) {
    bios_set_mode(mm, 0x0D);
    for (int frame = 0; frame < 3; ++frame) {
      in8_until(mm, 0x3DA, retrace, 0);
      in8_until(mm, 0x3DA, retrace, retrace);
      const VgaBeam& b = mm.vga.beam;
      const EmuTime start = b.frame_start + b.retrace_start * time_per_line;
      EXPECT_GE(mm.now, start);
      EXPECT_LE(mm.now, start + cost::vga_port_byte);
    }
  });
}

TEST(StatusPoll, ALoopWaitingOnDisplayEnableSeesEveryLine) {
  auto m = std::make_unique<Machine>();
  machine_power_on(*m, ".");
  run_as_program(*m, [](Machine& mm) {
    bios_set_mode(mm, 0x0D);
    while (!(in8(mm, 0x3DA) & retrace)) {
    }
    while (in8(mm, 0x3DA) & retrace) {
    }
    // From the end of retrace to the next one: count the lines by their blanking.
    int lines = 0;
    for (;;) {
      std::uint8_t s;
      while ((s = in8(mm, 0x3DA)) & blank) {
        if (s & retrace) break;
      }
      if (s & retrace) break;
      while (!(in8(mm, 0x3DA) & blank)) {
      }
      ++lines;
    }
    EXPECT_EQ(lines, 400);
  });
}

TEST(StatusPoll, BackToBackWaitsOnOneBitEachEndAtTheirOwnChange) {
  auto m = std::make_unique<Machine>();
  machine_power_on(*m, ".");
  run_as_program(*m, [](Machine& mm) {
    bios_set_mode(mm, 0x0D);
    in8_until(mm, 0x3DA, retrace, retrace);
    const EmuTime first = mm.now;
    in8_until(mm, 0x3DA, retrace, 0);
    in8_until(mm, 0x3DA, retrace, retrace);
    const EmuTime frame = mm.vga.beam.total_lines * time_per_line;
    EXPECT_NEAR(static_cast<double>(mm.now - first), static_cast<double>(frame),
                static_cast<double>(cost::vga_port_byte));
  });
}

TEST(StatusPoll, ADelayLoopOfPlainReadsTakesItsFullTime) {
  auto m = std::make_unique<Machine>();
  machine_power_on(*m, ".");
  run_as_program(*m, [](Machine& mm) {
    bios_set_mode(mm, 0x0D);
    cli(mm);  // nothing may run in between
    const EmuTime start = mm.now;
    for (int i = 0; i < 1000; ++i) in8(mm, 0x3DA);
    EXPECT_EQ(mm.now - start, 1000 * cost::vga_port_byte);
  });
}

}  // namespace
}  // namespace quimbel::test
