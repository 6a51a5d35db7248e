// How a run of the quimbel program ends, as its process exit status (the browser's page is
// told the same numbers).
#pragma once

#include "demo/demo.h"

namespace quimbel {

// The demo's own two codes pass through as they are.
inline constexpr int exit_ok = demo_exit_ok;                      // it ended through Esc
inline constexpr int exit_start_failed = demo_exit_start_failed;  // a start-up file was missing
inline constexpr int exit_usage = 2;           // a bad command line, an unreached shot, no display
inline constexpr int exit_machine_halted = 3;  // the emulated machine stopped for another reason
inline constexpr int exit_output_failed = 4;   // an output file could not be written

}  // namespace quimbel
