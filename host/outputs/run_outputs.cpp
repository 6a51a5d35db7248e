#include "host/outputs/run_outputs.h"

#include <cstdio>

#include "host/run/exit_status.h"
#include "synth/speaker.h"

namespace quimbel {
namespace {

void tell(const std::string& error) {
  std::fprintf(stderr, "quimbel: %s\n", error.c_str());
}

void abandon(RunOutputs& o) {
  if (o.wav) wav_abandon(*o.wav);
  if (o.trace) trace_abandon(*o.trace);
  if (o.anim) anim_abandon(*o.anim);
  o.anim = nullptr;
  o.wav = nullptr;
  o.trace = nullptr;
}

}  // namespace

bool run_outputs_open(RunOutputs& o, const RunOutputFiles& files) {
  if (!files.trace.empty()) {
    if (!trace_open(o.trace_writer, files.trace, files.trace_each_frame,
                    files.trace_chrome_events)) {
      tell(o.trace_writer.error);
      return false;
    }
    o.trace = &o.trace_writer;
  }
  if (!files.wav.empty()) {
    if (!wav_open(o.wav_writer, files.wav, speaker_rate_hz)) {
      tell(o.wav_writer.error);
      abandon(o);
      return false;
    }
    o.wav = &o.wav_writer;
  }
  if (!files.anim.empty()) {
    std::string error;
    if (!anim_open(o.anim_writer, files.anim, files.anim_size, error)) {
      tell(error);
      abandon(o);
      return false;
    }
    o.anim = &o.anim_writer;
  }
  if (!files.video.empty()) {
    std::string error;
    if (!video_open(o.video_writer, files.video, files.film, error)) {
      tell(error);
      abandon(o);
      return false;
    }
    o.video = &o.video_writer;
  }
  return true;
}

void run_outputs_sound(RunOutputs& o, const std::int16_t* samples, std::size_t count) {
  if (o.wav) wav_write(*o.wav, samples, count);
  if (o.video) video_sound(*o.video, samples, count);
}

bool run_outputs_frame(RunOutputs& o, const Frame& frame) {
  if (o.anim) anim_frame(*o.anim, frame);
  if (!o.video) return false;
  video_frame(*o.video, frame);
  if (!video_failed(*o.video) || o.film_failure_told) return false;
  o.film_failure_told = true;
  return true;
}

void run_outputs_record(RunOutputs& o, const FrameRecord& record) {
  if (o.trace) trace_frame(*o.trace, record);
}

int run_outputs_finish(RunOutputs& o, int status) {
  const auto failed = [&](const std::string& error) {
    tell(error);
    if (status == exit_ok) status = exit_output_failed;
  };
  if (o.video && !video_finish(*o.video)) failed(o.video->error);
  if (o.anim && !anim_finish(*o.anim)) failed(o.anim->error);
  if (o.wav && !wav_finish(*o.wav)) failed(o.wav->error);
  if (o.trace && !trace_finish(*o.trace)) failed(o.trace->error);
  return status;
}

}  // namespace quimbel
