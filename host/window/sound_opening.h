// The sound device, opened on a thread of its own while the window and the machine start: the
// audio subsystem's start and the device's open can take a second or more (a sound server that
// is slow to answer, a driver that probes), and the first frame does not wait for them.
//
// The sound libraries' own complaints while they probe are dropped; the program's lines
// ("quimbel: ...") that any thread writes to stderr meanwhile are passed on when it ends. A
// device that cannot be opened is one warning, and the demo plays silent.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "host/window/sound_output.h"

namespace quimbel {

struct SoundOpening {
  std::thread thread;
  std::atomic<std::int64_t> done_ns{0};  // when it ended (0: not yet)
  bool opened = false;                   // the opening thread's, read after the end
};

// Starts opening the default device into `sound` (the SDL library has been initialised).
void sound_opening_begin(SoundOpening& opening, SoundOutput& sound);
// Waits for the opening to end (at once if it has); true when the device is open.
bool sound_opening_end(SoundOpening& opening);

}  // namespace quimbel
