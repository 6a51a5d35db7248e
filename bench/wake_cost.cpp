// What a real-time front end's machine thread pays for sleeping between its bursts, without a
// window: the default demo with sound, every frame drawn into eight lent buffers in turn as the
// window's mailbox has them, run on this thread three ways: flat out; sleeping 14 ms after
// every 16 ms of emulated time (about once a frame; the window's pacer wakes about every
// third frame); and sleeping 1 ms as often. For each, the thread's CPU time per emulated second;
// for the two that sleep, what a wake costs beyond the flat-out run, and how much of that is
// the sleep call itself (the rest is the burst after it: caches and predictors found cold).
//
//   quimbel_wake_cost [--dir DIR] [--frames N]
#include <time.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "host/run/run.h"

namespace {

std::int64_t thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

constexpr int pace_points_per_burst = 8;  // 16 ms of emulated time at a pace point every 2 ms

struct Bursts {
  std::int64_t sleep_ns = 0;  // 0: flat out
  int pace_points = 0;
  int sleeps = 0;
  std::int64_t sleep_cpu_ns = 0;  // spent inside the sleep calls
  quimbel::Run* run = nullptr;
  std::array<quimbel::Frame, 8> lent{};
  int next_lent = 0;
};

void on_pace(void* context, quimbel::Machine&) {
  auto& b = *static_cast<Bursts*>(context);
  if (b.sleep_ns == 0 || ++b.pace_points % pace_points_per_burst != 0) return;
  const std::int64_t before = thread_cpu_ns();
  std::this_thread::sleep_for(std::chrono::nanoseconds(b.sleep_ns));
  b.sleep_cpu_ns += thread_cpu_ns() - before;
  ++b.sleeps;
}

void on_frame(void* context, const quimbel::Frame&) {
  auto& b = *static_cast<Bursts*>(context);
  quimbel::run_lend_frame_buffer(*b.run, &b.lent[b.next_lent++ % b.lent.size()]);
}

struct Measured {
  double cpu_ms_per_second = 0;  // the thread's CPU time per emulated second
  double wakes_per_second = 0;
  double sleep_call_us = 0;  // CPU time of one sleep call
};

Measured run_once(const std::string& dir, std::uint32_t frames, std::int64_t sleep_ns) {
  auto bursts = std::make_unique<Bursts>();
  bursts->sleep_ns = sleep_ns;
  quimbel::RunSetup setup;
  setup.directory = dir;
  setup.sound = true;
  setup.esc_after_frame = frames;
  quimbel::RunHooks hooks;
  hooks.frame.add([b = bursts.get()](const quimbel::Frame& frame) { on_frame(b, frame); });
  hooks.pace.add([b = bursts.get()](quimbel::Machine& m) { on_pace(b, m); });
  auto run = std::make_unique<quimbel::Run>();
  bursts->run = run.get();
  quimbel::run_start(*run, setup, hooks);
  quimbel::run_lend_frame_buffer(*run, &bursts->lent[bursts->next_lent++]);
  const std::int64_t start = thread_cpu_ns();
  quimbel::run_to_end(*run);
  const double cpu_ns = static_cast<double>(thread_cpu_ns() - start);
  const double emulated_s = quimbel::to_seconds(run->machine->now);
  Measured m;
  m.cpu_ms_per_second = cpu_ns / 1e6 / emulated_s;
  m.wakes_per_second = bursts->sleeps / emulated_s;
  if (bursts->sleeps > 0)
    m.sleep_call_us = static_cast<double>(bursts->sleep_cpu_ns) / 1e3 / bursts->sleeps;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "build/data";
  std::uint32_t frames = 300;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--dir")) {
      dir = argv[i + 1];
    } else if (!std::strcmp(argv[i], "--frames")) {
      frames = static_cast<std::uint32_t>(std::atol(argv[i + 1]));
    } else {
      std::fprintf(stderr, "usage: quimbel_wake_cost [--dir DIR] [--frames N]\n");
      return 2;
    }
  }
  // The best of three flat-out runs: the machine is shared, and the difference is the figure.
  double flat = 1e9;
  for (int i = 0; i < 3; ++i) flat = std::min(flat, run_once(dir, frames, 0).cpu_ms_per_second);
  std::printf("wake_cost: flat out: %.2f ms of CPU per emulated second\n", flat);
  for (const std::int64_t sleep_ms : {14, 1}) {
    const Measured m = run_once(dir, frames, sleep_ms * 1'000'000);
    const double per_wake_us = (m.cpu_ms_per_second - flat) * 1e3 / m.wakes_per_second;
    std::printf(
        "wake_cost: sleeping %2lld ms every 16 ms emulated (%.1f wakes a second): %.2f ms of CPU "
        "per emulated second; a wake %.0f us, of which the sleep call %.0f us\n",
        static_cast<long long>(sleep_ms), m.wakes_per_second, m.cpu_ms_per_second, per_wake_us,
        m.sleep_call_us);
  }
  return 0;
}
