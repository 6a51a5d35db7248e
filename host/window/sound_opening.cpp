#include "host/window/sound_opening.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <SDL.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "host/run/steady_clock.h"

namespace quimbel {
namespace {

// Standard error goes into a file in memory while this lives; at its end, of what was written
// meanwhile only the program's own lines go on to standard error.
class HeldStderr {
 public:
  HeldStderr() : saved_(::dup(STDERR_FILENO)), held_(::memfd_create("stderr", MFD_CLOEXEC)) {
    if (saved_ >= 0 && held_ >= 0) ::dup2(held_, STDERR_FILENO);
  }
  ~HeldStderr() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
    }
    if (held_ < 0) return;
    std::string text;
    char chunk[4096];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(held_, chunk, sizeof chunk, at);
      if (n <= 0) break;
      text.append(chunk, static_cast<std::size_t>(n));
      at += n;
    }
    ::close(held_);
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      end = end == std::string::npos ? text.size() : end + 1;
      const std::string_view line(text.data() + at, end - at);
      if (line.starts_with("quimbel")) std::fwrite(line.data(), 1, line.size(), stderr);
      at = end;
    }
  }
  HeldStderr(const HeldStderr&) = delete;
  HeldStderr& operator=(const HeldStderr&) = delete;

 private:
  int saved_ = -1;
  int held_ = -1;
};

bool open_device(SoundOutput& sound, std::string& error) {
  HeldStderr held;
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
