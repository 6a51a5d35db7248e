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
// passes, an interrupt due in the middle is taken between the same two bytes, and the same
// planes change, through one plane of the map mask or several, and where the window wraps.
TEST(DisplayCopy, BehavesExactlyAsByteWrites) {
  std::vector<std::uint8_t> bytes(20000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  struct Outcome {
    EmuTime end = 0;
    std::vector<EmuTime> ticks;
    std::vector<std::uint32_t> memory;
  };
  for (const std::uint8_t map_mask : {0x0F, 0x04, 0x05}) {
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
        out8(mm, 0x3C4, 0x02);
        out8(mm, 0x3C5, map_mask);
        sti(mm);
        auto put = [&](std::size_t at, std::uint16_t to) {
          if (as_copy) {
            vram_copy(mm, to, &bytes[at], 5);
          } else {
            for (int i = 0; i < 5; ++i)
              vram_write(mm, static_cast<std::uint16_t>(to + i), bytes[at + i]);
          }
        };
        for (std::size_t at = 0; at < bytes.size(); at += 5)
          put(at, static_cast<std::uint16_t>(at));
        put(0, 0xFFFD);  // the last three bytes of the window, then its first two
      });
      Outcome o;
      o.end = m->now;
      o.ticks = log.at;
      for (std::uint16_t i = 0; i < 20000; ++i) o.memory.push_back(vga_memory_word(m->vga, i));
      o.memory.push_back(vga_memory_word(m->vga, 0xFFFF));
      return o;
    };
    const Outcome bytewise = run(false);
    const Outcome copied = run(true);
    EXPECT_GT(bytewise.ticks.size(), 10u);
    EXPECT_EQ(copied.end, bytewise.end) << int{map_mask};
    EXPECT_EQ(copied.ticks, bytewise.ticks) << int{map_mask};
    EXPECT_EQ(copied.memory, bytewise.memory) << int{map_mask};
  }
}

// FNV-1a over what the machine put out.
struct Fingerprint {
  std::uint64_t hash = 0xCBF29CE484222325u;
  template <typename T>
  void add(T v) {
    const auto* p = reinterpret_cast<const unsigned char*>(&v);
    for (std::size_t i = 0; i < sizeof v; ++i) hash = (hash ^ p[i]) * 0x100000001B3u;
  }
};

// A blit's rows are the same bus writes as its row copies and zero bytes one by one, in
// their order: the same time passes, the interrupts fall between the same two bytes, and the
// frames the beam draws meanwhile (the rows land where it scans) show the same pixels, through
// one plane or several, and where a row runs past the end of the window.
TEST(DisplayCopy, BlitRowsBehaveExactlyAsTheirWritesOneByOne) {
  std::vector<std::uint8_t> glyphs(4 * 53 * 16);
  for (std::size_t i = 0; i < glyphs.size(); ++i) glyphs[i] = static_cast<std::uint8_t>(i * 13 + 5);
  struct Outcome {
    EmuTime end = 0;
    std::vector<EmuTime> ticks;
    std::vector<std::uint32_t> memory;
    Fingerprint frames;
    int frame_count = 0;
  };
  auto run = [&](bool as_rows) {
    auto m = std::make_unique<Machine>();
    machine_power_on(*m, ".");
    Outcome o;
    m->host.frame_context = &o;
    m->host.frame = [](void* c, const Frame& f) {
      auto& out = *static_cast<Outcome*>(c);
      for (const std::uint32_t pixel : f.pixels) out.frames.add(pixel);
      ++out.frame_count;
    };
    TickLog log;
    run_as_program(*m, [&](Machine& mm) {
      bios_set_mode(mm, 0x0D);
      dos_set_vector(mm, 8, machine_register_handler(mm, counting_handler, &log));
      cli(mm);
      out8(mm, 0x43, 0x36);
      out8(mm, 0x40, 74);
      out8(mm, 0x40, 0);
      out8(mm, 0x3C4, 0x02);
      sti(mm);
      const std::uint8_t masks[] = {0x01, 0x02, 0x04, 0x0F};
      for (int blit = 0; blit < 3000; ++blit) {
        out8(mm, 0x3C5, masks[blit % 4]);
        const auto offset =
            static_cast<std::uint16_t>(blit % 7 == 6 ? 0xFFFF - 80 * 40 : blit * 37 % 8000);
        const std::uint8_t* source = &glyphs[static_cast<std::size_t>(blit % 16) * 4 * 53];
        if (as_rows) {
          vram_copy_rows(mm, offset, 80, source, 4, 1, 53);
        } else {
          for (int r = 0; r < 53; ++r) {
            const auto row = static_cast<std::uint16_t>(offset + 80 * r);
            vram_copy(mm, row, source + 4 * r, 4);
            vram_write(mm, static_cast<std::uint16_t>(row + 4), 0);
          }
        }
      }
    });
    o.end = m->now;
    o.ticks = log.at;
    for (std::uint32_t i = 0; i < 0x10000; ++i)
      o.memory.push_back(vga_memory_word(m->vga, static_cast<std::uint16_t>(i)));
    return o;
  };
  const Outcome one_by_one = run(false);
  const Outcome as_rows = run(true);
  EXPECT_GT(one_by_one.ticks.size(), 500u);
  EXPECT_GT(one_by_one.frame_count, 3);
  EXPECT_EQ(as_rows.end, one_by_one.end);
  EXPECT_EQ(as_rows.ticks, one_by_one.ticks);
  EXPECT_EQ(as_rows.frame_count, one_by_one.frame_count);
  EXPECT_EQ(as_rows.frames.hash, one_by_one.frames.hash);
  EXPECT_EQ(as_rows.memory, one_by_one.memory);
}

