#include "host/window/pacer.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace quimbel {
namespace {

constexpr std::int64_t max_sleep_ns = 20'000'000;  // wake to look at the stop flag

std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void send_keys(Pacer& p, Machine& m) {
  std::uint8_t code = 0;
  while (p.keys.peek(code)) {
    const bool prefix = code == 0xE0 || code == 0xE1;
    EmuTime at = std::max(m.now, p.last_key_at + key_byte_time);
    if (!prefix && (code & 0x80)) at = std::max(at, p.made_at[code & 0x7F] + min_key_hold);
    if (!keyboard_send(m, at, code)) return;  // the controller's queue is full: next time
    if (!prefix && !(code & 0x80)) p.made_at[code] = at;
    p.last_key_at = at;
    p.keys.pop(code);
  }
}

// Sends the speaker's sound up to the machine's present time to the device and the film.
void send_sound(Pacer& p, Machine& m) {
  if (!p.sound) p.written = sample_at(m.now);  // the wall clock paces
  if (!p.speaker) return;
  for (;;) {
    const std::size_t n = speaker_render(*p.speaker, m.now, p.scratch.data(), p.scratch.size());
    if (p.sound) {
      // A device that stopped taking sound cannot hold it all; what does not fit is lost.
      p.sound->ring.push(p.scratch.data(), n);
      p.written += static_cast<std::int64_t>(n);
    }
    if (p.video) video_sound(*p.video, p.scratch.data(), n);
    if (n < p.scratch.size()) return;
  }
}

void on_pace(void* context, Machine& m) {
  auto& p = *static_cast<Pacer*>(context);
  if (p.stop.load(std::memory_order_relaxed)) throw MachineHalt("stopped by the host");
  send_keys(p, m);
  send_sound(p, m);

  SoundClock& clock = p.clock();
  std::int64_t now = steady_ns();
  std::int64_t position = clock.position(now);
  const std::int64_t lag = std::max<std::int64_t>(0, position + p.lead - p.written);
  if (lag == 0) p.stats.on_schedule = true;
  if (p.stats.on_schedule) {
    p.stats.lag_sum_samples += lag;
    p.stats.lag_worst_samples = std::max(p.stats.lag_worst_samples, lag);
    ++p.stats.pace_points;
  }
  if (!p.sound && position - p.written > max_catch_up_samples) clock.rebase(p.written, now);

  // A stalled device keeps the machine waiting here, woken now and then to look at `stop`.
  for (;;) {
    const std::int64_t sleep = pace_sleep_ns(p.written, position, p.lead, p.slack);
    if (sleep == 0) return;
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(sleep, max_sleep_ns)));
    if (p.stop.load(std::memory_order_relaxed)) throw MachineHalt("stopped by the host");
    now = steady_ns();
    position = clock.position(now);
  }
}

}  // namespace

void pacer_install(Pacer& p, Machine& m) {
  constexpr std::int64_t ms = sample_rate_hz / 1000;
  if (p.speaker) m.host.speaker = speaker_sink(*p.speaker);
  if (p.sound) {
    // A callback takes a whole chunk at once: keep that much queued, and a few ms more. The
    // sound is then at most lead + slack + one chunk in the device ahead of the ear: 31 ms.
    p.lead = p.sound->chunk_samples + 6 * ms;
    p.slack = 4 * ms;
  } else {
    p.lead = 2 * ms;
    p.slack = 8 * ms;
    p.wall_clock.start_wall_clock(steady_ns());
  }
  m.host.pace = on_pace;
  m.host.pace_context = &p;
  m.host.pace_interval = pace_interval;
}

}  // namespace quimbel
