// A whole headless run of the demo, timed: one full back-and-forth of the curve (2,844
// frames, 40.6 s of emulated time) by default. Prints emulated seconds per host second and
// the peak memory of the process.
//
//   quimbel_whole_run [--dir DIR] [--frames N]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/session.h"

namespace {

struct Counter {
  quimbel::Machine* machine;
  std::uint32_t frames;
};

void on_frame(void* context, const quimbel::Frame& frame) {
  auto& c = *static_cast<Counter*>(context);
  if (frame.number == c.frames)
    quimbel::keyboard_send(*c.machine, c.machine->now, quimbel::esc_make_code);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "build/data";
  std::uint32_t frames = 2844;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--dir"))
      dir = argv[i + 1];
    else if (!std::strcmp(argv[i], "--frames"))
      frames = static_cast<std::uint32_t>(std::atol(argv[i + 1]));
  }
  quimbel::Session session(dir);
  quimbel::Machine& m = session.machine();
  Counter counter{&m, frames};
  m.host.frame = on_frame;
  m.host.frame_context = &counter;

  const auto start = std::chrono::steady_clock::now();
  const int status = session.run();
  const double host_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double emulated_s = quimbel::to_seconds(m.now);

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "whole run: %u frames, %.2f s emulated in %.3f s: %.0fx real time, peak memory %.1f MB%s\n",
      m.vga.beam.frames_shown, emulated_s, host_s, emulated_s / host_s,
      static_cast<double>(usage.ru_maxrss) / 1024.0, status == 0 ? "" : " (run failed)");
  return status;
}
