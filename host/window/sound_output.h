// The sound device: 48 kHz, 16-bit mono, fed from a ring that the machine thread fills.
// The callback's consumption drives the sound clock the machine is paced to.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <SDL_audio.h>

#include "host/run/spsc_ring.h"
#include "host/run/sound_clock.h"

namespace quimbel {

inline constexpr std::size_t sound_ring_samples = 16384;  // 341 ms, far more than is queued
inline constexpr int sound_device_chunk_samples = 512;    // what a callback asks for (10.7 ms)

struct SoundOutput {
  SpscRing<std::int16_t, sound_ring_samples> ring;
  SoundClock clock;
  std::atomic<std::uint64_t> underruns{0};
  int volume_percent = 100;
  int chunk_samples = 0;  // what the device asks for at a time
  SDL_AudioDeviceID device = 0;
  // Owned by the callback.
  std::int64_t taken = 0;  // samples taken from the ring so far
  bool fed = false;        // the machine has sent sound: an empty ring from now on is an underrun
};

// Opens the default device (the audio subsystem must be initialised) and leaves it paused;
// false with SDL's reason.
bool sound_open(SoundOutput& sound, std::string& error);
void sound_start(SoundOutput& sound);
void sound_close(SoundOutput& sound);

}  // namespace quimbel
