// The long run: one emulated hour of the demo (252,310 frames) headless, with the speaker's
// sound synthesised. At the end the frames shown, the timer ticks the player sent and the
// samples synthesised must each agree with the emulated time that passed, to the tick, and
// the process's memory must not have grown. Prints the figures; exits 1 if any disagrees.
//
//   quimbel_soak [--dir DIR] [--frames N]
#include <sys/resource.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "demo/sample_file.h"
#include "host/run/run.h"
#include "host/run/steady_clock.h"

namespace {

using quimbel::EmuTime;

using quimbel::time_per_frame;
constexpr EmuTime time_per_tick = quimbel::tick_divisor * quimbel::time_per_pit_clock;
constexpr auto frames_an_hour =
    static_cast<std::uint32_t>(3600 * quimbel::time_per_second / time_per_frame);  // 252,310
// Past a whole back-and-forth of the curve and a whole round of the sound's block sequence:
// by then every page the run will ever use has been touched once.
constexpr std::uint32_t memory_baseline_frame = 10'000;
constexpr long memory_growth_allowed_kb = 64;

// Resident memory that is the process's own: file-backed pages (code of the program and its
// libraries, faulted in the first time a path runs) are left out.
long resident_kb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0, shared = 0;
  statm >> pages >> resident >> shared;
  return (resident - shared) * (::sysconf(_SC_PAGESIZE) / 1024);
}

struct Soak {
  quimbel::Machine* machine = nullptr;
  std::uint32_t frames_wanted = frames_an_hour;
  // Frames: every one numbered one on from the one before, one frame time apart.
  std::uint32_t frames = 0;
  EmuTime first_frame_at = 0;
  EmuTime last_frame_at = 0;
  std::uint32_t frame_gaps = 0;  // frames that came late, early or out of number
  // Ticks: the count the player writes to timer 2 each tick, low byte first.
  std::uint64_t ticks = 0;
  bool low_byte_next = true;
  EmuTime first_tick_at = 0;
  EmuTime last_tick_at = 0;
  long rss_start_kb = 0;
  long rss_end_kb = 0;  // at the last frame, before the program's exit path
  std::int64_t started_ns = quimbel::steady_ns();
};

double seconds_since(std::int64_t start_ns) {
  return static_cast<double>(quimbel::steady_ns() - start_ns) / 1e9;
}

void on_frame(void* context, const quimbel::Frame& frame) {
  auto& s = *static_cast<Soak*>(context);
  const EmuTime at = s.machine->vga.beam.frame_start;
  if (s.frames == 0) {
    s.first_frame_at = at;
  } else if (frame.number != s.frames + 1 || at - s.last_frame_at != time_per_frame) {
    ++s.frame_gaps;
  }
  s.frames = frame.number;
  s.last_frame_at = at;
  if (frame.number == memory_baseline_frame) s.rss_start_kb = resident_kb();
  if (frame.number == s.frames_wanted) s.rss_end_kb = resident_kb();
  if (frame.number % 25'000 == 0) {
    std::fprintf(stderr, "soak: frame %u of %u, %.0f s emulated, %.1f s, %ld kB resident\n",
                 frame.number, s.frames_wanted, quimbel::to_seconds(s.machine->now),
                 seconds_since(s.started_ns), resident_kb());
  }
}

void on_port_write(void* context, EmuTime at, std::uint16_t port, std::uint8_t) {
  if (port != 0x42) return;
  auto& s = *static_cast<Soak*>(context);
  s.low_byte_next = !s.low_byte_next;
  if (s.low_byte_next) return;  // the high byte completes the count the low byte began
  if (s.ticks == 0) s.first_tick_at = at;
  s.last_tick_at = at;
  ++s.ticks;
}

bool report(const char* what, bool agrees) {
  if (!agrees) std::fprintf(stderr, "soak: %s disagrees with the emulated time\n", what);
  return agrees;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "build/data";
  Soak s;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--dir"))
      dir = argv[i + 1];
    else if (!std::strcmp(argv[i], "--frames"))
      s.frames_wanted = static_cast<std::uint32_t>(std::atol(argv[i + 1]));
  }
  if (s.frames_wanted <= memory_baseline_frame) {
    std::fprintf(stderr, "soak: --frames must be more than %u\n", memory_baseline_frame);
    return 2;
  }
  quimbel::RunSetup setup;
  setup.directory = dir;
  setup.sound = true;
  setup.esc_after_frame = s.frames_wanted;
  quimbel::RunHooks hooks;
  hooks.frame.add([&s](const quimbel::Frame& frame) { on_frame(&s, frame); });
  hooks.want_frame = [](std::uint32_t) { return false; };
  auto run = std::make_unique<quimbel::Run>();
  quimbel::run_start(*run, setup, hooks);
  quimbel::Machine& m = *run->machine;
  s.machine = &m;
  m.host.port_write = on_port_write;
  m.host.port_write_context = &s;

  const int status = quimbel::run_report(quimbel::run_to_end(*run));
  const double host_s = seconds_since(s.started_ns);
  const std::int64_t samples = run->samples_out;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);

  // Frames: the last one shown a whole number of frame times after the first.
  const std::int64_t frame_span = (s.last_frame_at - s.first_frame_at) / time_per_frame + 1;
  // Ticks: the player's handler runs a few instructions after each interrupt, always the same
  // way, so its writes lie a whole number of ticks apart; ticks over the span give the rate.
  const EmuTime tick_span = s.last_tick_at - s.first_tick_at;
  const std::int64_t ticks_in_span = tick_span / time_per_tick + 1;
  const double tick_rate = s.ticks > 1 ? (s.ticks - 1) / quimbel::to_seconds(tick_span) : 0;
  const std::int64_t samples_due = quimbel::speaker_samples_before(m.now);

  std::printf("soak: %.2f s emulated in %.1f s (%.0fx real time), exit status %d\n",
              quimbel::to_seconds(m.now), host_s, quimbel::to_seconds(m.now) / host_s, status);
  std::printf("soak: frames %u, by their times %" PRId64 ", %u out of step\n", s.frames, frame_span,
              s.frame_gaps);
  std::printf("soak: ticks %" PRIu64 ", by their times %" PRId64 " (%.2f s): %.4f a second\n",
              s.ticks, ticks_in_span, quimbel::to_seconds(tick_span), tick_rate);
  std::printf("soak: sound %" PRId64 " samples at 48 kHz, by the time %" PRId64 " (%.3f s)\n",
              samples, samples_due, static_cast<double>(samples) / quimbel::speaker_rate_hz);
  std::printf(
      "soak: private resident memory %ld kB at frame %u, %ld kB at the last frame; peak %ld kB\n",
      s.rss_start_kb, memory_baseline_frame, s.rss_end_kb, usage.ru_maxrss);

  bool ok = status == 0;
  ok = report("the frame count",
              s.frames == s.frames_wanted && s.frames == frame_span && s.frame_gaps == 0) &&
       ok;
  ok = report("the tick count",
              s.ticks > 1 && static_cast<std::int64_t>(s.ticks) == ticks_in_span) &&
       ok;
  ok = report("the sound length", samples == samples_due) && ok;
  if (s.rss_end_kb - s.rss_start_kb > memory_growth_allowed_kb) {
    std::fprintf(stderr, "soak: memory grew by %ld kB\n", s.rss_end_kb - s.rss_start_kb);
    ok = false;
  }
  std::printf("soak: %s\n", ok ? "all agree" : "FAILED");
  return ok ? 0 : 1;
}
