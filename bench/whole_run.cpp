// A whole headless run of the demo, timed: one full back-and-forth of the curve (2,844
// frames, 40.6 s of emulated time) by default, with the speaker's sound synthesised (and
// dropped) as the run goes, or without it (--silent). Prints emulated seconds per host
// second and the peak memory of the process.
//
//   quimbel_whole_run [--dir DIR] [--frames N] [--runs N] [--silent]
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/run/run.h"
#include "host/run/steady_clock.h"

namespace {

struct RunResult {
  int status = 0;
  std::uint32_t frames = 0;
  double emulated_s = 0;
  double sound_s = 0;
  double host_s = 0;
};

RunResult run_once(const std::string& dir, std::uint32_t frames, bool sound) {
  quimbel::RunSetup setup;
  setup.directory = dir;
  setup.sound = sound;
  setup.esc_after_frame = frames;
  quimbel::RunHooks hooks;
  // No files are written, so no frame's pixels are wanted; frames are still counted.
  hooks.want_frame = [](std::uint32_t) { return false; };
  auto run = std::make_unique<quimbel::Run>();
  quimbel::run_start(*run, setup, hooks);

  const std::int64_t start_ns = quimbel::steady_ns();
  RunResult r;
  r.status = quimbel::run_report(quimbel::run_to_end(*run));
  r.host_s = static_cast<double>(quimbel::steady_ns() - start_ns) / 1e9;
  r.frames = run->machine->vga.beam.frames_shown;
  r.emulated_s = quimbel::to_seconds(run->machine->now);
  r.sound_s = static_cast<double>(run->samples_out) / quimbel::speaker_rate_hz;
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
  bool sound = true;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--silent")) {
      sound = false;
      continue;
    }
    if (i + 1 == argc) break;
    if (!std::strcmp(argv[i], "--dir")) {
      dir = argv[i + 1];
    } else if (!std::strcmp(argv[i], "--frames")) {
      frames = static_cast<std::uint32_t>(std::atol(argv[i + 1]));
    } else if (!std::strcmp(argv[i], "--runs")) {
      runs = std::max(1, std::atoi(argv[i + 1]));
    }
    ++i;
  }
  std::vector<RunResult> results;
  for (int i = 0; i < runs; ++i) {
    results.push_back(run_once(dir, frames, sound));
    if (results.back().status != 0) break;
  }
  std::sort(results.begin(), results.end(),
            [](const RunResult& a, const RunResult& b) { return a.host_s < b.host_s; });
  const RunResult& best = results.front();
  const RunResult& median = results[results.size() / 2];

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  char sound_note[64] = "no sound synthesised";
  if (sound)
    std::snprintf(sound_note, sizeof sound_note, "%.2f s of sound synthesised", best.sound_s);
  std::printf(
      "whole run: %u frames, %.2f s emulated, %s; best of %zu runs "
      "%.3f s: %.0fx real time (median %.3f s: %.0fx); peak memory %.1f MB%s\n",
      best.frames, best.emulated_s, sound_note, results.size(), best.host_s,
      best.emulated_s / best.host_s, median.host_s, median.emulated_s / median.host_s,
      static_cast<double>(usage.ru_maxrss) / 1024.0, best.status == 0 ? "" : " (run failed)");
  return best.status;
}
