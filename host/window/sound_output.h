// The sound device: 48 kHz, 16-bit mono, fed from a ring that the machine thread fills.
// The callback's consumption drives the sound clock the machine is paced to.
//
// The level never jumps, so nothing clicks: a volume change ramps over `level_ramp_samples`,
// and the sound fades in over as many where it starts (at the start, after a pause, after an
// underrun), and where the ring runs dry (an underrun) the last sample fades to silence over
// `underrun_fade_samples` (or what is left of the callback's chunk) instead of dropping to it.
// While the machine is paused it tells where its sound ends (`end_sample`); the callback plays up
// to there, fading out over the last samples, and then plays silence without taking any, so the
// sound clock stands still with the machine. A frame step moves the end on by that frame's sound,
// which is played faded in and out.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <SDL_audio.h>

#include "host/run/sound_clock.h"
#include "host/run/spsc_ring.h"
#include "synth/speaker.h"

namespace quimbel {

inline constexpr std::size_t sound_ring_samples = 16384;  // 341 ms, far more than is queued
inline constexpr int sound_device_chunk_samples = 512;    // what a callback asks for (10.7 ms)
inline constexpr int level_ramp_samples = 240;            // 5 ms
inline constexpr int underrun_fade_samples = 96;          // 2 ms
inline constexpr std::int64_t sound_unbounded = INT64_MAX;

struct SoundOutput {
  SpscRing<std::int16_t, sound_ring_samples> ring;
  SoundClock clock;
  std::atomic<std::uint64_t> underruns{0};
  std::atomic<int> volume_percent{100};  // any thread; the callback ramps to it
  // The machine thread: the sample the sound ends at while the machine is paused.
  std::atomic<std::int64_t> end_sample{sound_unbounded};
  int chunk_samples = 0;  // what the device asks for at a time
  SDL_AudioDeviceID device = 0;
  // Owned by the callback.
  std::int64_t taken = 0;  // samples taken from the ring so far
  bool fed = false;        // the machine has sent sound: an empty ring from now on is an underrun
  float gain = 1.0f;       // the volume now
  float gain_step = 0.0f;  // per sample, while `gain_steps` remain
  int gain_steps = 0;
  int gain_percent = 100;  // what the gain is on its way to
  int envelope = 0;        // 0 to level_ramp_samples: how far the sound has faded in
  std::int16_t last = 0;   // the last sample played
};

// Opens the default device (the audio subsystem must be initialised) and leaves it paused;
// false with SDL's reason.
bool sound_open(SoundOutput& sound, std::string& error);
void sound_start(SoundOutput& sound);
// The end of the sound, before the device is closed: the device plays what is queued up to
// `end` (every sample made), fading out over the last samples as at a pause, instead of
// breaking off mid-sound. Waits until it has, or at most `longest_ns` (a device that stopped).
void sound_play_out(SoundOutput& sound, std::int64_t end, std::int64_t longest_ns);
void sound_close(SoundOutput& sound);

// What the device's callback does when it wants `count` samples at `now_ns`: takes them from
// the ring (up to the end, when the machine is paused), applies the volume and the fades,
// fills the rest with silence and tells the sound clock.
void sound_fill(SoundOutput& sound, std::int16_t* out, std::size_t count, std::int64_t now_ns);

}  // namespace quimbel
