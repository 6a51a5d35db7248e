#include "host/window/pacer.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>

#include "host/run/steady_clock.h"

namespace quimbel {
namespace {

// Wake to look at the stop flag; longer than the slack, so that a pace's sleep is one sleep.
constexpr std::int64_t max_sleep_ns = 50'000'000;

// The run's last samples ramp down to silence (and stay there until the machine stops), so
// that the next run starts from the level this one ends on.
void push_faded(Pacer& p, const std::int16_t* samples, std::size_t count) {
  if (p.fade_left < 0) p.fade_left = fade_out_samples;
  std::int64_t first = p.run->samples_out - static_cast<std::int64_t>(count);
  std::int16_t faded[512];
  while (count > 0) {
    const std::size_t n = std::min(count, std::size(faded));
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t left = p.fade_left > 0 ? p.fade_left-- : 0;
      faded[i] = static_cast<std::int16_t>(samples[i] * left / fade_out_samples);
    }
    if (!p.before_first_frame) {
      if (p.sound) p.sound->ring.push(faded, n);
      p.written_samples += static_cast<std::int64_t>(n);
    }
    if (p.outputs) run_outputs_sound(*p.outputs, faded, n);
    if (p.recorder) recorder_sound(*p.recorder, faded, n, first);
    first += static_cast<std::int64_t>(n);
    samples += n;
    count -= n;
  }
}

// The run's sound goes on elsewhere than where it stopped: from here the device's count and
// the run's are this far apart. Playing, the device ends the sound before the jump (fading it
// out) and goes on once the machine thread has seen it get there (fading in).
void note_jump(Pacer& p, std::int64_t first) {
  if (first == p.next_run_sample) return;
  p.sample_base = p.written_samples - first;
  if (p.sound && p.next_run_sample >= 0 && p.run->motion == Motion::playing) {
    p.seam = p.written_samples;
    p.sound->end_sample.store(p.seam, std::memory_order_release);
  }
}

// The device has played up to the jump: the sound after it comes in.
void pass_seam(Pacer& p, std::int64_t position) {
  if (p.seam < 0 || position < p.seam) return;
  p.seam = -1;
  p.sound->end_sample.store(sound_unbounded, std::memory_order_release);
}

void on_sound(Pacer& p, const std::int16_t* samples, std::size_t count) {
  if (p.picture_only.load(std::memory_order_relaxed)) return;
  const std::int64_t first = p.run->samples_out - static_cast<std::int64_t>(count);
  if (p.fast_now) {  // recorded, not played: the device's count stands
    if (p.outputs) run_outputs_sound(*p.outputs, samples, count);
    if (p.recorder) recorder_sound(*p.recorder, samples, count, first);
    return;
  }
  note_jump(p, first);
  p.next_run_sample = p.run->samples_out;
  if (p.fade_out.load(std::memory_order_relaxed)) {
    push_faded(p, samples, count);
    return;
  }
  // A device that stopped taking sound cannot hold it all; what does not fit is lost.
  if (!p.before_first_frame) {
    if (p.sound) p.sound->ring.push(samples, count);
    p.written_samples += static_cast<std::int64_t>(count);
  }
  if (p.outputs) run_outputs_sound(*p.outputs, samples, count);
  if (p.recorder) recorder_sound(*p.recorder, samples, count, first);
}

void on_motion(Pacer& p, Motion motion) {
  switch (motion) {
    case Motion::held:
      p.seam = -1;
      if (p.sound) p.sound->end_sample.store(p.written_samples, std::memory_order_release);
      break;
    case Motion::stepping:
      break;
    case Motion::playing:
      p.seam = -1;
      if (p.sound) p.sound->end_sample.store(sound_unbounded, std::memory_order_release);
      if (!p.on_sound_clock.load(std::memory_order_relaxed))
        p.wall_clock.rebase(p.written_samples, steady_ns());
      p.stats.on_schedule = false;
      break;
  }
}

// Runs longer than this unseen (the program never turns its display on) are paced from there.
constexpr EmuTime unpaced_start = time_per_second / 4;

// The run's first frame is made (or its start went on too long): from here on it is paced,
// its count set from where the wall clock stands, a lead ahead, so that the frame is due at
// once. On a device, what the last run left queued is dropped, faded out, and this run's sound
// joins it.
void start_on_time(Pacer& p) {
  p.before_first_frame = false;
  const std::int64_t next =
      p.sound ? p.written_samples : p.wall_clock.position(steady_ns()) + p.lead_samples;
  p.sample_base = next - p.run->samples_out;
  p.written_samples = next;
  if (p.sound) pacer_join_sound(p, next);
}

void halt_if_stopped(const Pacer& p) {
  if (p.run->stop.load(std::memory_order_relaxed)) throw MachineHalt("stopped by the host");
}

// At a pace point all the sound made so far has been handed over: the device's sound stops
// exactly there. Going on, the sound that comes next is a jump for the device (note_jump),
// unless none was made meanwhile.
void change_speed(Pacer& p, bool fast) {
  p.fast_now = fast;
  p.stats.on_schedule = false;
  if (p.sound) {
    p.sound->end_sample.store(fast ? p.written_samples : sound_unbounded,
                              std::memory_order_release);
  }
  if (!fast && !p.on_sound_clock.load(std::memory_order_relaxed))
    p.wall_clock.rebase(p.written_samples, steady_ns());
}

void on_pace(Pacer& p, Machine& m) {
  // Sound fades at the pace of its clock; a run without sound has nothing to fade.
  if (p.fade_out.load(std::memory_order_relaxed) && (p.fade_left == 0 || !p.run->speaker))
    throw MachineHalt("ended for the next run");
  if (p.before_first_frame) {
    if (m.now < unpaced_start) return;
    start_on_time(p);  // a run whose display stays off is paced from here
  }
  const bool fast = p.fast.load(std::memory_order_relaxed);
  if (fast != p.fast_now) change_speed(p, fast);
  if (fast) return;
  std::int64_t now = steady_ns();
  bool on_wall_clock = !p.on_sound_clock.load(std::memory_order_relaxed);
  if (p.join_serial != 0 && on_wall_clock && sound_join_playing(*p.sound, p.join_serial)) {
    p.on_sound_clock.store(true, std::memory_order_release);
    p.sound_clock_ns = now;
    p.stats.on_schedule = false;  // the machine now gets its lead on the sound clock
    on_wall_clock = false;
  }
  SoundClock& clock = p.clock();
  std::int64_t position = clock.position(now);
  pass_seam(p, position);
  const std::int64_t lag_samples =
      std::max<std::int64_t>(0, position + p.lead_samples - p.written_samples);
  if (lag_samples == 0) p.stats.on_schedule = true;
  if (p.stats.on_schedule) {
    p.stats.lag_sum_samples += lag_samples;
    p.stats.lag_worst_samples = std::max(p.stats.lag_worst_samples, lag_samples);
    ++p.stats.pace_points;
  }
  // Counted as lag above, a stall of the wall clock is then not made up for.
  if (on_wall_clock) position = wall_clock_position(clock, p.written_samples, now);

  // A stalled device keeps the machine waiting here, woken now and then to look at `stop`.
  for (;;) {
    std::int64_t sleep_ns =
        pace_sleep_ns(p.written_samples, position, p.lead_samples, p.slack_samples);
    if (sleep_ns == 0) return;
    // The clock stands at a jump until the sound after it is let in.
    if (p.seam >= 0)
      sleep_ns = std::min(sleep_ns, std::max<std::int64_t>(clock.time_of(p.seam) - now, 1'000'000));
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(sleep_ns, max_sleep_ns)));
    halt_if_stopped(p);
    now = steady_ns();
    position = clock.position(now);
    pass_seam(p, position);
  }
}