struct MachineOutput {
  Fingerprint ports;    // every port write: time, port, byte
  Fingerprint speaker;  // every speaker line change and timer 2 count, with their times
};

// The whole demo on a fixed scene, its sound file a pattern of every value the player sends,
// for 120 frames with sound: what the machine wrote to its ports and played on the speaker
// line, to the unit of emulated time, as recorded. A change of the machine that must not
// change its behaviour (a faster path, a tidier room) keeps these; one that means to change
// it records them again, saying why.
TEST(Machine, ItsPortsAndSpeakerLineInAWholeRunAreAsRecorded) {
  TempDir dir;
  write_empty_startup_files(dir);
  std::vector<std::uint8_t> sound(200'000);
  for (std::size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<std::uint8_t>(i * 37 % 251);
  dir.write("quimbel.snd", sound);
  Rig rig(dir.str());
  MachineOutput out;
  Machine& m = rig.m();
  m.host.port_write_context = &out;
  m.host.port_write = [](void* c, EmuTime at, std::uint16_t port, std::uint8_t value) {
    auto& f = static_cast<MachineOutput*>(c)->ports;
    f.add(at);
    f.add(port);
    f.add(value);
  };
  m.host.speaker.context = &out;
  m.host.speaker.edge = [](void* c, EmuTime at, bool high) {
    auto& f = static_cast<MachineOutput*>(c)->speaker;
    f.add(at);
    f.add(high);
  };
  m.host.speaker.count = [](void* c, EmuTime at, PitMode mode, std::uint32_t count) {
    auto& f = static_cast<MachineOutput*>(c)->speaker;
    f.add(at);
    f.add(mode);
    f.add(count);
  };
  m.host.frame_context = &m;
  m.host.frame = [](void* c, const Frame& f) {
    auto& mm = *static_cast<Machine*>(c);
    if (f.number == 120) keyboard_send(mm, mm.now, esc_make_code);
  };
  ASSERT_EQ(rig.run(), 0);
  EXPECT_EQ(m.now, 26'812'894'149'980) << "end time";
  EXPECT_EQ(m.cpu.interrupts_taken, 27'619u) << "interrupts";
  EXPECT_EQ(out.ports.hash, 0x5f3c586535911f35u) << std::hex << "port writes";
  EXPECT_EQ(out.speaker.hash, 0xba71273f018b409eu) << std::hex << "speaker";
}

}  // namespace
}  // namespace quimbel::test
