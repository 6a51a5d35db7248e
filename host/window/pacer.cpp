#include "host/window/pacer.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "host/run/steady_clock.h"

namespace quimbel {
namespace {

constexpr std::int64_t max_sleep_ns = 20'000'000;  // wake to look at the stop flag

void on_sound(void* context, const std::int16_t* samples, std::size_t count) {
  auto& p = *static_cast<Pacer*>(context);
  if (p.sound) {
    // A device that stopped taking sound cannot hold it all; what does not fit is lost.
    p.sound->ring.push(samples, count);
    p.written_samples += static_cast<std::int64_t>(count);
  }
  if (p.video) video_sound(*p.video, samples, count);
}

void halt_if_stopped(const Pacer& p) {
  if (p.run->stop.load(std::memory_order_relaxed)) throw MachineHalt("stopped by the host");
}

void on_pace(void* context, Machine& m) {
  auto& p = *static_cast<Pacer*>(context);
  if (!p.sound) p.written_samples = speaker_samples_before(m.now);  // the wall clock paces

  SoundClock& clock = p.clock();
  std::int64_t now = steady_ns();
  std::int64_t position = clock.position(now);
  const std::int64_t lag = std::max<std::int64_t>(0, position + p.lead_samples - p.written_samples);
  if (lag == 0) p.stats.on_schedule = true;
  if (p.stats.on_schedule) {
    p.stats.lag_sum_samples += lag;
    p.stats.lag_worst_samples = std::max(p.stats.lag_worst_samples, lag);
    ++p.stats.pace_points;
  }
  // Counted as lag above, a stall of the wall clock is then not made up for.
  if (!p.sound) position = wall_clock_position(clock, p.written_samples, now);

  // A stalled device keeps the machine waiting here, woken now and then to look at `stop`.
  for (;;) {
    const std::int64_t sleep =
        pace_sleep_ns(p.written_samples, position, p.lead_samples, p.slack_samples);
    if (sleep == 0) return;
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(sleep, max_sleep_ns)));
    halt_if_stopped(p);
    now = steady_ns();
    position = clock.position(now);
  }
}

}  // namespace

void pacer_attach(Pacer& p, RunHooks& hooks) {
  constexpr std::int64_t samples_per_ms = speaker_rate_hz / 1000;
  if (p.sound) {
    // A callback takes a whole chunk at once: keep that much queued, and a few ms more. The
    // sound is then at most lead + slack + one chunk in the device ahead of the ear: 31 ms.
    p.lead_samples = p.sound->chunk_samples + 6 * samples_per_ms;
    p.slack_samples = 4 * samples_per_ms;
  } else {
    p.lead_samples = wall_clock_lead_samples;
    p.slack_samples = wall_clock_slack_samples;
    p.wall_clock.start_wall_clock(steady_ns());
  }
  hooks.sound = on_sound;
  hooks.sound_context = &p;
  hooks.pace = on_pace;
  hooks.pace_context = &p;
}

}  // namespace quimbel
