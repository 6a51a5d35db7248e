// The files a run writes as it goes, the same for the window and the headless runner: the
// frame trace (--trace), the sound (--wav), the film (--video) and the animated picture
// (--anim). They are opened together
// before the run starts (one that cannot be opened is told, and those already open are taken
// back), fed as the run goes, and completed together after it ends, each failure told on its
// own line and folded into the exit status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/outputs/anim.h"
#include "host/outputs/trace.h"
#include "host/outputs/video.h"
#include "host/outputs/wav.h"
#include "host/run/frame_record.h"
#include "platform/vga.h"

namespace quimbel {

struct RunOutputFiles {
  std::string trace;                 // empty: none
  bool trace_each_frame = false;     // written line by line, for a reader that follows the run
  bool trace_chrome_events = false;  // as Chrome trace events (chrome_trace.h)
  std::string wav;
  std::string video;
  VideoSettings film;
  std::string anim;
  VideoSettings anim_size;  // its size, as a film's
};

struct RunOutputs {
  // Null where the file was not asked for.
  TraceWriter* trace = nullptr;
  WavWriter* wav = nullptr;
  VideoWriter* video = nullptr;
  AnimWriter* anim = nullptr;
  bool film_failure_told = false;
  TraceWriter trace_writer;
  WavWriter wav_writer;
  VideoWriter video_writer;
  AnimWriter anim_writer;
};

// Opens the files asked for; false, after one line on stderr, when one cannot be opened.
bool run_outputs_open(RunOutputs& o, const RunOutputFiles& files);

// The sound the run made, to the WAV and the film.
void run_outputs_sound(RunOutputs& o, const std::int16_t* samples, std::size_t count);

// A frame shown, to the film and the animated picture; true once, at the first frame after the film
// has failed: the run is then ended as Esc ends it, so that every other file is completed.
bool run_outputs_frame(RunOutputs& o, const Frame& frame);

// A frame's record, to the trace.
void run_outputs_record(RunOutputs& o, const FrameRecord& record);

// Completes every open file; a file that cannot be completed is told on stderr and turns an
// ok `status` into exit_output_failed. Returns the status.
int run_outputs_finish(RunOutputs& o, int status);

}  // namespace quimbel
