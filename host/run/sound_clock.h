// The clock a real-time front end paces the machine to. With a sound device it is the
// device's consumption of samples: the audio callback notes which samples it took and when,
// and between callbacks the position is interpolated at the sample rate (never past what was
// taken). Without a device it is the wall clock. Positions are indices of the speaker's samples,
// times steady-clock nanoseconds.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "synth/speaker.h"

namespace quimbel {

inline constexpr std::int64_t ns_per_second = 1'000'000'000;

// Rounded up, so that ns_to_samples(samples_to_ns(s)) == s.
constexpr std::int64_t samples_to_ns(std::int64_t samples) {
  return (samples * ns_per_second + speaker_rate_hz - 1) / speaker_rate_hz;
}
constexpr std::int64_t ns_to_samples(std::int64_t ns) {
  return ns * speaker_rate_hz / ns_per_second;
}

class SoundClock {
 public:
  // Wall-clock mode: sample 0 is at `start_ns`, and nothing bounds the position.
  void start_wall_clock(std::int64_t start_ns) {
    epoch_ns_.store(start_ns, std::memory_order_relaxed);
    limit_.store(unbounded, std::memory_order_release);
  }

  // Audio callback: it took samples [first, first + sample_count) at `now_ns`. The two stores
  // are read independently; either order of seeing them gives a position within one callback.
  void took(std::int64_t first, std::int64_t sample_count, std::int64_t now_ns) {
    epoch_ns_.store(now_ns - samples_to_ns(first), std::memory_order_relaxed);
    limit_.store(first + sample_count, std::memory_order_release);
  }

  // The sample the device is playing at `now_ns`.
  std::int64_t position(std::int64_t now_ns) const {
    const std::int64_t limit = limit_.load(std::memory_order_acquire);
    if (limit == not_started) return 0;
    const std::int64_t p = ns_to_samples(now_ns - epoch_ns_.load(std::memory_order_relaxed));
    return std::max<std::int64_t>(0, std::min(p, limit));
  }

  // When the device reaches sample `s`, if it keeps its pace.
  std::int64_t time_of(std::int64_t s) const {
    return epoch_ns_.load(std::memory_order_relaxed) + samples_to_ns(s);
  }

  // Wall-clock mode: moves the clock back so that it stands at `s` at `now_ns` (after a
  // stall, the machine resumes from where it is instead of racing to catch up).
  void rebase(std::int64_t s, std::int64_t now_ns) {
    epoch_ns_.store(now_ns - samples_to_ns(s), std::memory_order_relaxed);
  }

  bool started() const { return limit_.load(std::memory_order_acquire) != not_started; }

 private:
  static constexpr std::int64_t not_started = -1;
  static constexpr std::int64_t unbounded = INT64_MAX;
  std::atomic<std::int64_t> epoch_ns_{0};  // when sample 0 was (or would have been) played
  std::atomic<std::int64_t> limit_{not_started};
};

// How long the machine should sleep once it has produced `written_samples` while the clock
// stands at sample `position`: nothing while it is at most `lead_samples + slack_samples`
// ahead, else until it is `lead_samples` ahead. The slack lets it run in short bursts instead
// of waking at every pace point.
constexpr std::int64_t pace_sleep_ns(std::int64_t written_samples, std::int64_t position,
                                     std::int64_t lead_samples, std::int64_t slack_samples) {
  const std::int64_t ahead_samples = written_samples - position;
  return ahead_samples <= lead_samples + slack_samples
             ? 0
             : samples_to_ns(ahead_samples - lead_samples);
}

// Paced by the wall clock (no sound device), the machine runs this far ahead of it, with
// this much slack; and a stall longer than `max_catch_up_samples` (the host was suspended,
// a tab was hidden) is not made up for by running flat out.
inline constexpr std::int64_t wall_clock_lead_samples = 2 * speaker_rate_hz / 1000;
inline constexpr std::int64_t wall_clock_slack_samples = 8 * speaker_rate_hz / 1000;
inline constexpr std::int64_t max_catch_up_samples = speaker_rate_hz / 10;

// The wall clock's position at `now_ns` once the machine has made `written_samples`; after a
// stall the clock is moved back to stand there.
inline std::int64_t wall_clock_position(SoundClock& clock, std::int64_t written_samples,
                                        std::int64_t now_ns) {
  const std::int64_t position = clock.position(now_ns);
  if (position - written_samples <= max_catch_up_samples) return position;
  clock.rebase(written_samples, now_ns);
  return written_samples;
}

}  // namespace quimbel
