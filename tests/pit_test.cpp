// The 8253 as the speaker sees it: mode 0 on channel 2 through port 61h, and mode 3.
#include <vector>

#include "platform/pc.h"
#include "test_support.h"

namespace quimbel::test {
namespace {

struct Edge {
  EmuTime at;
  bool high;
};

struct SpeakerLog {
  std::vector<Edge> edges;
};

void log_edge(void* context, EmuTime at, bool high) {
  static_cast<SpeakerLog*>(context)->edges.push_back({at, high});
}

class PitTest : public ::testing::Test {
 protected:
  PitTest() : machine_(std::make_unique<Machine>()) {
    machine_power_on(*machine_, ".");
    machine_->host.speaker = {log_edge, &log_};
  }
  Machine& m() { return *machine_; }
  template <typename Body>
  void run(Body body) {
    run_as_program(m(), body);
  }
  std::unique_ptr<Machine> machine_;
  SpeakerLog log_;
};

// Given channel 2 in mode 0 with its gate open and the speaker connected, each count N
// written drives the line low at its first byte and high N + 1 clock edges after the second
// (the count loads on the first edge, then counts down N more).
TEST_F(PitTest, ModeZeroHoldsTheLineLowForCountPlusOneClocks) {
  struct Case {
    std::uint8_t count;
    bool expect_rise;  // within the 74-clock window before the next write
  };
  const Case cases[] = {{1, true}, {36, true}, {72, true}, {73, true}, {74, false}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.count));
    log_.edges.clear();
    std::vector<EmuTime> second_byte;
    run([&](Machine& mm) {
      out8(mm, 0x61, in8(mm, 0x61) | 0x03);
      out8(mm, 0x43, 0xB0);
      out8(mm, 0x42, c.count);
      out8(mm, 0x42, 0);
      second_byte.push_back(mm.now);
      // The next tick's first write lands exactly 74 clocks after this one's second.
      machine_idle_until(mm, second_byte[0] + 74 * time_per_pit_clock - cost::board_port);
      out8(mm, 0x42, 5);
      out8(mm, 0x61, in8(mm, 0x61) & 0x0C);
    });
    std::vector<Edge> rises;
    for (const Edge& e : log_.edges) {
      if (e.high && e.at > second_byte[0]) rises.push_back(e);
    }
    if (c.expect_rise) {
      ASSERT_EQ(rises.size(), 1u);
      const std::int64_t edge_after_write = pit_clocks_at(second_byte[0]) + 1;
      EXPECT_EQ(rises[0].at, pit_clock_edge(edge_after_write + c.count));
    } else {
      EXPECT_TRUE(rises.empty());
    }
  }
}

// Given channel 2 counting 100 in mode 0, when its gate (port 61h bit 0) closes for a while,
// then the count holds meanwhile: the line rises as many clocks later as the gate was closed;
// once the count has run out, the gate no longer matters.
TEST_F(PitTest, ModeZeroCountsOnlyWhileTheGateIsOpen) {
  struct Case {
    int close_at;    // clocks after the write's clock that the gate closes
    int closed_for;  // clocks it stays closed
    int rise_delay;  // clocks the rise comes after the count's own 101
  };
  const Case cases[] = {{30, 20, 20}, {2, 1, 1}, {100, 7, 7}, {101, 40, 0}, {150, 10, 0}};
  constexpr std::uint8_t count = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.close_at);
    log_.edges.clear();
    EmuTime written = 0;
    run([&](Machine& mm) {
      out8(mm, 0x61, 0x03);
      out8(mm, 0x43, 0xB0);
      out8(mm, 0x42, count);
      out8(mm, 0x42, 0);
      written = mm.now;
      machine_idle_until(mm, written + c.close_at * time_per_pit_clock - cost::board_port);
      out8(mm, 0x61, 0x02);
      machine_idle_until(
          mm, written + (c.close_at + c.closed_for) * time_per_pit_clock - cost::board_port);
      out8(mm, 0x61, 0x03);
      machine_idle_until(mm, written + 300 * time_per_pit_clock);
      out8(mm, 0x61, 0x00);
    });
    std::vector<Edge> rises;
    for (const Edge& e : log_.edges) {
      if (e.high && e.at > written) rises.push_back(e);
    }
    ASSERT_EQ(rises.size(), 1u);
    const EmuTime ungated = pit_clock_edge(pit_clocks_at(written) + 1 + count);
    EXPECT_EQ(rises[0].at, ungated + c.rise_delay * time_per_pit_clock);
  }
}

TEST_F(PitTest, SpeakerLineIsPortBitOneAndTimerOutput) {
  run([&](Machine& mm) {
    out8(mm, 0x43, 0xB6);  // channel 2, mode 3, 1,331: the bell's tone
    out8(mm, 0x42, 0x33);
    out8(mm, 0x42, 0x05);
    out8(mm, 0x61, 0x01);  // gate only: the speaker stays silent
    machine_idle_until(mm, mm.now + from_ms(10));
    EXPECT_TRUE(log_.edges.empty());
    out8(mm, 0x61, 0x03);
    machine_idle_until(mm, mm.now + from_ms(100));
    out8(mm, 0x61, 0x00);
  });
  ASSERT_GT(log_.edges.size(), 100u);
  // Square wave: alternating edges, a period of 1,331 clocks, high for 666 of them.
  for (std::size_t i = 2; i + 1 < log_.edges.size(); i += 2) {
    EXPECT_NE(log_.edges[i].high, log_.edges[i - 1].high);
    EXPECT_EQ(log_.edges[i].at - log_.edges[i - 2].at, 1331 * time_per_pit_clock);
  }
  EXPECT_FALSE(log_.edges.back().high);
}

TEST_F(PitTest, ReadBackOfPortSixtyOneShowsTimerTwoOutput) {
  run([&](Machine& mm) {
    out8(mm, 0x61, 0x01);
    out8(mm, 0x43, 0xB0);
    out8(mm, 0x42, 10);
    EXPECT_EQ(in8(mm, 0x61) & 0x20, 0);  // the first byte drives the output low
    out8(mm, 0x42, 0);
    machine_idle_until(mm, mm.now + 20 * time_per_pit_clock);
    EXPECT_EQ(in8(mm, 0x61) & 0x20, 0x20);
  });
}

}  // namespace
}  // namespace quimbel::test
