#include "host/headless.h"

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "control/demo.h"
#include "host/png.h"
#include "host/session.h"
#include "host/video_writer.h"
#include "host/wav_writer.h"
#include "platform/speaker.h"

namespace quimbel {
namespace {

// Ctrl+C presses Esc, so the demo ends through its own path and every file is completed.
volatile std::sig_atomic_t interrupted = 0;
void on_interrupt(int) {
  interrupted = 1;
}

struct HeadlessState {
  const Options* options = nullptr;
  Machine* machine = nullptr;
  std::uint32_t frames_seen = 0;
  Speaker* speaker = nullptr;  // set when the sound is written to a file
  WavWriter* wav = nullptr;
  VideoWriter* video = nullptr;
  VideoProgress progress;
  std::vector<bool> shot_done;
  bool shot_write_failed = false;
};

// Moves what the speaker has played up to `up_to` into the WAV file.
void drain_speaker(HeadlessState& s, EmuTime up_to) {
  if (!s.speaker) return;
  std::int16_t buffer[4096];
  for (;;) {
    const std::size_t n = speaker_render(*s.speaker, up_to, buffer, std::size(buffer));
    if (s.wav) wav_write(*s.wav, buffer, n);
    if (s.video) video_sound(*s.video, buffer, n);
    if (n < std::size(buffer)) return;
  }
}

void on_frame(void* context, const Frame& frame) {
  auto& s = *static_cast<HeadlessState*>(context);
  s.frames_seen = frame.number;
  drain_speaker(s, s.machine->now);
  if (s.video) {
    video_frame(*s.video, frame);
    video_progress(s.progress, frame.number, s.options->frames, frame.end_time);
  }
  const std::vector<Shot>& shots = s.options->shots;
  for (std::size_t i = 0; i < shots.size(); ++i) {
    if (shots[i].frame != frame.number) continue;
    std::string error;
    if (!write_png(shots[i].file, frame_image(frame), error)) {
      std::fprintf(stderr, "quimbel: %s\n", error.c_str());
      s.shot_write_failed = true;
    }
    s.shot_done[i] = true;
  }
  if (frame.number == s.options->frames || interrupted == 1) {
    if (interrupted == 1) interrupted = 2;
    keyboard_send(*s.machine, s.machine->now, esc_make_code);
  }
}

// Only frames that are written out need their pixels; the rest are only counted.
bool wants_frame(void* context, std::uint32_t number) {
  const auto& s = *static_cast<HeadlessState*>(context);
  if (s.video) return true;  // a film needs every frame
  for (const Shot& shot : s.options->shots) {
    if (shot.frame == number) return true;
  }
  return false;
}

}  // namespace

int run_headless(const Options& options) {
  Session session(options.dir);
  HeadlessState state;
  state.options = &options;
  state.machine = &session.machine();
  state.shot_done.assign(options.shots.size(), false);
  Machine& m = session.machine();
  m.host.frame = on_frame;
  m.host.want_frame = wants_frame;
  m.host.frame_context = &state;
  // The sound, from power-on: the speaker listens before the program starts.
  std::unique_ptr<Speaker> speaker;
  WavWriter wav;
  if (!options.wav.empty()) {
    if (!wav_open(wav, options.wav, speaker_rate_hz)) {
      std::fprintf(stderr, "quimbel: %s\n", wav.error.c_str());
      return exit_output_failed;
    }
    state.wav = &wav;
  }
  VideoWriter video;
  if (!options.video.empty()) {
    std::string error;
    if (!video_open(video, options.video, error)) {
      std::fprintf(stderr, "quimbel: %s\n", error.c_str());
      if (state.wav) wav_abandon(wav);
      return exit_output_failed;
    }
    state.video = &video;
  }
  if (state.wav || state.video) {
    speaker = std::make_unique<Speaker>();
    speaker_init(*speaker, options.speaker);
    m.host.speaker = speaker_sink(*speaker);
    state.speaker = speaker.get();
  }
  if (options.frames == 0) keyboard_send(m, 0, esc_make_code);
  interrupted = 0;
  void (*previous)(int) = std::signal(SIGINT, on_interrupt);
  if (previous == SIG_IGN) std::signal(SIGINT, SIG_IGN);  // a background job's stays ignored
  int status = session.run();
  std::signal(SIGINT, previous);
  if (speaker) drain_speaker(state, m.now);
  if (state.video) {
    video_progress_end(state.progress);
    if (!video_finish(video)) {
      std::fprintf(stderr, "quimbel: %s\n", video.error.c_str());
      if (status == exit_ok) status = exit_output_failed;
    }
  }
  if (state.wav) {
    if (!wav_finish(wav)) {
      std::fprintf(stderr, "quimbel: %s\n", wav.error.c_str());
      if (status == exit_ok) status = exit_output_failed;
    }
  }
  // A shot that was asked for and not written is a failed run, not a silent omission.
  for (std::size_t i = 0; i < options.shots.size(); ++i) {
    if (state.shot_done[i]) continue;
    std::fprintf(stderr,
                 "quimbel: frame %u was not shown (the run showed %u), so %s was not written\n",
                 options.shots[i].frame, state.frames_seen, options.shots[i].file.c_str());
    if (status == exit_ok) status = exit_usage;
  }
  if (state.shot_write_failed && status == exit_ok) status = exit_output_failed;
  return status;
}

}  // namespace quimbel
