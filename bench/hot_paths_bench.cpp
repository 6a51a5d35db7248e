// The demo's hot paths on the emulated machine, one operation or routine at a time.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "demo/dots.h"
#include "demo/path_scroller.h"
#include "demo/sample_player.h"
#include "demo/screen.h"
#include "demo/text_scroller.h"
#include "platform/pc.h"
#include "synth/speaker.h"

namespace quimbel {
namespace {

// A machine in mode 0Dh with the split set up, its clock far from any event the benchmark
// would not want to measure.
std::unique_ptr<Machine> planar_machine() {
  auto m = std::make_unique<Machine>();
  machine_power_on(*m, ".");
  screen_setup(*m);
  split_setup(*m);
  return m;
}

void BM_DisplayWritesThroughMapMask(benchmark::State& state) {
  auto m = planar_machine();
  out8(*m, 0x3C4, 0x02);
  std::uint16_t offset = 0;
  for (auto _ : state) {
    out8(*m, 0x3C5, static_cast<std::uint8_t>(1u << (offset & 3)));
    for (int i = 0; i < 1024; ++i) vram_write(*m, offset++, static_cast<std::uint8_t>(i));
  }
  state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_DisplayWritesThroughMapMask);

void BM_ScanOutOneFrame(benchmark::State& state) {
  auto m = planar_machine();
  for (std::uint32_t i = 0; i < 0x10000; ++i)
    vga_set_memory_word(m->vga, static_cast<std::uint16_t>(i), i * 2654435761u);
  out8(*m, 0x3C0, 0x33);  // display on
  out8(*m, 0x3C0, 0x03);
  for (auto _ : state) {
    for (int line = 0; line < m->vga.beam.total_lines; ++line) vga_finish_line(m->vga);
    benchmark::DoNotOptimize(m->vga.beam.row_address);
    benchmark::DoNotOptimize(m->vga.frame.pixels[12345]);
  }
}
BENCHMARK(BM_ScanOutOneFrame);

// The same as the window has it: each frame into the next of eight buffers that the host
// lends (its frame mailbox), with the caches filled by something else in between, as the
// machine thread finds them after sleeping. The host's part (the cache filling) is paused
// out of the time.
void BM_ScanOutOneFrameCold(benchmark::State& state) {
  auto m = planar_machine();
  for (std::uint32_t i = 0; i < 0x10000; ++i)
    vga_set_memory_word(m->vga, static_cast<std::uint16_t>(i), i * 2654435761u);
  out8(*m, 0x3C0, 0x33);
  out8(*m, 0x3C0, 0x03);
  std::vector<Frame> lent(8);
  std::vector<std::uint8_t> elsewhere(32 << 20);
  std::size_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t i = 0; i < elsewhere.size(); i += 64) elsewhere[i] += 1;
    m->vga.frame_target = &lent[next++ % lent.size()];
    state.ResumeTiming();
    for (int line = 0; line < m->vga.beam.total_lines; ++line) vga_finish_line(m->vga);
    benchmark::DoNotOptimize(m->vga.frame_target->pixels[12345]);
  }
}
BENCHMARK(BM_ScanOutOneFrameCold);

void BM_PathStep(benchmark::State& state) {
  auto m = planar_machine();
  auto path = std::make_unique<PathScroller>();
  for (auto _ : state) path_step(*m, *path);
}
BENCHMARK(BM_PathStep);

// One frame's band: 5,565 display writes. The counter is the emulated time the step takes,
// which must stay well inside the retrace-to-display window.
void BM_ScrollerStep(benchmark::State& state) {
  auto m = planar_machine();
  auto text = std::make_unique<TextScroller>();
  EmuTime emulated = 0;
  for (auto _ : state) {
    const EmuTime before = m->now;
    scroller_step(*m, *text);
    emulated += m->now - before;
  }
  state.counters["emulated_us"] =
      to_seconds(emulated) * 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ScrollerStep);

void BM_DotsStep(benchmark::State& state) {
  auto m = planar_machine();
  auto dots = std::make_unique<Dots>();
  for (int n = dot_count; n >= 1; --n) dot_init(*m, *dots, n);
  EmuTime emulated = 0;
  for (auto _ : state) {
    const EmuTime before = m->now;
    dots_step(*m, *dots);
    emulated += m->now - before;
  }
  state.counters["emulated_us"] =
      to_seconds(emulated) * 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DotsStep);

// Timer ticks of the sample player with the speaker synthesis listening: each iteration is
// one millisecond of emulated time with the CPU idle, about 16 ticks and their edges.
void BM_TimerTicks(benchmark::State& state) {
  auto m = planar_machine();
  auto player = std::make_unique<SamplePlayer>();
  for (std::size_t i = 0; i < player->sample_memory.size(); ++i) {
    player->sample_memory[i] = static_cast<std::uint8_t>(1 + i % 72);
  }
  auto speaker = std::make_unique<Speaker>();
  speaker_init(*speaker, SpeakerModel::clean);
  m->host.speaker = speaker_sink(*speaker);
  // Installed as the player's start does it, without a sound file to read.
  dos_set_vector(*m, 8, machine_register_handler(*m, timer_tick, player.get()));
  player->sample_index = 1;
  out8(*m, 0x43, 0x36);
  out8(*m, 0x40, static_cast<std::uint8_t>(tick_divisor));
  out8(*m, 0x40, 0);
  out8(*m, 0x61, in8(*m, 0x61) | 0x03);
  out8(*m, 0x21, 0xFE);
  out8(*m, 0x43, 0xB0);
  sti(*m);
  std::int16_t samples[512];
  const std::uint64_t taken_before = m->cpu.interrupts_taken;
  for (auto _ : state) {
    machine_idle_until(*m, m->now + from_ms(1));
    while (speaker_render(*speaker, m->now, samples, std::size(samples)) == std::size(samples)) {
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(m->cpu.interrupts_taken - taken_before));
}
BENCHMARK(BM_TimerTicks);

}  // namespace
}  // namespace quimbel

BENCHMARK_MAIN();
