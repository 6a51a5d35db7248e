#include "host/headless.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/inspect/panel.h"
#include "host/outputs/png.h"
#include "host/outputs/run_outputs.h"
#include "host/run/interrupt.h"
#include "host/run/run.h"
#include "io/output_file.h"

namespace quimbel {
namespace {

struct HeadlessState {
  const Options* options = nullptr;
  Run* run = nullptr;
  std::uint32_t frames_seen = 0;
  RunOutputs outputs;
  VideoProgress progress;
  std::vector<bool> shot_done;
  bool shot_write_failed = false;
  bool sound_begun = false;
  // --inspect-shot: a frame asked for waits here for its record, drawn beside its panel.
  std::unique_ptr<Frame> inspected;
  std::shared_ptr<const PanelPicture> inspected_picture;
  PanelCache panel_cache;
  std::vector<bool> inspect_done;
};

constexpr int inspect_shot_scale = 2;  // as the window shows it at twice 320x240

bool inspect_shot_of(const HeadlessState& s, std::uint32_t frame) {
  for (const Shot& shot : s.options->inspect_shots) {
    if (shot.frame == frame) return true;
  }
  return false;
}

void write_inspect_shots(HeadlessState& s, const FrameRecord& record) {
  auto panel = std::make_unique<PanelPixels>();
  panel_draw(*s.inspected_picture, record, *panel);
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
      s.shot_write_failed = true;
    }
    s.inspect_done[i] = true;
  }
}

void on_record(HeadlessState& s, const FrameRecord& record) {
  run_outputs_record(s.outputs, record);
  if (s.inspected && s.inspected->number == record.frame) write_inspect_shots(s, record);
}

void on_frame(HeadlessState& s, const Frame& frame) {
  s.frames_seen = frame.number;
  const bool film_failed = run_outputs_frame(s.outputs, frame);
  if (s.outputs.video) video_progress(s.progress, frame.number, s.options->frames, frame.end_time);
  const std::vector<Shot>& shots = s.options->shots;
  for (std::size_t i = 0; i < shots.size(); ++i) {
    if (shots[i].frame != frame.number) continue;
    std::string error;
    if (!write_frame_png(shots[i].file, frame, error)) {
      std::fprintf(stderr, "quimbel: %s\n", error.c_str());
      s.shot_write_failed = true;
    }
    s.shot_done[i] = true;
  }
  if (inspect_shot_of(s, frame.number)) {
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
  for (const Shot& shot : s.options->shots) {
    if (shot.frame == number) return true;
  }
  return inspect_shot_of(s, number);
}

// A shot that was asked for and not written is a failed run, not a silent omission.
int report_missed_shots(const std::vector<Shot>& shots, const std::vector<bool>& done,
                        std::uint32_t frames_seen, int status) {
  for (std::size_t i = 0; i < shots.size(); ++i) {
    if (done[i]) continue;
    std::fprintf(stderr,
                 "quimbel: frame %u was not shown (the run showed %u), so %s was not written\n",
                 shots[i].frame, frames_seen, shots[i].file.c_str());
    if (status == exit_ok) status = exit_usage;
  }
  return status;
}

}  // namespace

int run_headless(const Options& options) {
  HeadlessState state;
  state.options = &options;
  state.shot_done.assign(options.shots.size(), false);
  state.inspect_done.assign(options.inspect_shots.size(), false);
  RunOutputFiles files;
  files.trace = options.trace;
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
  status = report_missed_shots(options.shots, state.shot_done, state.frames_seen, status);
  status =
      report_missed_shots(options.inspect_shots, state.inspect_done, state.frames_seen, status);
  if (state.shot_write_failed && status == exit_ok) status = exit_output_failed;
  interrupt_watch_end();
  return status;
}

}  // namespace quimbel
