// The speaker synthesis alone: one emulated second of the demo's PWM (a 1 kHz sine, one
// count every 74 timer clocks) fed as the machine would feed it, rendered in frame-sized
// pieces. The time per iteration is the host time one emulated second of sound costs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "demo/sample_file.h"
#include "synth/speaker.h"

namespace {

using namespace quimbel;

constexpr int ticks = static_cast<int>(tick_rate_hz);  // a second's

void play_second(Speaker& s, EmuTime& now, std::vector<std::int16_t>& out,
                 const std::vector<int>& values) {
  constexpr EmuTime port_write = time_per_pit_clock * 19 / 20;
  EmuTime next_render = now + from_ms(14);
  for (int k = 0; k < ticks; ++k) {
    const int value = values[static_cast<std::size_t>(k)];
    const EmuTime first = now + time_per_pit_clock / 10;
    speaker_edge(s, first, false);
    speaker_count_write(s, first + port_write, PitMode::terminal_count,
                        static_cast<std::uint32_t>(value));
    const EmuTime load = (pit_clocks_at(first + port_write) + 1) * time_per_pit_clock;
    speaker_edge(s, load + value * time_per_pit_clock, true);
    now += tick_divisor * time_per_pit_clock;
    if (now >= next_render) {
      speaker_render(s, now, out.data(), out.size());
      next_render += from_ms(14);
    }
  }
}

void run(benchmark::State& state, SpeakerModel model) {
  auto s = std::make_unique<Speaker>();
  speaker_init(*s, model);
  speaker_connect(*s, 0, true);  // as the player's start does: the output stage plays
  std::vector<std::int16_t> out(4096);
  std::vector<int> values(ticks);
  for (int k = 0; k < ticks; ++k) {
    values[static_cast<std::size_t>(k)] = static_cast<int>(
        std::lround(36 + 35 * std::sin(2 * 3.14159265358979 * 1000 * k / tick_rate_hz)));
  }
  EmuTime now = 0;
  for (auto _ : state) {
    play_second(*s, now, out, values);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel("host time per emulated second");
}

void BM_SpeakerClean(benchmark::State& state) {
  run(state, SpeakerModel::clean);
}
void BM_SpeakerLine(benchmark::State& state) {
  run(state, SpeakerModel::line);
}
BENCHMARK(BM_SpeakerClean)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpeakerLine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
