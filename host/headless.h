// The headless front end: runs the demo as fast as the host can, presses Esc after the
// requested number of frames, and writes what was asked for.
#pragma once

#include "host/options.h"

namespace quimbel {

// Returns the process exit status.
int run_headless(const Options& options);

}  // namespace quimbel
