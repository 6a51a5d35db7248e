// How a run of the quimbel program ends, as its process exit status (the browser's page is
// told the same numbers).
#pragma once

namespace quimbel {

inline constexpr int exit_ok = 0;              // the demo ended through its own path (Esc)
inline constexpr int exit_start_failed = 1;    // the demo's own: a start-up file was missing
inline constexpr int exit_usage = 2;           // a bad command line, an unreached shot, no display
inline constexpr int exit_machine_halted = 3;  // the emulated machine stopped for another reason
inline constexpr int exit_output_failed = 4;   // an output file could not be written

}  // namespace quimbel