// The end of a frame: the sound joins the device once it is called at its pace, while the
// machine plays (a held machine's sound has its end, which a join would not know).
void on_frame(Pacer& p) {
  if (p.before_first_frame) start_on_time(p);
  if (p.sound || !p.device || p.run->motion != Motion::playing || p.seam >= 0 || p.fast_now ||
      p.fade_out.load(std::memory_order_relaxed)) {
    return;
  }
  if (p.device->ready.load(std::memory_order_acquire)) pacer_join_sound(p, p.written_samples);
}

}  // namespace

void pacer_join_sound(Pacer& p, std::int64_t first_sample) {
  constexpr std::int64_t samples_per_ms = speaker_rate_hz / 1000;
  p.sound = p.device;
  p.on_sound_clock.store(false, std::memory_order_release);
  p.seam = -1;
  p.sound->end_sample.store(sound_unbounded, std::memory_order_release);
  p.join_serial = sound_join(*p.device, first_sample);
  p.joined_sample = first_sample - p.sample_base;
  // Until the device plays it, the sound is due by the wall clock, the machine a lead ahead.
  p.wall_clock.rebase(first_sample - wall_clock_lead_samples, steady_ns());
  p.written_samples = first_sample;
  // A callback takes a whole chunk at once: keep that much queued, and a few ms more. The
  // sound is then at most lead + slack + one chunk in the device ahead of the ear: 69 ms,
  // which is also the most a key waits before the machine sees it. The slack is how often
  // the machine thread sleeps and wakes: about every third frame (42 ms of emulated time),
  // where on a virtual machine a wake costs more than the emulation between two. Each frame
  // is still shown at its own time, with its sound (the mailbox holds the five or so frames
  // drawn ahead).
  p.lead_samples = p.device->chunk_samples + 6 * samples_per_ms;
  p.slack_samples = 42 * samples_per_ms;
  p.stats.on_schedule = false;
}

std::int64_t pacer_device_sample(const Pacer& p, EmuTime run_time) {
  return speaker_samples_before(run_time) + p.sample_base;
}

void pacer_next_run(Pacer& p) {
  p.before_first_frame = true;
  p.next_run_sample = -1;
  p.seam = -1;
  if (p.sound) p.sound->end_sample.store(sound_unbounded, std::memory_order_release);
  p.fade_left = -1;
  p.fade_out.store(false);
}

void pacer_attach(Pacer& p, RunHooks& hooks) {
  p.lead_samples = wall_clock_lead_samples;
  p.slack_samples = wall_clock_slack_samples;
  p.wall_clock.start_wall_clock(steady_ns());
  hooks.frame.add([&p](const Frame&) { on_frame(p); });
  hooks.sound.add(
      [&p](const std::int16_t* samples, std::size_t count) { on_sound(p, samples, count); });
  hooks.pace.add([&p](Machine& m) { on_pace(p, m); });
  hooks.motion.add([&p](Motion motion) { on_motion(p, motion); });
}

}  // namespace quimbel
