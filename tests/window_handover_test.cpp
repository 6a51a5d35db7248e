// What crosses between the machine thread and the main thread: frames (newest wins),
// samples and keys (a ring), the sound clock the machine is paced to, and the inspector's
// hand-over that the window and the page share.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/inspect/handover.h"
#include "host/run/run.h"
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

// A real run of the default content with the inspector opened and closed as the frames go,
// each frame handed over as the window and the page do it.
TEST(InspectHandover, InspectedFramesGoWithTheirOwnRecordAndPictureOthersAtOnceNoneLostOrTwice) {
  // Open from frame 11 to 20 and from 26 on; the run ends after frame 40, an inspected one,
  // whose record comes as the run ends.
  const auto inspecting = [](std::uint32_t frame) {
    return (frame >= 11 && frame <= 20) || frame >= 26;
  };
  struct Out {
    std::uint32_t frame;
    bool panel;
    std::uint32_t record_frame;
    bool picture_is_the_frames;
  };
  struct Taken {
    std::shared_ptr<const PanelPicture> picture;
    std::uint32_t frame;
  };
  InspectHandover h;
  PanelCache own_cache;  // the frame's picture taken independently, as it was shown
  std::vector<Taken> taken;
  std::vector<Out> out;
  std::vector<std::uint32_t> held_checked;
  const auto own_picture = [&](std::uint32_t frame) -> const PanelPicture& {
    for (const Taken& t : taken) {
      if (t.frame == frame) return *t.picture;
    }
    ADD_FAILURE() << "no picture of frame " << frame;
    return *taken.front().picture;
  };
  auto run = std::make_unique<quimbel::Run>();
  RunSetup setup;
  setup.directory = QUIMBEL_BINARY_DIR "/data";
  setup.esc_after_frame = 40;
  RunHooks hooks;
  hooks.frame.add([&](const Frame& f) {
    taken.push_back({panel_take_picture(own_cache, *run->machine, *run->demo), f.number});
    if (!handover_frame(h, *run->machine, *run->demo, f.number, inspecting(f.number))) {
      out.push_back({f.number, false, 0, false});
    }
  });
  hooks.record.add([&](const FrameRecord& r) {
    const HandoverRelease release = handover_record(h, r);
    if (release.frame_goes) {
      const bool same =
          release.picture && release.picture->thumbnail == own_picture(r.frame).thumbnail;
      out.push_back({r.frame, release.picture != nullptr, r.frame, same});
    }
    // A hold here would find this frame's record and picture.
    const std::shared_ptr<const PanelPicture> held = handover_held_picture(h);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(h.last_record.frame, r.frame);
    EXPECT_EQ(held->thumbnail, own_picture(r.frame).thumbnail);
    EXPECT_EQ(h.last_frame_has_panel, inspecting(r.frame));
    held_checked.push_back(r.frame);
  });
  run_start(*run, setup, hooks);
  ASSERT_EQ(run_to_end(*run).status, exit_ok);
  ASSERT_EQ(out.size(), 40u);
  for (std::uint32_t n = 1; n <= 40; ++n) {
    SCOPED_TRACE(n);
    const Out& o = out[n - 1];
    EXPECT_EQ(o.frame, n);
    EXPECT_EQ(o.panel, inspecting(n));
    if (o.panel) {
      EXPECT_EQ(o.record_frame, n);
      EXPECT_TRUE(o.picture_is_the_frames);
    }
  }
  EXPECT_EQ(held_checked.size(), 40u);
}

// A hold finds no panel to hand over when the record kept is not the last frame's (a frame
// shown whose record has not come yet); a new run forgets what the last one kept; a record
// that is not the waiting frame's draws no panel for it.
TEST(InspectHandover, AHoldHandsOverOnlyAMatchingPairAndARestartForgetsIt) {
  InspectHandover h;
  auto picture = std::make_shared<PanelPicture>();
  h.last_picture = picture;
  h.last_picture_frame = 7;
  h.last_record.frame = 6;
  EXPECT_EQ(handover_held_picture(h), nullptr);
  h.last_record.frame = 7;
  EXPECT_EQ(handover_held_picture(h), picture);
  h.frame_waits = true;
  handover_restart(h);
  EXPECT_EQ(handover_held_picture(h), nullptr);
  FrameRecord record;
  record.frame = 1;
  EXPECT_FALSE(handover_record(h, record).frame_goes);
  // A waiting frame given another frame's record goes, but without a panel.
  h.frame_waits = true;
  h.waiting_frame = 5;
  h.waiting_picture = picture;
  record.frame = 4;
  const HandoverRelease release = handover_record(h, record);
  EXPECT_TRUE(release.frame_goes);
  EXPECT_EQ(release.picture, nullptr);
  EXPECT_FALSE(h.last_frame_has_panel);
}

}  // namespace
}  // namespace quimbel::test
