// The window's machine thread when the run begins at a later frame or goes back and forth, its
// pacer fed by a real run of the default demo and its sound taken by a stand-in for the device
// at the device's pace: each frame is due where its sound ends on the device, and what the
// device plays is the unbroken run's sound, faded out before each jump and in after it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/run/run.h"
#include "host/run/steady_clock.h"
#include "host/window/pacer.h"
#include "host/window/sound_output.h"

namespace quimbel::test {
namespace {

const std::string default_data = QUIMBEL_BINARY_DIR "/data";
constexpr std::uint32_t last_frame = 260;

RunSetup setup_to(std::uint32_t frames) {
  RunSetup setup;
  setup.directory = default_data;
  setup.sound = true;
  setup.esc_after_frame = frames;
  setup.rewind = true;
  return setup;
}

std::vector<std::int16_t> unbroken_sound() {
  std::vector<std::int16_t> samples;
  RunHooks hooks;
  hooks.sound.add([&samples](const std::int16_t* s, std::size_t n) {
    samples.insert(samples.end(), s, s + n);
  });
  auto run = std::make_unique<quimbel::Run>();
  run_start(*run, setup_to(last_frame), hooks);
  EXPECT_EQ(run_to_end(*run).status, exit_ok);
  return samples;
}

// Where the run's sound goes on after a jump: the device's sample and the run's.
struct Jump {
  std::int64_t device = 0;
  std::int64_t run = 0;
  std::int64_t queued = 0;  // the sound still to play before it, as it came
};

// Plays the device's part: takes a chunk every chunk's time, as a callback would, and keeps
// what it took by the device's count (the sound joins it at the run's first frame).
struct StandInDevice {
  SoundOutput* sound = nullptr;
  std::vector<std::int16_t> taken;
  std::atomic<bool> done{false};
  std::thread thread;

