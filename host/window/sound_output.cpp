#include "host/window/sound_output.h"

#include "host/run/steady_clock.h"

namespace quimbel {
namespace {

void fill(void* context, Uint8* stream, int length) {
  auto& s = *static_cast<SoundOutput*>(context);
  auto* out = reinterpret_cast<std::int16_t*>(stream);
  const std::size_t wanted = static_cast<std::size_t>(length) / sizeof(std::int16_t);
  const std::int64_t now = steady_ns();
  const std::size_t got = s.ring.pop(out, wanted);
  if (got > 0) s.fed = true;
  if (got < wanted) {
    if (s.fed) s.underruns.fetch_add(1, std::memory_order_relaxed);
    for (std::size_t i = got; i < wanted; ++i) out[i] = 0;
  }
  if (s.volume_percent < 100) {
    for (std::size_t i = 0; i < got; ++i)
      out[i] = static_cast<std::int16_t>(out[i] * s.volume_percent / 100);
  }
  s.clock.took(s.taken, static_cast<std::int64_t>(got), now);
  s.taken += static_cast<std::int64_t>(got);
}

}  // namespace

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
  return true;
}

void sound_start(SoundOutput& sound) {
  if (sound.device) SDL_PauseAudioDevice(sound.device, 0);
}

void sound_close(SoundOutput& sound) {
  if (sound.device) SDL_CloseAudioDevice(sound.device);
  sound.device = 0;
}

}  // namespace quimbel
