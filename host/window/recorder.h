// F8, F9 and F10: recordings that the window starts and stops while the demo plays, into the
// capture folder. The main thread opens and completes them; the machine thread feeds them,
// under `lock`, with what it shows and plays, so a recording holds the demo from the moment
// it starts to the moment it stops (a pause, where emulated time stands still, is not in it).
// A film is completed by a thread of its own, as ffmpeg may take a moment to finish. F8's
// looping picture (a GIF) stops by itself after `picture_seconds` of the demo.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/outputs/anim.h"
#include "host/outputs/video.h"
#include "host/outputs/wav.h"
#include "platform/vga.h"

namespace quimbel {

inline constexpr int picture_seconds = 8;

struct Recorder {
  std::mutex lock;
  std::unique_ptr<WavWriter> sound;     // F10, under `lock`
  std::unique_ptr<VideoWriter> film;    // F9, under `lock`
  bool film_fed = false;                // under `lock`: the film has had its first frame or sound
  std::unique_ptr<AnimWriter> picture;  // F8, under `lock`
  bool picture_full = false;            // under `lock`: it holds its seconds
  // The main thread's.
  std::string sound_path;
  std::string film_path;
  std::string picture_path;
  std::thread finishing;  // completes the last film stopped
  std::mutex finished_lock;
  std::string finishing_stem;  // under `finished_lock`: its number, busy until it is done
  std::string finished_line;   // what became of it, once said
  bool finished_ok = true;
};

// The machine thread: a frame shown, when `samples_so_far` samples have been handed over.
void recorder_frame(Recorder& r, const Frame& frame, std::int64_t samples_so_far);
// The machine thread: the next samples of the sound, the first of them sample `first`.
void recorder_sound(Recorder& r, const std::int16_t* samples, std::size_t count,
                    std::int64_t first);

// The main thread. Starts a recording into `folder` (made when missing) or stops the one
// going; false with an error line, else `line` says what was done.
bool recorder_toggle_sound(Recorder& r, const std::string& folder, std::string& line);
bool recorder_toggle_film(Recorder& r, const std::string& folder, const VideoSettings& settings,
                          std::string& line);
bool recorder_toggle_picture(Recorder& r, const std::string& folder, std::string& line);
bool recorder_active(const Recorder& r);
// The capture stems of the recordings going, whose files appear only when complete.
std::vector<std::string> recorder_stems(Recorder& r);
// The main thread, now and then: a film that ffmpeg stopped taking is stopped, and a picture
// that holds its seconds (or failed) is completed; and what became of them. False with the line
// when there is nothing to say.
bool recorder_news(Recorder& r, std::string& line, bool& ok);
// Completes every recording still going (the run has ended) and waits for the films; the
// lines say what became of them, each with whether it was written.
struct RecorderLine {
  bool ok = true;
  std::string text;
};
std::vector<RecorderLine> recorder_finish(Recorder& r);

}  // namespace quimbel
