#include "host/window/sound_output.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "host/run/steady_clock.h"
#include "synth/gain_ramp.h"

namespace quimbel {
namespace {

// The volume and the fades, applied in place to `got` samples just taken from the ring, the
// first of them sample `first`, when the sound ends at `end`.
void shape(SoundOutput& s, std::int16_t* samples, std::size_t got, std::int64_t first,
           std::int64_t end) {
  const int percent = s.volume_percent.load(std::memory_order_relaxed);
  if (percent != s.gain_percent) {
    s.gain_percent = percent;
    s.gain_step = (static_cast<float>(percent) / 100.0f - s.gain) / level_ramp_samples;
    s.gain_steps = level_ramp_samples;
  }
  for (std::size_t i = 0; i < got; ++i) {
    if (s.gain_steps > 0) {
      s.gain =
          --s.gain_steps == 0 ? static_cast<float>(s.gain_percent) / 100.0f : s.gain + s.gain_step;
    }
    // Up by one step a sample, and never above what the samples left before the end allow,
    // so the last sample before the end is the quietest.
    const std::int64_t left = end - (first + static_cast<std::int64_t>(i));
    s.envelope =
        static_cast<int>(std::min<std::int64_t>({s.envelope + 1, level_ramp_samples, left}));
    if (s.gain == 1.0f && s.envelope == level_ramp_samples) continue;
    const float level = s.gain * static_cast<float>(s.envelope) / level_ramp_samples;
    samples[i] = static_cast<std::int16_t>(std::lround(samples[i] * level));
  }
}

// Callbacks at most this many chunks apart come at the device's pace.
constexpr std::int64_t paced_call_chunks = 3;

void note_call(SoundOutput& s, std::size_t wanted, std::int64_t now) {
  const std::int64_t apart_ns =
      paced_call_chunks * samples_to_ns(static_cast<std::int64_t>(wanted));
  if (s.last_call_ns != 0 && now - s.last_call_ns <= apart_ns)
    s.ready.store(true, std::memory_order_release);
  s.last_call_ns = now;
}

// A join asked for since the last call, taken up unless the machine is asking at this moment.
void take_join(SoundOutput& s) {
  std::unique_lock lock(s.join_lock, std::try_to_lock);
  if (!lock.owns_lock() || s.join_asked.serial == s.join.serial) return;
  s.join = s.join_asked;
  lock.unlock();
  s.ring.drop_before(s.join.ring_position);
  s.taken = s.join.first_sample;
  s.priming = true;
  s.fed = false;
  s.envelope = 0;  // faded in from silence
}

// What was playing fades out from its last sample over `underrun_fade_samples` (or the room
// there is), instead of breaking off; returns how many samples of `out` that took.
std::size_t fade_from_last(const SoundOutput& s, std::int16_t* out, std::size_t room) {
  GainRamp fade;
  ramp_to(fade, 1, 0);
  ramp_to(fade, 0, static_cast<std::int32_t>(std::min<std::size_t>(underrun_fade_samples, room)));
  std::size_t i = 0;
  for (; i < room && ramp_moving(fade); ++i)
    out[i] = static_cast<std::int16_t>(std::lround(s.last * ramp_next(fade)));
  return i;
}

void fill(void* context, Uint8* stream, int length) {
  sound_fill(*static_cast<SoundOutput*>(context), reinterpret_cast<std::int16_t*>(stream),
             static_cast<std::size_t>(length) / sizeof(std::int16_t), steady_ns());
}

}  // namespace

void sound_fill(SoundOutput& s, std::int16_t* out, std::size_t wanted, std::int64_t now) {
  note_call(s, wanted, now);
  take_join(s);
  const std::int64_t end = s.end_sample.load(std::memory_order_acquire);
  const auto allowed = static_cast<std::size_t>(
      std::clamp<std::int64_t>(end - s.taken, 0, static_cast<std::int64_t>(wanted)));
  // Before the first join, and after one until a whole chunk of its sound has come: silence,
  // and the clock stands (a chunk at once, so that the sound does not begin with an underrun).
  // A join while the sound plays first fades out what was playing.
  if (s.join.serial == 0 || (s.priming && (s.last != 0 || s.ring.size() < allowed))) {
    std::fill(out + fade_from_last(s, out, wanted), out + wanted, std::int16_t{0});
    s.last = 0;
    return;
  }
  const std::size_t got = s.ring.pop(out, allowed);
  if (got > 0) s.fed = true;
  if (got < allowed && s.fed) s.underruns.fetch_add(1, std::memory_order_relaxed);
  shape(s, out, got, s.taken, end);
  if (got > 0) s.last = out[got - 1];
  std::size_t i = got;
  if (got < allowed) i += fade_from_last(s, out + got, wanted - got);  // an underrun
  if (got < wanted) s.last = 0;
  for (; i < wanted; ++i) out[i] = 0;
  if (got < wanted) {
    s.envelope = 0;  // the sound broke off: it comes back faded in
    // Held at its end: the machine's sound after a pause is not late when it comes.
    if (got == allowed) s.fed = false;
  }
  s.clock.took(s.taken, static_cast<std::int64_t>(got), now);
  s.taken += static_cast<std::int64_t>(got);
  if (s.priming) {
    s.priming = false;
    s.join_playing.store(s.join.serial, std::memory_order_release);
  }
}

std::uint64_t sound_join(SoundOutput& s, std::int64_t first_sample) {
  const std::uint64_t serial = ++s.joins_asked;
  std::lock_guard lock(s.join_lock);
  s.join_asked = {first_sample, s.ring.pushed(), serial};
  return serial;
}

bool sound_open(SoundOutput& sound, std::string& error) {
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(speaker_rate_hz);
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = sound_device_chunk_samples;
  want.callback = fill;
  want.userdata = &sound;
  SDL_AudioSpec have{};
  // SDL converts if the device wants another rate or layout; only the chunk size may change.
  sound.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (sound.device == 0) {
    error = SDL_GetError();
    return false;
  }
  sound.chunk_samples = have.samples;
  SDL_PauseAudioDevice(sound.device, 0);
  return true;
}

void sound_play_out(SoundOutput& sound, std::int64_t end, std::int64_t longest_ns) {
  if (!sound.device) return;
  sound.end_sample.store(end, std::memory_order_release);
  const std::int64_t give_up_ns = steady_ns() + longest_ns;
  for (std::int64_t now = steady_ns(); now < give_up_ns; now = steady_ns()) {
    if (sound.clock.position(now) >= end) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void sound_close(SoundOutput& sound) {
  if (sound.device) SDL_CloseAudioDevice(sound.device);
  sound.device = 0;
}

}  // namespace quimbel
