// Ctrl+C in the terminal (SIGINT), a hang-up (SIGHUP) and kill's SIGTERM as a request to end
// the run the way Esc ends it, so the demo shuts down through its own path and every file
// being written is completed. This is where the program's signal handling lives; the window
// looks for the request as it looks for its events.
//
// Once the run has ended and its files are being finished (a film's last seconds, a WAV's
// fsync), a first request is only noted, so the finishing completes; a request after an
// earlier one (during the run or since) ends the program at once, by that signal, and the
// helper processes it was given (ffmpeg) with it.
#pragma once

#include <sys/types.h>

namespace quimbel {

// Installs the handlers until interrupt_watch_end; a signal the shell left ignored (a
// background job's Ctrl+C, nohup's hang-up) stays ignored. `also`, when given, is called by
// the handler at each request, so it must be safe there: it wakes what may be blocked, where
// the request would not be looked at.
void interrupt_watch_begin(void (*also)() = nullptr);
void interrupt_watch_end();

// True once for each request made since the watch began or since it was last true.
bool interrupt_take();

// The run has ended; what is left is finishing its files.
void interrupt_finishing_begin();

// A process group that ends with the program when a second request ends it at once; at most
// a few at a time. Any thread.
void interrupt_take_along(pid_t group);
void interrupt_leave(pid_t group);

}  // namespace quimbel
