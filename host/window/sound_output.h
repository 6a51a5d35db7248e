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
//
// The device plays silence, and its clock stands, until the machine's sound joins it at a
// sample of the machine's time (`sound_join`): from then on it plays the sound sent after the
// join, faded in, as it does at the start of an unbroken run. The machine runs on the wall
// clock before, so a device that takes long to open or to start does not hold the picture back.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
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

// Where the machine's sound joins the device: at sample `first_sample`, with what the ring
// held before it, up to `ring_position`, dropped.
struct SoundJoin {
  std::int64_t first_sample = 0;
  std::size_t ring_position = 0;
  std::uint64_t serial = 0;  // the machine's count of joins; 0: none asked for
};

struct SoundOutput {
  SpscRing<std::int16_t, sound_ring_samples> ring;
  SoundClock clock;
  std::atomic<std::uint64_t> underruns{0};
  std::atomic<int> volume_percent{100};  // any thread; the callback ramps to it
  // The machine thread: the sample the sound ends at while the machine is paused.
  std::atomic<std::int64_t> end_sample{sound_unbounded};
  // Set by the callback once it is called at the device's pace (a device may ask once at its
  // start and then not for a second): the sound can join.
  std::atomic<bool> ready{false};
  // The machine thread's latest join, under the lock; the callback takes it when it can.
  std::mutex join_lock;
  SoundJoin join_asked;
  std::uint64_t joins_asked = 0;  // machine thread
  // The callback: the serial of the join whose sound it plays, once the clock runs from it.
  std::atomic<std::uint64_t> join_playing{0};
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
  SoundJoin join;          // the join being played
  bool priming = false;    // joined, and waiting for a whole chunk before it plays
  std::int64_t last_call_ns = 0;
};

// Opens the default device (the audio subsystem must be initialised) and starts it playing
// silence until a join; false with SDL's reason.
bool sound_open(SoundOutput& sound, std::string& error);

// The machine thread: the sound it sends from now on is that of samples `first_sample` on (of
// the sound clock's count); whatever it sent before and the device has not played is dropped.
// What was playing fades out from its last sample, as at an underrun, and the joined sound is
// played faded in from silence once a whole chunk of it is there; until then the sound clock
// stands where it was. Returns the join's serial, for `sound_join_playing`.
std::uint64_t sound_join(SoundOutput& sound, std::int64_t first_sample);
// Any thread: the device plays the sound of join `serial` (or a later one), and the sound clock
// runs from its first sample.
inline bool sound_join_playing(const SoundOutput& sound, std::uint64_t serial) {
  return sound.join_playing.load(std::memory_order_acquire) >= serial;
}

// The end of the sound, before the device is closed: the device plays what is queued up to
// `end` (every sample made), fading out over the last samples as at a pause, instead of
// breaking off mid-sound. Waits until it has, or at most `longest_ns` (a device that stopped).
void sound_play_out(SoundOutput& sound, std::int64_t end, std::int64_t longest_ns);
void sound_close(SoundOutput& sound);

// What the device's callback does when it wants `count` samples at `now_ns`: takes up a join
// the machine asked for, takes the samples from the ring (up to the end, when the machine is
// paused), applies the volume and the fades, fills the rest with silence and tells the sound
// clock. Before the first join it plays silence, and the clock does not start.
void sound_fill(SoundOutput& sound, std::int16_t* out, std::size_t count, std::int64_t now_ns);

}  // namespace quimbel
