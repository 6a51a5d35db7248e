// A fingerprint of everything the emulated PC did in a whole headless run: every port write
// with its time, every change of the speaker line, every connection of the speaker and every
// count loaded into timer 2 with their times, every frame's pixels and end time, the
// interrupts taken and the final time; and the speaker's samples of both models, as the
// synthesis makes them (`direct`) and as the output stage plays them. A change that must
// leave the machine's behaviour as it was (a faster path, a tidier room) prints the same
// lines before and after.
//
//   quimbel_machine_trace [--dir DIR] [--frames N]
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/run/run.h"

namespace {

using quimbel::EmuTime;

// FNV-1a, 64 bits: enough to tell two long traces apart.
struct Digest {
  std::uint64_t hash = 0xCBF29CE484222325u;
  std::uint64_t count = 0;

  void bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 0x100000001B3u;
  }
  template <typename T>
  void value(T v) {
    bytes(&v, sizeof v);
  }
};

struct Trace {
  Digest port_writes;
  Digest speaker_edges;
  Digest timer2_counts;
  Digest connections;
  Digest frames;
  Digest samples;
  quimbel::SpeakerSink speaker;  // the run's own sink, fed after the trace has seen each call
};

void on_port_write(void* context, EmuTime at, std::uint16_t port, std::uint8_t value) {
  Digest& d = static_cast<Trace*>(context)->port_writes;
  d.value(at);
  d.value(port);
  d.value(value);
  ++d.count;
}

void on_edge(void* context, EmuTime at, bool high) {
  auto& t = *static_cast<Trace*>(context);
  t.speaker_edges.value(at);
  t.speaker_edges.value(high);
  ++t.speaker_edges.count;
  t.speaker.edge(t.speaker.context, at, high);
}

void on_count(void* context, EmuTime at, quimbel::PitMode mode, std::uint32_t count) {
  auto& t = *static_cast<Trace*>(context);
  t.timer2_counts.value(at);
  t.timer2_counts.value(mode);
  t.timer2_counts.value(count);
  ++t.timer2_counts.count;
  if (t.speaker.count) t.speaker.count(t.speaker.context, at, mode, count);
}

void on_connect(void* context, EmuTime at, bool connected) {
  auto& t = *static_cast<Trace*>(context);
  t.connections.value(at);
  t.connections.value(connected);
  ++t.connections.count;
  if (t.speaker.connect) t.speaker.connect(t.speaker.context, at, connected);
}

void on_frame(void* context, const quimbel::Frame& frame) {
  Digest& d = static_cast<Trace*>(context)->frames;
  d.value(frame.number);
  d.value(frame.end_time);
  d.bytes(frame.pixels.data(), sizeof frame.pixels);
  ++d.count;
}

void on_sound(void* context, const std::int16_t* samples, std::size_t count) {
  Digest& d = static_cast<Trace*>(context)->samples;
  d.bytes(samples, count * sizeof *samples);
  d.count += count;
}

void on_pace(quimbel::Machine&) {}

void print(const char* what, const Digest& d) {
  std::printf("%-14s %12" PRIu64 "  %016" PRIx64 "\n", what, d.count, d.hash);
}

int trace_run(const std::string& dir, std::uint32_t frames, quimbel::SpeakerModel model,
              quimbel::SpeakerOutput output, bool print_machine) {
  Trace trace;
  quimbel::RunSetup setup;
  setup.directory = dir;
  setup.sound = true;
  setup.speaker = model;
  setup.esc_after_frame = frames;
  quimbel::RunHooks hooks;
  hooks.frame.add([&trace](const quimbel::Frame& frame) { on_frame(&trace, frame); });
  hooks.sound.add([&trace](const std::int16_t* samples, std::size_t count) {
    on_sound(&trace, samples, count);
  });
  hooks.pace.add(on_pace);  // pace points as the window has them
  auto run = std::make_unique<quimbel::Run>();
  quimbel::run_start(*run, setup, hooks);
  quimbel::Machine& m = *run->machine;
  quimbel::speaker_init(*run->speaker, model, output);
  trace.speaker = m.host.speaker;
  m.host.speaker = {on_edge, &trace, on_count, on_connect};
  m.host.port_write = on_port_write;
  m.host.port_write_context = &trace;
  const int status = quimbel::run_report(quimbel::run_to_end(*run));
  if (print_machine) {
    print("port writes", trace.port_writes);
    print("speaker edges", trace.speaker_edges);
    print("timer 2 counts", trace.timer2_counts);
    print("connections", trace.connections);
    print("frames", trace.frames);
    std::printf("%-14s %12" PRIu64 "\n", "interrupts", m.cpu.interrupts_taken);
    std::printf("%-14s %12" PRId64 "  (%.6f s)\n", "end time", m.now, quimbel::to_seconds(m.now));
  }
  const bool clean = model == quimbel::SpeakerModel::clean;
  const bool direct = output == quimbel::SpeakerOutput::direct;
  print(clean ? (direct ? "samples clean" : "played clean")
              : (direct ? "samples line" : "played line"),
        trace.samples);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "build/data";
  std::uint32_t frames = 2844;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--dir")) {
      dir = argv[i + 1];
    } else if (!std::strcmp(argv[i], "--frames")) {
      frames = static_cast<std::uint32_t>(std::atol(argv[i + 1]));
    } else {
      std::fprintf(stderr, "usage: quimbel_machine_trace [--dir DIR] [--frames N]\n");
      return 2;
    }
  }
  using quimbel::SpeakerModel;
  using quimbel::SpeakerOutput;
  int status = trace_run(dir, frames, SpeakerModel::clean, SpeakerOutput::direct, true);
  for (const SpeakerModel model : {SpeakerModel::line, SpeakerModel::clean})
    for (const SpeakerOutput output : {SpeakerOutput::direct, SpeakerOutput::coupled})
      if (model != SpeakerModel::clean || output != SpeakerOutput::direct)
        status = std::max(status, trace_run(dir, frames, model, output, false));
  return status;
}