  void start() {
    thread = std::thread([this] {
      constexpr std::size_t chunk = sound_device_chunk_samples;
      const auto period = std::chrono::nanoseconds(samples_to_ns(chunk));
      auto next = std::chrono::steady_clock::now();
      while (!done.load()) {
        std::int16_t out[chunk];
        const std::uint64_t join = sound->join.serial;
        const std::int64_t before = sound->taken;
        sound_fill(*sound, out, chunk, steady_ns());
        const std::int64_t from = sound->join.serial != join ? sound->join.first_sample : before;
        if (sound->taken > from) {
          taken.resize(std::max(taken.size(), static_cast<std::size_t>(sound->taken)));
          std::copy(out, out + (sound->taken - from), taken.begin() + from);
        }
        next += period;
        std::this_thread::sleep_until(next);
      }
    });
  }
  void stop() {
    done.store(true);
    thread.join();
  }
};

TEST(WindowSeek, FramesAreDueWithTheirSoundAndTheSoundIsTheUnbrokenRunsBetweenFades) {
  const std::vector<std::int16_t> unbroken = unbroken_sound();
  for (const bool device : {true, false}) {
    SCOPED_TRACE(device ? "with a sound device" : "on the wall clock");
    auto sound = std::make_unique<SoundOutput>();
    sound->chunk_samples = sound_device_chunk_samples;
    auto run = std::make_unique<quimbel::Run>();
    Pacer pacer;
    pacer.run = run.get();
    pacer.device = device ? sound.get() : nullptr;
    RunHooks hooks;
    pacer_attach(pacer, hooks);

    // The sound goes to the device from the run's first frame on: the first jump is there.
    std::vector<Jump> jumps;
    std::int64_t next_run_sample = -1;
    bool sent = false;
    hooks.sound.add([&](const std::int16_t*, std::size_t n) {
      const auto count = static_cast<std::int64_t>(n);
      const std::int64_t first = run->samples_out - count;
      const bool sends = !pacer.before_first_frame;
      if (sends && (first != next_run_sample || !sent)) {
        const std::int64_t at = pacer.written_samples - count;
        jumps.push_back({at, first, at - sound->clock.position(steady_ns())});
      }
      sent = sends;
      next_run_sample = run->samples_out;
    });
    // Begun at frame 100; back to 105 from 150 (to power-on: no snapshot yet), on from 200 to
    // 215, and back to frame 1 from 240.
    std::vector<std::uint32_t> frames;
    int mismatched = 0;
    hooks.frame.add([&](const Frame& f) {
      frames.push_back(f.number);
      // The sound up to the frame's end has gone to the device just before (the machine may be
      // an operation past the frame's end: a sample more).
      const std::int64_t due = pacer_device_sample(pacer, f.end_time);
      if (due < pacer.written_samples - 1 || due > pacer.written_samples) ++mismatched;
      if (f.number == 150 && jumps.size() == 1) run_seek(*run, 105);
      if (f.number == 200 && jumps.size() == 2) run_seek(*run, 215);
      if (f.number == 240 && jumps.size() == 3) run_seek(*run, 1);
    });
    // The demo's shutdown after Esc is not the unbroken run's sound.
    std::int64_t esc_at_device = -1;
    hooks.frame.add([&](const Frame& f) {
      if (f.number != 60 || jumps.size() != 4) return;
      esc_at_device = pacer.written_samples;
      run_send_key(*run, esc_make_code);
    });

    StandInDevice stand_in;
    stand_in.sound = sound.get();
    if (device) {
      stand_in.start();
      while (!sound->ready.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    RunSetup setup = setup_to(last_frame);
    setup.start_frame = 100;
    run_start(*run, setup, hooks);
    EXPECT_EQ(run_to_end(*run).status, exit_ok);
    if (device) {
      sound->end_sample.store(pacer.written_samples);
      for (int i = 0; i < 100 && sound->taken < pacer.written_samples; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      stand_in.stop();
    }

    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front(), 100u);
    EXPECT_EQ(mismatched, 0) << "frames not due where their sound ends on the device";
    ASSERT_EQ(jumps.size(), 4u);
    if (!device) continue;
    EXPECT_EQ(pacer.joined_sample, jumps[0].run);  // the sound joined at the first frame

    // Each stretch between two jumps is the unbroken run's sound, but for the fade in at its
    // start and the fade out at its end (the last up to Esc).
    const std::vector<std::int16_t>& heard = stand_in.taken;
    ASSERT_EQ(static_cast<std::int64_t>(heard.size()), pacer.written_samples);
    for (std::size_t j = 0; j < jumps.size(); ++j) {
      SCOPED_TRACE("stretch " + std::to_string(j));
      const std::int64_t from = jumps[j].device;
      const std::int64_t to = j + 1 < jumps.size() ? jumps[j + 1].device : esc_at_device;
      constexpr std::int64_t chunk_samples = sound_device_chunk_samples;
      ASSERT_GT(to - from, 4 * level_ramp_samples);
      const auto unbroken_at = [&](std::int64_t d) {
        const auto r = static_cast<std::size_t>(jumps[j].run + d - from);
        EXPECT_LT(r, unbroken.size());
        return r < unbroken.size() ? unbroken[r] : 0;
      };
      int differing = 0;
      for (std::int64_t d = from + level_ramp_samples; d < to - level_ramp_samples; ++d)
        differing += heard[static_cast<std::size_t>(d)] != unbroken_at(d);
      EXPECT_EQ(differing, 0);
      // Faded in from silence, and out to it before the next jump: the sample next to a jump
      // is at most one step of the fade of what it would have been.
      const auto faded = [&](std::int64_t d) {
        return std::abs(heard[static_cast<std::size_t>(d)]) <=
               std::abs(unbroken_at(d)) / level_ramp_samples + 1;
      };
      EXPECT_TRUE(faded(from)) << heard[static_cast<std::size_t>(from)];
      // A fade needs the sound to fade: a machine that fell behind (a build with sanitizers)
      // has little queued, which the device may have begun to play at full level already.
      if (j + 1 < jumps.size() && jumps[j + 1].queued > level_ramp_samples + chunk_samples) {
        EXPECT_TRUE(faded(to - 1)) << heard[static_cast<std::size_t>(to - 1)];
      }
    }
  }
}

}  // namespace
}  // namespace quimbel::test
