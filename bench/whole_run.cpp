// A whole headless run of the demo, timed: one full back-and-forth of the curve (2,844
// frames, 40.6 s of emulated time) by default. Prints emulated seconds per host second and
// the peak memory of the process.
//
//   quimbel_whole_run [--dir DIR] [--frames N] [--runs N]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/session.h"
#include "platform/speaker.h"

namespace {

struct Counter {
  quimbel::Machine* machine;
  std::uint32_t frames;
  quimbel::Speaker* speaker;
  std::int64_t samples;
};

// The sound is synthesised as the run goes, then dropped.
void drain(Counter& c) {
  std::int16_t buffer[4096];
  std::size_t n;
  do {
    n = quimbel::speaker_render(*c.speaker, c.machine->now, buffer, std::size(buffer));
    c.samples += static_cast<std::int64_t>(n);
  } while (n == std::size(buffer));
}

void on_frame(void* context, const quimbel::Frame& frame) {
  auto& c = *static_cast<Counter*>(context);
  drain(c);
  if (frame.number == c.frames)
    quimbel::keyboard_send(*c.machine, c.machine->now, quimbel::esc_make_code);
}

struct RunResult {
  int status = 0;
  std::uint32_t frames = 0;
  double emulated_s = 0;
  double sound_s = 0;
  double host_s = 0;
};

RunResult run_once(const std::string& dir, std::uint32_t frames) {
  quimbel::Session session(dir);
  quimbel::Machine& m = session.machine();
  auto speaker = std::make_unique<quimbel::Speaker>();
  quimbel::speaker_init(*speaker, quimbel::SpeakerModel::clean);
  m.host.speaker = quimbel::speaker_sink(*speaker);
  Counter counter{&m, frames, speaker.get(), 0};
  m.host.frame = on_frame;
  m.host.frame_context = &counter;
  // No files are written, so no frame's pixels are wanted; frames are still counted.
  m.host.want_frame = [](void*, std::uint32_t) { return false; };

  const auto start = std::chrono::steady_clock::now();
  RunResult r;
  r.status = session.run();
  drain(counter);
  r.host_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.frames = m.vga.beam.frames_shown;
  r.emulated_s = quimbel::to_seconds(m.now);
  r.sound_s = static_cast<double>(counter.samples) / quimbel::speaker_rate_hz;
  return r;
}

}  // namespace

// The machine this runs on is shared, so a single run's time says as much about the
// neighbours as about the program: the best of several runs is the figure, the median
// beside it.
int main(int argc, char** argv) {
  std::string dir = "build/data";
  std::uint32_t frames = 2844;
  int runs = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--dir")) {
      dir = argv[i + 1];
    } else if (!std::strcmp(argv[i], "--frames")) {
      frames = static_cast<std::uint32_t>(std::atol(argv[i + 1]));
    } else if (!std::strcmp(argv[i], "--runs")) {
      runs = std::max(1, std::atoi(argv[i + 1]));
    }
  }
  std::vector<RunResult> results;
  for (int i = 0; i < runs; ++i) {
    results.push_back(run_once(dir, frames));
    if (results.back().status != 0) break;
  }
  std::sort(results.begin(), results.end(),
            [](const RunResult& a, const RunResult& b) { return a.host_s < b.host_s; });
  const RunResult& best = results.front();
  const RunResult& median = results[results.size() / 2];

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "whole run: %u frames, %.2f s emulated, %.2f s of sound synthesised; best of %zu runs "
      "%.3f s: %.0fx real time (median %.3f s: %.0fx); peak memory %.1f MB%s\n",
      best.frames, best.emulated_s, best.sound_s, results.size(), best.host_s,
      best.emulated_s / best.host_s, median.host_s, median.emulated_s / median.host_s,
      static_cast<double>(usage.ru_maxrss) / 1024.0, best.status == 0 ? "" : " (run failed)");
  return best.status;
}
