// The host's own clock: monotonic nanoseconds, for pacing the machine to real time, for the
// host's timeouts and for measuring how long host work takes. Never emulated time.
#pragma once

#include <chrono>
#include <cstdint>

namespace quimbel {

inline std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace quimbel
