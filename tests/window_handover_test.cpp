// What crosses between the machine thread and the main thread: frames (newest wins),
// samples and keys (a ring), and the sound clock the machine is paced to.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "host/run/sound_clock.h"
#include "host/run/spsc_ring.h"
#include "host/window/frame_mailbox.h"

namespace quimbel::test {
namespace {

void publish(FrameMailbox& box, std::uint32_t number) {
  Frame& f = box.back();
  f.number = number;
  f.pixels.fill(number);
  box.publish();
}

TEST(FrameMailbox, TakeNewestSkipsToTheLatestTakeNextGoesInOrderPeekNextTakesNothing) {
  auto box = std::make_unique<FrameMailbox>();
  EXPECT_EQ(box->take_newest(), nullptr);
  for (std::uint32_t n = 1; n <= 3; ++n) publish(*box, n);
  const Frame* f = box->take_newest();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->number, 3u);
  EXPECT_EQ(box->take_newest(), nullptr);
  for (std::uint32_t n = 4; n <= 6; ++n) publish(*box, n);
  EXPECT_EQ(f->number, 3u);  // the frame held is not written while it is held
  for (std::uint32_t n = 4; n <= 6; ++n) {
    EXPECT_EQ(box->peek_next()->number, n);
    EXPECT_EQ(box->peek_next()->number, n);
    EXPECT_EQ(box->take_next()->number, n);
  }
  EXPECT_EQ(box->peek_next(), nullptr);
  EXPECT_EQ(box->take_next(), nullptr);
}

TEST(FrameMailbox, WhenEveryBufferWaitsTheNewFrameIsDroppedNotTheHeldOne) {
  auto box = std::make_unique<FrameMailbox>();
  publish(*box, 1);
  const Frame* held = box->take_next();
  for (std::uint32_t n = 2; n <= 20; ++n) publish(*box, n);
  EXPECT_EQ(held->number, 1u);
  EXPECT_EQ(held->pixels[100], 1u);
  // Frames 2 to 8 filled the other buffers; 9 to 20 found no room.
  for (std::uint32_t n = 2; n <= 8; ++n) EXPECT_EQ(box->take_next()->number, n);
  EXPECT_EQ(box->take_next(), nullptr);
  publish(*box, 21);
  EXPECT_EQ(box->take_newest()->number, 21u);
}

TEST(FrameMailbox, FramesCrossThreadsWhole) {
  // Given a producer publishing as fast as it can, every frame the consumer takes, by either
  // way of taking, is one frame, not a mix, and the numbers only grow.
  for (const bool newest : {true, false}) {
    auto box = std::make_unique<FrameMailbox>();
    std::atomic<bool> done{false};
    std::thread producer([&] {
      for (std::uint32_t n = 1; n <= 2000; ++n) publish(*box, n);
      done.store(true);
    });
    std::uint32_t last = 0;
    int taken = 0;
    int torn = 0;
    for (;;) {
      const bool finished = done.load();
      const Frame* f = newest ? box->take_newest() : box->take_next();
      if (!f) {
        if (finished) break;
        std::this_thread::yield();
        continue;
      }
      ++taken;
      EXPECT_GT(f->number, last);
      last = f->number;
      for (std::uint32_t p : {f->pixels.front(), f->pixels[32000], f->pixels.back()}) {
        torn += p != f->number;
      }
    }
    producer.join();
    EXPECT_GT(taken, 0);
    EXPECT_EQ(torn, 0);
  }
}

TEST(SpscRing, KeepsOrderAcrossTheWrapAndRefusesWhatDoesNotFit) {
  SpscRing<int, 8> ring;
  std::vector<int> out(8);
  int next = 0;
  int expected = 0;
  for (int round = 0; round < 5; ++round) {
    const int in[6] = {next, next + 1, next + 2, next + 3, next + 4, next + 5};
    EXPECT_EQ(ring.push(in, 6), 6u);
    next += 6;
    EXPECT_EQ(ring.pop(out.data(), 4), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], expected++);
    EXPECT_EQ(ring.pop(out.data(), 2), 2u);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(out[i], expected++);
  }
  const int many[10] = {};
  EXPECT_EQ(ring.push(many, 10), 8u);  // full at the capacity
  EXPECT_FALSE(ring.push(1));
  EXPECT_EQ(ring.size(), 8u);
}

TEST(SoundClock, InterpolatesBetweenCallbacksButNotPastWhatWasTaken) {
  SoundClock clock;
  EXPECT_EQ(clock.position(123), 0);  // no callback yet
  constexpr std::int64_t t0 = 5'000'000'000;
  clock.took(0, 480, t0);  // 10 ms of samples
  EXPECT_EQ(clock.position(t0), 0);
  EXPECT_EQ(clock.position(t0 + 5'000'000), 240);
  EXPECT_EQ(clock.position(t0 + 50'000'000), 480);  // the device stalled: the clock waits
  EXPECT_EQ(clock.time_of(480), t0 + 10'000'000);
}

TEST(SoundClock, WallClockRunsFreeAndCanBeMovedAfterAStall) {
  SoundClock clock;
  clock.start_wall_clock(1'000'000'000);
  EXPECT_EQ(clock.position(2'000'000'000), speaker_rate_hz);
  clock.rebase(100, 3'000'000'000);
  EXPECT_EQ(clock.position(3'000'000'000), 100);
}

TEST(SoundClock, TheWallClockMakesUpForAShortStallButNotALongOne) {
  constexpr std::int64_t ms = 1'000'000;
  constexpr std::int64_t samples_per_ms = speaker_rate_hz / 1000;
  SoundClock clock;
  clock.start_wall_clock(0);
  EXPECT_EQ(wall_clock_position(clock, 0, 50 * ms), 50 * samples_per_ms);  // the machine catches up
  EXPECT_EQ(wall_clock_position(clock, 100 * samples_per_ms, 400 * ms), 100 * samples_per_ms);
  EXPECT_EQ(clock.position(410 * ms), 110 * samples_per_ms);  // and goes on from there
}

TEST(SoundClock, MachineSleepsOnlyWhenPastTheLeadAndSlack) {
  constexpr std::int64_t lead = 480;
  constexpr std::int64_t slack = 96;
  EXPECT_EQ(pace_sleep_ns(1000 + lead + slack, 1000, lead, slack), 0);
  EXPECT_EQ(pace_sleep_ns(1000 + lead + slack + 1, 1000, lead, slack), samples_to_ns(slack + 1));
  EXPECT_EQ(pace_sleep_ns(0, 1000, lead, slack), 0);  // behind: run
}

}  // namespace
}  // namespace quimbel::test
