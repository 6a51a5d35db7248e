// The sample player on the emulated PC: what timer channel 2 receives tick by tick, and the
// machine state that start takes over and stop gives back.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "demo/sample_player.h"
#include "platform/bios.h"
#include "platform/pc.h"
#include "test_support.h"

namespace quimbel::test {
namespace {

constexpr EmuTime tick_time = tick_divisor * time_per_pit_clock;
constexpr std::uint8_t never_heard = 0xFF;

// What timer channel 2 received: one entry per tick (the count's low byte) and its time.
struct TickLog {
  const Machine* m = nullptr;
  std::vector<std::uint8_t> value;
  std::vector<EmuTime> at;
  bool high_byte_next = false;
  bool high_bytes_zero = true;
  std::uint32_t time_of_day_at_first = 0;
  std::uint32_t time_of_day_at_last = 0;
};

void log_port_write(void* context, EmuTime at, std::uint16_t port, std::uint8_t value) {
  if (port != 0x42) return;
  auto& log = *static_cast<TickLog*>(context);
  if (log.high_byte_next) {
    log.high_bytes_zero = log.high_bytes_zero && value == 0;
  } else {
    if (log.value.empty()) log.time_of_day_at_first = bios_timer_count(*log.m);
    log.time_of_day_at_last = bios_timer_count(*log.m);
    log.value.push_back(value);
    log.at.push_back(at);
  }
  log.high_byte_next = !log.high_byte_next;
}

void listen(Machine& m, TickLog& log) {
  log.m = &m;
  m.host.port_write = log_port_write;
  m.host.port_write_context = &log;
}

// What start takes over and stop must give back.
struct Takeover {
  FarPtr timer_vector;
  std::uint8_t pic_mask = 0;
  std::uint8_t port61 = 0;
  PitMode timer_mode = PitMode::terminal_count;
  std::uint32_t timer_count = 0;
  friend bool operator==(const Takeover&, const Takeover&) = default;
};

void PrintTo(const Takeover& t, std::ostream* os) {
  char text[120];
  std::snprintf(text, sizeof text,
                "vector %04X:%04X, mask %02X, port 61h %02X, timer 0 mode %d count %u",
                t.timer_vector.segment, t.timer_vector.offset, t.pic_mask, t.port61,
                static_cast<int>(t.timer_mode), t.timer_count);
  *os << text;
}

Takeover takeover_state(const Machine& m) {
  const auto word = [&](int a) {
    return static_cast<std::uint16_t>(m.low_memory[a] | m.low_memory[a + 1] << 8);
  };
  return {{word(0x22), word(0x20)},
          m.pic.mask,
          m.board.port61,
          m.pit.channel[0].mode,
          m.pit.channel[0].count};
}

// Bytes 5-254 that vary with the position, so every sent value can be traced to its place
// in the file; 0 (silence) and 1-4 (switching ticks) never occur. The bytes that must never
// be heard are 255.
std::uint8_t traceable_byte(std::size_t i) {
  return static_cast<std::uint8_t>(5 + (static_cast<std::uint32_t>(i) * 2654435761u >> 13) % 250);
}

std::vector<std::uint8_t> traceable_sound(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = traceable_byte(i);
  const auto mark = [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i <= last && i < size; ++i) bytes[i] = never_heard;
  };
  mark(47'894, 47'894);
  mark(95'893, 95'893);
  mark(143'892, 143'892);
  mark(65'520, 65'534);
  mark(131'055, 131'069);
  mark(191'876, size);
  return bytes;
}

// The file byte that block `block` sends at `offset` (1-47,983), or 0 where no read reaches:
// the layout the overlapping reads give, written out block by block.
std::uint8_t expected_byte(const std::vector<std::uint8_t>& file, int block, std::uint32_t offset) {
  struct Piece {
    std::uint32_t first_offset;
    std::int64_t first_byte;  // -1: nothing is read there
  };
  static const std::vector<Piece> pieces[4] = {
      {{1, -1}, {90, 0}},
      {{1, 47'895}, {17'626, 65'535}},
      {{1, 95'894}, {35'162, 131'070}},
      {{1, 143'893}},
  };
  const auto& list = pieces[block - 1];
  const Piece* piece = &list[0];
  for (const Piece& p : list) {
    if (offset >= p.first_offset) piece = &p;
  }
  if (piece->first_byte < 0) return 0;
  const std::size_t n = static_cast<std::size_t>(piece->first_byte) + offset - piece->first_offset;
  return n < file.size() ? file[n] : 0;
}

// The tick number (from 1) of switch s (from 1).
constexpr std::size_t switching_tick(std::size_t s) {
  return 47'983 + (s - 1) * block_length;
}

// The block of each sequence entry, 0 to 31; entry 0 plays once from start, then entries
// 1-31 repeat.
constexpr int blocks_heard[32] = {1, 2, 3, 4, 1, 1, 3, 4, 2, 4, 1, 2, 1, 4, 2, 3,
                                  2, 3, 4, 4, 1, 4, 3, 2, 1, 2, 3, 2, 3, 4, 1, 2};

// Checks every tick from the first up to switch `switches` + 1 against the layout and the
// block sequence: block 1 from offset 2, and on each switching tick the new block's number.
void expect_sequence_played(const std::vector<std::uint8_t>& file,
                            const std::vector<std::uint8_t>& sent, std::size_t switches) {
  ASSERT_GT(sent.size(), switching_tick(switches));
  std::size_t tick = 1;
  std::uint32_t offset = 2;
  int block = 1;
  for (std::size_t s = 1; s <= switches; ++s) {
    for (; offset < block_length; ++offset, ++tick) {
      const std::uint8_t expected = expected_byte(file, block, offset);
      if (sent[tick - 1] != expected) {
        FAIL() << "tick " << tick << ", block " << block << " offset " << offset << ": sent "
               << int{sent[tick - 1]} << ", expected " << int{expected};
      }
    }
    ASSERT_EQ(tick, switching_tick(s));
    block = blocks_heard[s <= 31 ? s : s - 31];  // entry 0 is never selected again
    ASSERT_EQ(sent[tick - 1], block) << "switch " << s << " on tick " << tick;
    ++tick;
    offset = 1;
  }
  EXPECT_EQ(sent[tick - 1], expected_byte(file, block, 1));
}

class SamplePlayerTest : public ::testing::Test {
 protected:
  SamplePlayerTest()
      : machine_(std::make_unique<Machine>()), player_(std::make_unique<SamplePlayer>()) {
    machine_power_on(*machine_, dir_.str());
    listen(*machine_, log_);
  }
  Machine& m() { return *machine_; }
  SamplePlayer& player() { return *player_; }

  // Starts the player, enables interrupts as the frame loop does and lets `ticks` ticks pass.
  void start_and_play(Machine& mm, std::size_t ticks) {
    sound_control(mm, player(), sound_start_mode);
    sti(mm);
    while (log_.value.size() < ticks) machine_idle_until(mm, mm.now + tick_time);
  }

  TempDir dir_;
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<SamplePlayer> player_;
  TickLog log_;
};

TEST_F(SamplePlayerTest, WithoutASoundFileNothingIsInstalledAndStopChangesNothing) {
  run_as_program(m(), [&](Machine& mm) {
    const Takeover before = takeover_state(mm);
    sound_control(mm, player(), sound_start_mode);
    EXPECT_FALSE(mm.cpu.interrupts_enabled);
    EXPECT_EQ(takeover_state(mm), before);

    sti(mm);
    const std::uint32_t time_of_day = bios_timer_count(mm);
    machine_idle_until(mm, mm.now + from_ms(1000));
    EXPECT_NEAR(bios_timer_count(mm) - time_of_day, 18.2, 1.0);  // the normal rate

    cli(mm);
    sound_control(mm, player(), sound_stop_mode);
    EXPECT_TRUE(mm.cpu.interrupts_enabled);
    EXPECT_EQ(takeover_state(mm), before);
  });
  EXPECT_TRUE(log_.value.empty());
}

TEST_F(SamplePlayerTest, EmptySoundFileInstallsEverythingAndPlaysSilence) {
  dir_.write(sound_file_name, std::vector<std::uint8_t>{});
  const std::size_t ticks = switching_tick(1) + 100;
  run_as_program(m(), [&](Machine& mm) {
    const Takeover before = takeover_state(mm);
    sound_control(mm, player(), sound_start_mode);
    EXPECT_FALSE(mm.cpu.interrupts_enabled);
    EXPECT_TRUE(log_.value.empty());  // no tick before the caller enables interrupts
    const Takeover playing = takeover_state(mm);
    EXPECT_EQ(playing.timer_vector.segment, program_code_segment);
    EXPECT_EQ(playing.pic_mask, 0xFE);
    EXPECT_EQ(playing.port61, before.port61 | 0x03);
    EXPECT_EQ(playing.timer_mode, PitMode::square_wave);
    EXPECT_EQ(playing.timer_count, tick_divisor);
    EXPECT_EQ(mm.pit.channel[2].mode, PitMode::terminal_count);

    sti(mm);
    while (log_.value.size() < ticks) machine_idle_until(mm, mm.now + tick_time);
    sound_control(mm, player(), sound_stop_mode);
    EXPECT_EQ(takeover_state(mm), before);
    // The BIOS handler did not run while the player did; now it counts again.
    EXPECT_EQ(log_.time_of_day_at_last, log_.time_of_day_at_first);
    const std::uint32_t time_of_day = bios_timer_count(mm);
    machine_idle_until(mm, mm.now + from_ms(1000));
    EXPECT_NEAR(bios_timer_count(mm) - time_of_day, 18.2, 1.0);
  });

  ASSERT_GE(log_.value.size(), ticks);
  for (std::size_t i = 0; i < ticks; ++i) {
    const std::uint8_t expected = i + 1 == switching_tick(1) ? 2 : 0;
    ASSERT_EQ(log_.value[i], expected) << "tick " << i + 1;
  }
  EXPECT_TRUE(log_.high_bytes_zero);
  for (std::size_t i = 1; i < ticks; ++i) {
    ASSERT_EQ(log_.at[i] - log_.at[i - 1], tick_time) << "tick " << i + 1;
  }
}

TEST_F(SamplePlayerTest, TheFourBlocksSendTheFileAsTheOverlappingReadsLaidItOut) {
  const std::vector<std::uint8_t> file = traceable_sound(200'000);
  dir_.write(sound_file_name, file);
  const std::size_t ticks = switching_tick(4) + 100;  // blocks 1, 2, 3, 4 and into block 1
  run_as_program(m(), [&](Machine& mm) {
    start_and_play(mm, ticks);
    sound_control(mm, player(), sound_stop_mode);
  });
  const std::vector<std::uint8_t>& sent = log_.value;
  ASSERT_GE(sent.size(), ticks);

  // Block 1 offsets 2-89 are zero; tick 89 sends offset 90, file byte 0.
  EXPECT_TRUE(std::all_of(sent.begin(), sent.begin() + 88, [](std::uint8_t v) { return v == 0; }));
  EXPECT_EQ(sent[88], file[0]);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), never_heard), 0);

  expect_sequence_played(file, sent, 4);
}

TEST_F(SamplePlayerTest, AfterEntryThirtyOneTheWalkGoesOnAtEntryOne) {
  const std::vector<std::uint8_t> file = traceable_sound(200'000);
  dir_.write(sound_file_name, file);
  const std::size_t switches = 33;  // entries 1-31, then 1 and 2 again
  run_as_program(m(), [&](Machine& mm) {
    start_and_play(mm, switching_tick(switches) + 10);
    sound_control(mm, player(), sound_stop_mode);
  });
  expect_sequence_played(file, log_.value, switches);
  EXPECT_EQ(log_.value[switching_tick(31) - 1], 2);  // entry 31
  EXPECT_EQ(log_.value[switching_tick(32) - 1], 2);  // entry 1: block 2 twice in a row
}

// Appends to the open sound file once DOS's file position reaches a given point, so that a
// read which came up short is followed by one that finds more.
struct GrowingFile {
  std::filesystem::path path;
  std::vector<std::uint8_t> whole;  // the file as it ends up
  std::size_t written = 0;          // how much of it the file holds now
  struct Step {
    long position;  // append when the file position is here (after a short read)
    std::size_t up_to;
  };
  std::vector<Step> steps;
  std::size_t next = 0;
};

void grow_file(void* context, Machine& m) {
  auto& g = *static_cast<GrowingFile*>(context);
  std::FILE* f = m.dos.files[dos_first_file_handle];
  if (g.next == g.steps.size() || !f || std::ftell(f) != g.steps[g.next].position) return;
  const std::size_t up_to = g.steps[g.next++].up_to;
  std::ofstream(g.path, std::ios::binary | std::ios::app)
      .write(reinterpret_cast<const char*>(g.whole.data() + g.written),
             static_cast<std::streamsize>(up_to - g.written));
  g.written = up_to;
}

TEST_F(SamplePlayerTest, AShortReadDoesNotMoveTheLaterReads) {
  // Read 1 finds 1,000 bytes; then the file grows, read 2 is full and read 3 finds 4,465
  // bytes; it grows again and read 4 fills the rest of sample memory.
  GrowingFile g{dir_.path() / sound_file_name, std::vector<std::uint8_t>(120'000), 1'000, {}};
  for (std::size_t i = 0; i < g.whole.size(); ++i) g.whole[i] = traceable_byte(i);
  g.steps = {{1'000, 71'000}, {71'000, g.whole.size()}};
  dir_.write(sound_file_name, std::vector<std::uint8_t>(g.whole.begin(), g.whole.begin() + 1'000));
  m().host.pace = grow_file;
  m().host.pace_context = &g;
  m().host.pace_interval = from_us(500);

  const std::size_t ticks = switching_tick(3) + 10;  // blocks 1 to 3
  run_as_program(m(), [&](Machine& mm) {
    start_and_play(mm, ticks);
    sound_control(mm, player(), sound_stop_mode);
  });
  ASSERT_EQ(g.next, g.steps.size());

  std::vector<std::uint8_t> memory(sample_memory_size);
  const auto place = [&](std::size_t at, std::size_t first, std::size_t count) {
    std::copy_n(g.whole.begin() + static_cast<std::ptrdiff_t>(first), count,
                memory.begin() + static_cast<std::ptrdiff_t>(at));
  };
  place(90, 0, 1'000);
  place(65'610, 1'000, 65'535);
  place(131'130, 66'535, 4'465);
  place(196'560, 71'000, sample_memory_size - 196'560);
  std::size_t tick = 1;
  std::uint32_t offset = 2;
  for (const int block : {1, 2, 3}) {
    for (; offset < block_length; ++offset, ++tick) {
      ASSERT_EQ(log_.value[tick - 1], memory[(block - 1) * block_length + offset])
          << "block " << block << " offset " << offset;
    }
    ++tick;
    offset = 1;
  }
  // What read 4 brought is never sent; it went to its own place all the same.
  EXPECT_TRUE(
      std::equal(memory.begin() + 191'936, memory.end(), player().sample_memory.begin() + 191'936));
}

TEST_F(SamplePlayerTest, StopGivesBackExactlyWhatStartFound) {
  dir_.write(sound_file_name, traceable_sound(1'000));
  TickLog own_handler_ticks;
  const auto own_handler = [](Machine& mm, void* context) {
    static_cast<TickLog*>(context)->at.push_back(mm.now);
    out8(mm, 0x20, 0x20);
  };
  run_as_program(m(), [&](Machine& mm) {
    // A machine whose state differs from the BIOS's: another timer handler, the keyboard
    // and more masked, the port 61h parity checks disabled.
    dos_set_vector(mm, 8, machine_register_handler(mm, own_handler, &own_handler_ticks));
    out8(mm, 0x21, 0xBE);
    out8(mm, 0x61, 0x0C);
    const Takeover before = takeover_state(mm);

    sound_control(mm, player(), sound_start_mode);
    const std::size_t own_ticks_at_start = own_handler_ticks.at.size();  // while DOS read
    sti(mm);
    machine_idle_until(mm, mm.now + from_ms(1000));
    EXPECT_EQ(own_handler_ticks.at.size(), own_ticks_at_start);
    EXPECT_NEAR(static_cast<double>(log_.value.size()), 16'124, 2);
    sound_control(mm, player(), sound_stop_mode);
    EXPECT_TRUE(mm.cpu.interrupts_enabled);
    EXPECT_EQ(takeover_state(mm), before);
    EXPECT_EQ(mm.pit.channel[0].mode, PitMode::square_wave);
    EXPECT_EQ(mm.pit.channel[0].count, 0x10000u);

    const std::size_t ticks_before = log_.value.size();
    machine_idle_until(mm, mm.now + from_ms(1000));
    EXPECT_EQ(log_.value.size(), ticks_before);  // the player is silent
    const std::vector<EmuTime>& own = own_handler_ticks.at;
    ASSERT_GE(own.size(), own_ticks_at_start + 3);
    EXPECT_NEAR(static_cast<double>(own.size() - own_ticks_at_start), 18.2, 1.0);
    EXPECT_EQ(own[own.size() - 1] - own[own.size() - 2], 0x10000 * time_per_pit_clock);
  });
}

TEST_F(SamplePlayerTest, AFileTooLongForSampleMemoryFillsItToTheEndAndNoFurther) {
  const std::vector<std::uint8_t> file = traceable_sound(262'095);  // what four full reads take
  dir_.write(sound_file_name, file);
  run_as_program(m(), [&](Machine& mm) {
    sound_control(mm, player(), sound_start_mode);
    // The fourth read asked only for the 20,048 bytes that fit.
    EXPECT_EQ(std::ftell(mm.dos.files[dos_first_file_handle]), 216'653);
    EXPECT_EQ(takeover_state(mm).timer_count, tick_divisor);
    sti(mm);
    sound_control(mm, player(), sound_stop_mode);
  });
  EXPECT_EQ(player().sample_memory.back(), file[216'652]);
  EXPECT_EQ(player().sample_memory[196'560], file[196'605]);
}

struct EscAfterFrames {
  Machine* m = nullptr;
  std::uint32_t frames = 0;
};

void send_esc_after(void* context, const Frame& frame) {
  auto& e = *static_cast<EscAfterFrames*>(context);
  if (frame.number == e.frames) keyboard_send(*e.m, e.m->now, esc_make_code);
}

TEST(SamplePlayerDemo, PlaysWhileTheFrameLoopRunsAndEscGivesEverythingBack) {
  TempDir dir;
  write_empty_startup_files(dir);
  const std::vector<std::uint8_t> file = traceable_sound(200'000);
  dir.write(sound_file_name, file);
  Rig rig(dir.str());
  TickLog log;
  listen(rig.m(), log);
  EscAfterFrames esc{&rig.m(), 140};  // two seconds at 70 frames a second
  rig.m().host.frame = send_esc_after;
  rig.m().host.frame_context = &esc;
  const Takeover before = takeover_state(rig.m());

  EXPECT_EQ(rig.run(), 0);
  EXPECT_EQ(takeover_state(rig.m()), before);
  const std::vector<std::uint8_t>& sent = log.value;
  EXPECT_NEAR(static_cast<double>(sent.size()), 2 * 16'124, 400);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    ASSERT_EQ(sent[i], expected_byte(file, 1, static_cast<std::uint32_t>(i + 2)))
        << "tick " << i + 1;
  }
  // The ticks keep their rate while the foreground draws; the time of day stands still.
  for (std::size_t i = 1; i < sent.size(); ++i) {
    ASSERT_NEAR(static_cast<double>(log.at[i] - log.at[i - 1]), static_cast<double>(tick_time),
                static_cast<double>(from_us(5)))
        << "tick " << i + 1;
  }
  EXPECT_EQ(log.time_of_day_at_last, log.time_of_day_at_first);
}

TEST(SamplePlayerDemo, WithoutASoundFileTheDemoRunsSilentAndTheClockKeepsCounting) {
  TempDir dir;
  write_empty_startup_files(dir);
  Rig rig(dir.str());
  TickLog log;
  listen(rig.m(), log);
  EscAfterFrames esc{&rig.m(), 140};
  rig.m().host.frame = send_esc_after;
  rig.m().host.frame_context = &esc;
  const Takeover before = takeover_state(rig.m());

  EXPECT_EQ(rig.run(), 0);
  EXPECT_TRUE(log.value.empty());
  EXPECT_EQ(takeover_state(rig.m()), before);
  EXPECT_NEAR(static_cast<double>(bios_timer_count(rig.m())), to_seconds(rig.m().now) * 18.2065,
              1.0);
}

}  // namespace
}  // namespace quimbel::test
