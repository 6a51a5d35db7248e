#include "host/headless.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/inspect/event_view.h"
#include "host/inspect/explain.h"
#include "host/inspect/panel.h"
#include "host/inspect/run_strip.h"
#include "host/outputs/png.h"
#include "host/outputs/run_outputs.h"
#include "host/run/interrupt.h"
#include "host/run/run.h"
#include "host/shots.h"
#include "io/output_file.h"

namespace quimbel {
namespace {

struct HeadlessState {
  const Options* options = nullptr;
  Run* run = nullptr;
  RunOutputs outputs;
  VideoProgress progress;
  ShotsTaken shots;
  bool sound_begun = false;
  // --inspect-shot: a frame asked for waits here for its record, drawn beside its panel.
  std::unique_ptr<Frame> inspected;
  std::shared_ptr<const PanelPicture> inspected_picture;
  PanelCache panel_cache;
  ShotsTaken inspect_shots;
  // --explain: who wrote each display memory byte, and the answers in the order asked.
  std::unique_ptr<VramTags> vram_tags;
  std::vector<std::optional<PixelExplanation>> explained;
  FrameRecord previous_record;  // the event view fades the frame before under its own
};

constexpr int inspect_shot_scale = 2;  // as the window shows it at twice 320x240

void write_inspect_shots(HeadlessState& s, const FrameRecord& record) {
  auto panel = std::make_unique<PanelPixels>();
  if (s.options->inspector_shows == InspectorShows::events) {
    const bool before = s.previous_record.frame + 1 == record.frame;
    event_view_draw(record, before ? &s.previous_record : nullptr, {}, *panel);
  } else {
    panel_draw(*s.inspected_picture, record, *panel);
  }
  // The run so far is the run up to this frame.
  run_strip_draw(*panel, record.frame, record.frame);
  // The frame's first pixel explained shows over the panel, as a click in the window shows it.
  for (const std::optional<PixelExplanation>& e : s.explained) {
    if (e && e->pixel.frame == record.frame) {
      panel_draw_explanation(explanation_sentence(*e), *panel, nullptr);
      break;
    }
  }
  InspectorView view;
  compose_inspector_view(*s.inspected, *panel, inspect_shot_scale, view);
  std::vector<std::uint8_t> rgb;
  rgb.reserve(view.pixels.size() * 3);
  for (std::uint32_t p : view.pixels) {
    rgb.push_back(static_cast<std::uint8_t>(p >> 16));
    rgb.push_back(static_cast<std::uint8_t>(p >> 8));
    rgb.push_back(static_cast<std::uint8_t>(p));
  }
  const std::vector<Shot>& shots = s.options->inspect_shots;
  for (std::size_t i = 0; i < shots.size(); ++i) {
    if (shots[i].frame != record.frame) continue;
    PngPixels image;
    image.width = view.width;
    image.height = view.height;
    image.pixels = rgb;
    std::string error;
    if (!write_png(shots[i].file, image, error)) {
      std::fprintf(stderr, "quimbel: %s\n", error.c_str());
      s.inspect_shots.write_failed = true;
    }
    s.inspect_shots.done[i] = true;
  }
}

void explain_frame(HeadlessState& s, const Frame& frame) {
  const std::vector<PixelAsk>& asks = s.options->explain;
  for (std::size_t i = 0; i < asks.size(); ++i) {
    if (asks[i].frame != frame.number) continue;
    s.explained[i] = explain_pixel(*s.run->machine, *s.vram_tags, frame, asks[i].x, asks[i].y);
  }
}

// The answers, one line each, on standard output; a frame the run did not reach is told.
int explain_report(const HeadlessState& s, int status) {
  const std::vector<PixelAsk>& asks = s.options->explain;
  if (asks.empty()) return status;
  std::string text;
  for (std::size_t i = 0; i < asks.size(); ++i) {
    if (!s.explained[i]) {
      std::fprintf(stderr, "quimbel: --explain %u:%d,%d: the run ended before frame %u\n",
                   asks[i].frame, asks[i].x, asks[i].y, asks[i].frame);
      if (status == exit_ok) status = exit_usage;
      continue;
    }
    text += explanation_json(*s.explained[i]) + "\n";
  }
  io::OutputFile out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  if (!io::output_open(out, io::standard_output_name) ||
      !io::output_write(out, std::span(bytes, text.size())) || !io::output_commit(out)) {
    io::output_abandon(out);
    std::fprintf(stderr, "quimbel: --explain: %s\n", out.error.c_str());
    if (status == exit_ok) status = exit_output_failed;
  }
  return status;
}

void on_record(HeadlessState& s, const FrameRecord& record) {
  run_outputs_record(s.outputs, record);
  if (s.inspected && s.inspected->number == record.frame) write_inspect_shots(s, record);
  if (s.options->inspector_shows == InspectorShows::events && !s.options->inspect_shots.empty())
    s.previous_record = record;
}

void on_frame(HeadlessState& s, const Frame& frame) {
  s.inspect_shots.frames_seen = frame.number;
  const bool film_failed = run_outputs_frame(s.outputs, frame);
  if (s.outputs.video) video_progress(s.progress, frame.number, s.options->frames, frame.end_time);
  shots_frame(s.shots, s.options->shots, frame);
  if (s.vram_tags) explain_frame(s, frame);
  if (shot_wanted(s.options->inspect_shots, frame.number)) {
    if (!s.inspected) s.inspected = std::make_unique<Frame>();
    *s.inspected = frame;
    s.inspected_picture = panel_take_picture(s.panel_cache, *s.run->machine, *s.run->demo);
  }
  // Ctrl+C presses Esc, so the demo ends through its own path and every file is completed; a
  // film that cannot be completed ends the run the same way.
  if (interrupt_take() || film_failed) run_send_key(*s.run, esc_make_code);
}

// Only frames that are written out need their pixels; the rest are only counted.
bool wants_frame(const HeadlessState& s, std::uint32_t number) {
  if (s.outputs.video || s.outputs.anim) return true;  // a film needs every frame
  return shot_wanted(s.options->shots, number) || shot_wanted(s.options->inspect_shots, number) ||
         std::any_of(s.options->explain.begin(), s.options->explain.end(),
                     [number](const PixelAsk& ask) { return ask.frame == number; });
}

}  // namespace

int run_headless(const Options& options) {
  HeadlessState state;
  state.options = &options;
  shots_begin(state.shots, options.shots);
  shots_begin(state.inspect_shots, options.inspect_shots);
  RunOutputFiles files;
  files.trace = options.trace;
  files.trace_chrome_events = options.trace_format == TraceFormat::perfetto;
  files.wav = options.wav;
  files.video = options.video;
  files.film = options.film;
  files.anim = options.anim;
  files.anim_size = options.anim_size;
  if (!run_outputs_open(state.outputs, files)) return exit_output_failed;

  RunSetup setup;
  setup.directory = options.dir;
  // The sound, from power-on, for the files.
  setup.sound = state.outputs.wav || state.outputs.video;
  setup.speaker = options.speaker;
  setup.cone = options.cone;
  setup.esc_after_frame = options.frames;
  setup.start_frame = options.start_frame;
  if (!options.explain.empty()) {
    state.vram_tags = std::make_unique<VramTags>();
    state.explained.resize(options.explain.size());
    setup.vram_tags = state.vram_tags.get();
  }
  RunHooks hooks;
  hooks.frame.add([&state](const Frame& frame) { on_frame(state, frame); });
  hooks.want_frame = [&state](std::uint32_t number) { return wants_frame(state, number); };
  hooks.sound.add([&state](const std::int16_t* samples, std::size_t count) {
    // From --start-frame on, the film's sound begins mid-run.
    if (state.outputs.video && !state.sound_begun)
      state.outputs.video->samples_in = state.run->samples_out - static_cast<std::int64_t>(count);
    state.sound_begun = true;
    run_outputs_sound(state.outputs, samples, count);
  });
  if (state.outputs.trace || !options.inspect_shots.empty()) {
    hooks.record.add([&state](const FrameRecord& record) { on_record(state, record); });
  }
  auto run = std::make_unique<Run>();
  state.run = run.get();
  run_start(*run, setup, hooks);

  // A write that waits on a reader who takes nothing would keep the request from being seen.
  interrupt_watch_begin(io::output_stop);
  int status = run_report(run_to_end(*run));
  // A signal while the files are finished lets them complete; a second one ends it at once.
  interrupt_finishing_begin();
  if (state.outputs.video) video_progress_end(state.progress);
  status = run_outputs_finish(state.outputs, status);
  status = shots_report(state.shots, options.shots, status);
  status = shots_report(state.inspect_shots, options.inspect_shots, status);
  status = explain_report(state, status);
  interrupt_watch_end();
  return status;
}

}  // namespace quimbel
