// The machine thread's side of the window: at every pace point it takes the keys the main
// thread queued, sends the sound made so far to the device, and sleeps while it is ahead of
// the sound clock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "host/video_writer.h"
#include "host/window/sound_clock.h"
#include "host/window/sound_output.h"
#include "host/window/spsc_ring.h"
#include "platform/machine.h"
#include "platform/speaker.h"

namespace quimbel {

inline constexpr EmuTime pace_interval = from_ms(2);
// A key is held at least this long, so a tap shorter than a frame still shows on port 60h
// when the program polls it once a frame, as it would from a real key press.
inline constexpr EmuTime min_key_hold = from_ms(40);
// One byte on the keyboard's serial line.
inline constexpr EmuTime key_byte_time = from_ms(1);
// Without a sound device, a stall longer than this is not made up for.
inline constexpr std::int64_t max_catch_up_samples = sample_rate_hz / 10;

struct PaceStats {
  std::int64_t lag_sum_samples = 0;  // how far the machine trailed its schedule, summed
  std::int64_t lag_worst_samples = 0;
  std::int64_t pace_points = 0;
  bool on_schedule = false;  // the machine has once been a full lead ahead (start-up is not lag)
};

struct Pacer {
  SoundOutput* sound = nullptr;  // null: paced by the wall clock, silent
  Speaker* speaker = nullptr;    // the synthesis that feeds `sound` and `video`
  VideoWriter* video = nullptr;  // --video: the film gets the sound too
  SoundClock wall_clock;
  SpscRing<std::uint8_t, 256> keys;  // set-1 bytes, filled by the main thread
  std::atomic<bool> stop{false};     // the host gave up waiting: halt the machine
  std::int64_t written = 0;          // samples produced (sent, when there is a device)
  std::int64_t lead = 0;             // how far ahead of the clock the machine runs
  std::int64_t slack = 0;
  EmuTime last_key_at = -key_byte_time;
  std::array<EmuTime, 128> made_at{};  // when each key's make code went out
  PaceStats stats;
  std::array<std::int16_t, 4096> scratch{};

  SoundClock& clock() { return sound ? sound->clock : wall_clock; }
};

// Sets the machine's pace hook to `pacer` and connects the speaker, if there is one, to the
// machine; starts the wall clock when there is no device.
void pacer_install(Pacer& pacer, Machine& m);

}  // namespace quimbel
