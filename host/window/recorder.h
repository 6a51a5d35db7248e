// F9 and F10: recordings that the window starts and stops while the demo plays, into the
// capture folder. The main thread opens and completes them; the machine thread feeds them,
// under `lock`, with what it shows and plays, so a recording holds the demo from the moment
// it starts to the moment it stops (a pause, where emulated time stands still, is not in it).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "host/wav_writer.h"
#include "platform/vga.h"

namespace quimbel {

struct Recorder {
  std::mutex lock;
  std::unique_ptr<WavWriter> sound;  // F10, under `lock`
  std::string sound_path;            // the main thread's
};

// The machine thread: the next samples of the sound.
void recorder_sound(Recorder& r, const std::int16_t* samples, std::size_t count);

// The main thread. Starts a recording of the sound into `folder` (made when missing) or
// stops the one going; false with an error line, else `line` says what was done.
bool recorder_toggle_sound(Recorder& r, const std::string& folder, std::string& line);
bool recorder_active(const Recorder& r);
// Completes every recording still going (the run has ended); the lines say what became of them.
bool recorder_finish(Recorder& r, std::string& lines);

}  // namespace quimbel
