// The machine's event loop: interrupts between operations, the 8259's request and
// in-service state, the vector table as real memory.
#include <vector>

#include "platform/bios.h"
#include "platform/pc.h"
#include "test_support.h"

namespace quimbel::test {
namespace {

struct TickLog {
  std::vector<EmuTime> at;
  bool flag_seen = true;
};

void counting_handler(Machine& m, void* context) {
  auto& log = *static_cast<TickLog*>(context);
  log.at.push_back(m.now);
  log.flag_seen = log.flag_seen && !m.cpu.interrupts_enabled;
  out8(m, 0x20, 0x20);
}

class MachineTest : public ::testing::Test {
 protected:
  MachineTest() : machine_(std::make_unique<Machine>()) { machine_power_on(*machine_, "."); }
  Machine& m() { return *machine_; }
  std::unique_ptr<Machine> machine_;
};

TEST_F(MachineTest, TimerInterruptIsHeldWhileDisabledAndTakenAtTheFirstOperationAfterEnable) {
  TickLog log;
  run_as_program(m(), [&](Machine& mm) {
    dos_set_vector(mm, 8, machine_register_handler(mm, counting_handler, &log));
    cli(mm);
    const EmuTime irq_time = mm.pit.channel[0].next_change;  // the next rising edge of timer 0
    machine_idle_until(mm, irq_time + from_ms(120));         // past two rising edges
    EXPECT_TRUE(log.at.empty());
    EXPECT_EQ(mm.pic.request & 1, 1);  // one request, however many edges came
    sti(mm);
    EXPECT_TRUE(log.at.empty());  // taken at the next operation, not inside STI
    const EmuTime before = mm.now;
    in8(mm, 0x21);
    ASSERT_EQ(log.at.size(), 1u);
    EXPECT_GT(log.at[0], before);
  });
  EXPECT_TRUE(log.flag_seen);  // handlers run with interrupts disabled
  EXPECT_TRUE(m().cpu.interrupts_enabled);
}

TEST_F(MachineTest, InterruptsArriveAtTheTimerRateBetweenOperations) {
  TickLog log;
  run_as_program(m(), [&](Machine& mm) {
    dos_set_vector(mm, 8, machine_register_handler(mm, counting_handler, &log));
    cli(mm);
    out8(mm, 0x43, 0x36);  // channel 0, mode 3, divisor 74
    out8(mm, 0x40, 74);
    out8(mm, 0x40, 0);
    sti(mm);
    const EmuTime start = mm.now;
    while (mm.now - start < from_ms(10)) vram_write(mm, 0, 0);
  });
  ASSERT_GT(log.at.size(), 150u);
  const EmuTime period = 74 * time_per_pit_clock;
  for (std::size_t i = 1; i < log.at.size(); ++i) {
    // Each interrupt is taken at the first operation boundary after its edge: never early,
    // never later than one operation and the handler's own work.
    const EmuTime gap = log.at[i] - log.at[i - 1];
    EXPECT_NEAR(static_cast<double>(gap), static_cast<double>(period),
                static_cast<double>(from_us(3)));
  }
}

TEST_F(MachineTest, MaskedRequestWaitsForUnmaskAndInServiceBlocksUntilEndOfInterrupt) {
  std::vector<int> taken;
  struct Ctx {
    std::vector<int>* taken;
    bool send_eoi;
  } ctx{&taken, false};
  run_as_program(m(), [&](Machine& mm) {
    const FarPtr h = machine_register_handler(
        mm,
        [](Machine& m2, void* c) {
          auto& x = *static_cast<Ctx*>(c);
          x.taken->push_back(static_cast<int>(m2.now / time_per_pit_clock));
          if (x.send_eoi) out8(m2, 0x20, 0x20);
        },
        &ctx);
    dos_set_vector(mm, 8, h);
    out8(mm, 0x21, 0xFF);  // everything masked
    machine_idle_until(mm, mm.now + from_ms(120));
    EXPECT_TRUE(taken.empty());
    out8(mm, 0x21, 0xFE);  // timer unmasked: the held request is taken at once
    in8(mm, 0x21);
    EXPECT_EQ(taken.size(), 1u);
    // No end of interrupt: timer 0 stays in service and blocks itself.
    machine_idle_until(mm, mm.now + from_ms(200));
    EXPECT_EQ(taken.size(), 1u);
    ctx.send_eoi = true;
    out8(mm, 0x20, 0x20);
    in8(mm, 0x21);
    EXPECT_EQ(taken.size(), 2u);
  });
}

TEST_F(MachineTest, DirectWriteOfVectorEightRedirectsTheTimerInterrupt) {
  TickLog log;
  std::uint32_t bios_ticks_before = 0;
  run_as_program(m(), [&](Machine& mm) {
    const FarPtr mine = machine_register_handler(mm, counting_handler, &log);
    const FarPtr bios = dos_get_vector(mm, 8);
    EXPECT_EQ(bios.segment, bios_segment);
    cli(mm);
    poke16(mm, 0, 0x20, mine.offset);
    poke16(mm, 0, 0x22, mine.segment);
    EXPECT_EQ(dos_get_vector(mm, 8), mine);
    bios_ticks_before = bios_timer_count(mm);
    sti(mm);
    machine_idle_until(mm, mm.now + from_ms(300));  // five or six timer periods of 54.9 ms
  });
  EXPECT_GE(log.at.size(), 5u);
  EXPECT_EQ(bios_timer_count(m()), bios_ticks_before);
}

TEST_F(MachineTest, BiosCountsTheTimeOfDayAtEighteenPointTwoHertz) {
  run_as_program(m(), [&](Machine& mm) { machine_idle_until(mm, from_ms(10'000)); });
  // 1,193,182 / 65,536 = 18.2065 ticks a second.
  EXPECT_EQ(bios_timer_count(m()), 182u);
}

TEST_F(MachineTest, VectorToMissingCodeHaltsTheMachineWithAReason) {
  EXPECT_THROW(run_as_program(m(),
                              [&](Machine& mm) {
                                dos_set_vector(mm, 8, FarPtr{0x1234, 0x5678});
                                machine_idle_until(mm, mm.now + from_ms(100));
                              }),
               MachineHalt);
}

}  // namespace
}  // namespace quimbel::test

namespace quimbel::test {
namespace {

// A copy into display memory is the same bus writes as byte-by-byte stores: the same time
// passes, and an interrupt due in the middle is taken between the same two bytes.
TEST(DisplayCopy, BehavesExactlyAsByteWrites) {
  std::vector<std::uint8_t> bytes(20000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  struct Outcome {
    EmuTime end = 0;
    std::vector<EmuTime> ticks;
    std::vector<std::uint32_t> memory;
  };
  auto run = [&](bool as_copy) {
    auto m = std::make_unique<Machine>();
    machine_power_on(*m, ".");
    TickLog log;
    run_as_program(*m, [&](Machine& mm) {
      bios_set_mode(mm, 0x0D);
      dos_set_vector(mm, 8, machine_register_handler(mm, counting_handler, &log));
      cli(mm);
      out8(mm, 0x43, 0x36);
      out8(mm, 0x40, 74);
      out8(mm, 0x40, 0);
      sti(mm);
      for (std::size_t at = 0; at < bytes.size(); at += 5) {
        if (as_copy) {
          vram_copy(mm, static_cast<std::uint16_t>(at), &bytes[at], 5);
        } else {
          for (int i = 0; i < 5; ++i)
            vram_write(mm, static_cast<std::uint16_t>(at + i), bytes[at + i]);
        }
      }
    });
    Outcome o;
    o.end = m->now;
    o.ticks = log.at;
    o.memory.assign(m->vga.memory.begin(), m->vga.memory.begin() + 20000);
    return o;
  };
  const Outcome bytewise = run(false);
  const Outcome copied = run(true);
  EXPECT_GT(bytewise.ticks.size(), 10u);
  EXPECT_EQ(copied.end, bytewise.end);
  EXPECT_EQ(copied.ticks, bytewise.ticks);
  EXPECT_EQ(copied.memory, bytewise.memory);
}

}  // namespace
}  // namespace quimbel::test
