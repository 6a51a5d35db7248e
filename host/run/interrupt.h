// Ctrl+C in the terminal (SIGINT), a hang-up (SIGHUP) and kill's SIGTERM as a request to end
// the run the way Esc ends it, so the demo shuts down through its own path and every file
// being written is completed. This is where the program's signal handling lives; the window
// looks for the request as it looks for its events.
#pragma once

namespace quimbel {

// Installs the handlers until interrupt_watch_end; a signal the shell left ignored (a
// background job's Ctrl+C, nohup's hang-up) stays ignored.
void interrupt_watch_begin();
void interrupt_watch_end();

// True once for each request made since the watch began or since it was last true.
bool interrupt_take();

}  // namespace quimbel
