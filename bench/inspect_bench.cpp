// What watching costs, per frame of the default content: a run with and without frame records
// (the machine thread), and the inspector's panel (taking the picture on the machine thread;
// drawing the whole panel, as the headless runner and the browser do, or drawing it again
// over the frame before's, as the window does).
// At 70.086 frames a second, 143 us a frame is 1 % of a core.
//
//   quimbel_inspect_bench [--dir DIR] [--benchmark_filter=...]   (DIR: build/data)
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "host/inspect/event_view.h"
#include "host/inspect/panel.h"
#include "host/run/run.h"

namespace {

std::string data_dir = "build/data";
constexpr std::uint32_t frames_per_run = 284;  // four emulated seconds

void run_frames(bool records, std::uint32_t frames) {
  quimbel::RunSetup setup;
  setup.directory = data_dir;
  setup.sound = true;
  setup.esc_after_frame = frames;
  quimbel::RunHooks hooks;
  hooks.want_frame = [](std::uint32_t) { return false; };
  if (records) hooks.record.add([](const quimbel::FrameRecord&) {});
  auto run = std::make_unique<quimbel::Run>();
  quimbel::run_start(*run, setup, hooks);
  if (quimbel::run_to_end(*run).status != quimbel::exit_ok) std::abort();
}

// The whole run, sound synthesised, pixels not drawn: the watch's share is the difference.
void BM_RunPerFrame(benchmark::State& state) {
  const bool records = state.range(0) != 0;
  for (auto _ : state) run_frames(records, frames_per_run);
  state.SetItemsProcessed(state.iterations() * frames_per_run);
  state.SetLabel(records ? "with records" : "without");
}
BENCHMARK(BM_RunPerFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Real frames 300 and 301 with their records, the machine and the demo, for the panel.
struct Inspected {
  std::unique_ptr<quimbel::Run> run = std::make_unique<quimbel::Run>();
  quimbel::FrameRecord record;
  quimbel::FrameRecord next;
  quimbel::PanelCache cache;
};

Inspected& inspected() {
  static Inspected* i = [] {
    auto* in = new Inspected;
    quimbel::RunSetup setup;
    setup.directory = data_dir;
    setup.esc_after_frame = 301;
    quimbel::RunHooks hooks;
    hooks.record.add([in](const quimbel::FrameRecord& r) {
      if (r.frame == 300) in->record = r;
      if (r.frame == 301) in->next = r;
    });
    quimbel::run_start(*in->run, setup, hooks);
    quimbel::run_to_end(*in->run);
    return in;
  }();
  return *i;
}

// Each frame while the inspector is open: display memory's picture rows compared with the
// last ones (drawn again only when they changed, which in the demo they never do).
void BM_PanelTakePicture(benchmark::State& state) {
  Inspected& in = inspected();
  for (auto _ : state) {
    quimbel::panel_take_picture(in.cache, *in.run->machine, *in.run->demo);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PanelTakePicture)->Unit(benchmark::kMicrosecond);

void BM_PanelDraw(benchmark::State& state) {
  Inspected& in = inspected();
  const auto picture = quimbel::panel_take_picture(in.cache, *in.run->machine, *in.run->demo);
  auto panel = std::make_unique<quimbel::PanelPixels>();
  for (auto _ : state) {
    quimbel::panel_draw(*picture, in.record, *panel);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PanelDraw)->Unit(benchmark::kMicrosecond);

// As the window draws it: into the buffer that shows the frame before, with its memo.
void BM_PanelDrawAgain(benchmark::State& state) {
  Inspected& in = inspected();
  const auto picture = quimbel::panel_take_picture(in.cache, *in.run->machine, *in.run->demo);
  auto panel = std::make_unique<quimbel::PanelPixels>();
  quimbel::PanelMemo memo;
  bool odd = false;
  for (auto _ : state) {
    quimbel::panel_draw(*picture, odd ? in.next : in.record, *panel, &memo);
    odd = !odd;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PanelDrawAgain)->Unit(benchmark::kMicrosecond);

// The event view of a frame with the one before faded under it, the pointer on the grid where
// the retrace begins, as the window and the page draw it.
void BM_EventViewDraw(benchmark::State& state) {
  Inspected& in = inspected();
  auto view = std::make_unique<quimbel::PanelPixels>();
  for (auto _ : state) {
    quimbel::event_view_draw(in.next, &in.record, {0, 206}, *view);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EventViewDraw)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--dir") {
    data_dir = argv[2];
    argv[2] = argv[0];
    argv += 2;
    argc -= 2;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
