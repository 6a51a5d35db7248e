#include "host/headless.h"

#include <cstdio>
#include <memory>

#include "control/demo.h"
#include "host/session.h"
#include "host/wav_writer.h"
#include "platform/speaker.h"

namespace quimbel {
namespace {

struct HeadlessState {
  const Options* options = nullptr;
  Machine* machine = nullptr;
  std::uint32_t frames_seen = 0;
  Speaker* speaker = nullptr;  // set when the sound is written to a file
  WavWriter* wav = nullptr;
};

// Moves what the speaker has played up to `up_to` into the WAV file.
void drain_speaker(HeadlessState& s, EmuTime up_to) {
  if (!s.speaker) return;
  std::int16_t buffer[4096];
  for (;;) {
    const std::size_t n = speaker_render(*s.speaker, up_to, buffer, std::size(buffer));
    wav_write(*s.wav, buffer, n);
    if (n < std::size(buffer)) return;
  }
}

void on_frame(void* context, const Frame& frame) {
  auto& s = *static_cast<HeadlessState*>(context);
  s.frames_seen = frame.number;
  drain_speaker(s, s.machine->now);
  if (frame.number == s.options->frames) keyboard_send(*s.machine, s.machine->now, esc_make_code);
}

}  // namespace

int run_headless(const Options& options) {
  Session session(options.dir);
  HeadlessState state{&options, &session.machine(), 0};
  Machine& m = session.machine();
  m.host.frame = on_frame;
  m.host.frame_context = &state;
  // The sound, from power-on: the speaker listens before the program starts.
  std::unique_ptr<Speaker> speaker;
  WavWriter wav;
  if (!options.wav.empty()) {
    if (!wav_open(wav, options.wav, speaker_rate_hz)) {
      std::fprintf(stderr, "quimbel: %s\n", wav.error.c_str());
      return exit_output_failed;
    }
    speaker = std::make_unique<Speaker>();
    speaker_init(*speaker, options.speaker);
    m.host.speaker = speaker_sink(*speaker);
    state.speaker = speaker.get();
    state.wav = &wav;
  }
  if (options.frames == 0) keyboard_send(m, 0, esc_make_code);
  int status = session.run();
  if (speaker) {
    drain_speaker(state, m.now);
    if (!wav_finish(wav)) {
      std::fprintf(stderr, "quimbel: %s\n", wav.error.c_str());
      if (status == exit_ok) status = exit_output_failed;
    }
  }
  return status;
}

}  // namespace quimbel
