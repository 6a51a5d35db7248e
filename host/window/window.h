// The window front end: the demo in real time with its picture, sound and keyboard.
#pragma once

#include "host/options.h"

namespace quimbel {

// Returns the process exit status; 2 with a message on how to run headless when no window
// can be opened.
int run_window(const Options& options);

}  // namespace quimbel
