#include "host/window/sound_opening.h"

#include <pthread.h>

#include <SDL.h>

#include <cstdio>
#include <string>

#include "host/run/steady_clock.h"
#include "io/held_stderr.h"

namespace quimbel {
namespace {

bool open_device(SoundOutput& sound, std::string& error) {
  io::HeldStderr held;  // the sound libraries' own complaints while they probe
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error = SDL_GetError();
    return false;
  }
  return sound_open(sound, error);
}

}  // namespace

void sound_opening_begin(SoundOpening& opening, SoundOutput& sound) {
  opening.thread = std::thread([&opening, &sound] {
    pthread_setname_np(pthread_self(), "sound opening");
    std::string error;
    opening.opened = open_device(sound, error);
    if (!opening.opened)
      std::fprintf(stderr, "quimbel: no sound device (%s); playing silent\n", error.c_str());
    opening.done_ns.store(steady_ns(), std::memory_order_release);
  });
}

bool sound_opening_end(SoundOpening& opening) {
  if (opening.thread.joinable()) opening.thread.join();
  return opening.opened;
}

}  // namespace quimbel
