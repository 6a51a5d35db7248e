// Going back in a long run with sound: how long a step back (frame N to N - 1) and a seek to
// any frame of the last emulated hour take, from the request to the frame sought handed over
// (its pixels drawn, the sound after it ready), and what the snapshots hold as the run grows.
//
//   quimbel_rewind_bench [--dir DIR] [--minutes M] [--seeks N] [--records yes]
//
// With --records yes the run is watched, its frames' records taken as the window and the page
// take them (their snapshots hold the watch too, and a seek runs through frames it records).
// The run plays M emulated minutes (default 120) as fast as it can, printing the snapshots'
// memory every 15 minutes; then it makes N steps back and N seeks to random frames of the last
// hour, and prints the median, the 99th percentile and the worst of each.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/run/run.h"
#include "host/run/steady_clock.h"

namespace {

using quimbel::Run;

constexpr double frames_a_minute = 60.0 * 125'875 / 1'796;

struct Bench {
  Run* run = nullptr;
  std::uint32_t play_frames = 0;
  std::uint32_t report_every = 0;
  int seeks = 0;
  std::mt19937 random{20270103};
  // The seeks: steps back first, then anywhere in the last hour.
  std::vector<double> step_ms;
  std::vector<double> seek_ms;
  std::uint32_t target = 0;
  std::int64_t asked_ns = 0;
  std::size_t peak_memory = 0;
};

void ask(Bench& b, std::uint32_t frame) {
  b.target = frame;
  b.asked_ns = quimbel::steady_ns();
  quimbel::run_seek(*b.run, frame);
}

void next_seek(Bench& b) {
  const std::uint32_t hour = static_cast<std::uint32_t>(60 * frames_a_minute);
  const std::uint32_t oldest = b.play_frames > hour ? b.play_frames - hour : 2;
  if (static_cast<int>(b.step_ms.size()) < b.seeks) {
    // A step back from a frame anywhere in the last hour.
    std::uniform_int_distribution<std::uint32_t> from(oldest + 1, b.play_frames);
    const std::uint32_t f = from(b.random);
    b.target = f;  // first there, then one back
    ask(b, f);
    return;
  }
  if (static_cast<int>(b.seek_ms.size()) < b.seeks) {
    std::uniform_int_distribution<std::uint32_t> any(oldest, b.play_frames);
    ask(b, any(b.random));
    return;
  }
  b.run->setup.esc_after_frame = b.target + 1;  // done: the run ends after the next frame
}

bool stepping_back = false;

void on_frame(Bench& b, const quimbel::Frame& frame) {
  if (b.target == 0 && frame.number == b.play_frames) {
    next_seek(b);
    return;
  }
  if (b.target == 0) {
    // A snapshot is taken every 140 frames or so: the peak is seen at one of these.
    if (frame.number % 35 != 0 && frame.number % b.report_every != 0) return;
    const std::size_t memory = quimbel::snapshot_memory(*b.run->snapshots);
    b.peak_memory = std::max(b.peak_memory, memory);
    if (frame.number % b.report_every == 0) {
      std::printf("  after %5.1f emulated minutes: %zu snapshots, %.1f MB\n",
                  frame.number / frames_a_minute, b.run->snapshots->snapshots.size(),
                  static_cast<double>(memory) / (1 << 20));
    }
    return;
  }
  if (frame.number != b.target) return;
  const double ms = static_cast<double>(quimbel::steady_ns() - b.asked_ns) / 1e6;
  if (static_cast<int>(b.step_ms.size()) < b.seeks) {
    if (stepping_back) {
      b.step_ms.push_back(ms);
      stepping_back = false;
      next_seek(b);
    } else {
      stepping_back = true;
      ask(b, frame.number - 1);
    }
    return;
  }
  if (static_cast<int>(b.seek_ms.size()) < b.seeks) {
    b.seek_ms.push_back(ms);
    next_seek(b);
  }
}

void print_times(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  const auto at = [&](double q) {
    return ms[std::min(ms.size() - 1,
                       static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  };
  std::printf("%s: median %.2f ms, p99 %.2f ms, worst %.2f ms (%zu)\n", what, at(0.5), at(0.99),
              ms.back(), ms.size());
}

// The host time of a run of `minutes` with sound, flat out, with snapshots or without: the
// best of three.
double play_s(const std::string& dir, double minutes, bool rewind) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    quimbel::RunSetup setup;
    setup.directory = dir;
    setup.sound = true;
    setup.rewind = rewind;
    setup.esc_after_frame = static_cast<std::uint32_t>(minutes * frames_a_minute);
    quimbel::RunHooks hooks;
    hooks.want_frame = [](std::uint32_t) { return false; };
    auto run = std::make_unique<Run>();
    quimbel::run_start(*run, setup, hooks);
    const std::int64_t start_ns = quimbel::steady_ns();
    quimbel::run_to_end(*run);
    best = std::min(best, static_cast<double>(quimbel::steady_ns() - start_ns) / 1e9);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "build/data";
  double minutes = 120;
  int seeks = 300;
  bool records = false;  // --records yes: watched, as the window and the page watch every run
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--dir")) {
      dir = argv[i + 1];
    } else if (!std::strcmp(argv[i], "--minutes")) {
      minutes = std::atof(argv[i + 1]);
    } else if (!std::strcmp(argv[i], "--seeks")) {
      seeks = std::max(1, std::atoi(argv[i + 1]));
    } else if (!std::strcmp(argv[i], "--records")) {
      records = std::strcmp(argv[i + 1], "yes") == 0;
    }
  }
  Bench b;
  b.play_frames = static_cast<std::uint32_t>(minutes * frames_a_minute);
  b.report_every = static_cast<std::uint32_t>(15 * frames_a_minute);
  b.seeks = seeks;
  quimbel::RunSetup setup;
  setup.directory = dir;
  setup.sound = true;
  setup.rewind = true;
  quimbel::RunHooks hooks;
  hooks.frame.add([&b](const quimbel::Frame& frame) { on_frame(b, frame); });
  // Only the frames sought are drawn, as a front end that shows them would have them.
  hooks.want_frame = [&b](std::uint32_t number) { return b.target == number; };
  hooks.sound.add([](const std::int16_t*, std::size_t) {});
  if (records) hooks.record.add([](const quimbel::FrameRecord&) {});
  auto run = std::make_unique<Run>();
  b.run = run.get();
  quimbel::run_start(*run, setup, hooks);
  std::printf("rewind: %.0f emulated minutes with sound, snapshots every %.0f s\n", minutes,
              quimbel::to_seconds(quimbel::snapshot_interval));
  const int status = quimbel::run_report(quimbel::run_to_end(*run));
  if (status != 0) return status;
  print_times("rewind: a step back (frame N to N - 1)", b.step_ms);
  print_times("rewind: a seek within the last emulated hour", b.seek_ms);
  std::printf("rewind: snapshot memory at most %.1f MB (%zu snapshots at the end)\n",
              static_cast<double>(b.peak_memory) / (1 << 20), run->snapshots->snapshots.size());
  // What taking them costs a run that never seeks.
  const double plain = play_s(dir, 10, false);
  const double saving = play_s(dir, 10, true);
  std::printf(
      "rewind: 10 emulated minutes take %.0f ms with snapshots, %.0f ms without (%+.1f %%)\n",
      saving * 1e3, plain * 1e3, (saving / plain - 1) * 100);
  return 0;
}
