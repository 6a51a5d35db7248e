// Ctrl+C (SIGINT), kill's SIGTERM and a hang-up (SIGHUP) held off while a program puts a set
// of finished files in place, so that a signal there cannot leave some placed and some not,
// nor the older files kept aside under their second names. Outside such a moment the
// signals do what they always do: a program ends at once, and its files, unnamed until
// placed, go with it.
#pragma once

#include <csignal>
#include <iterator>

namespace quimbel::io {

inline constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// While one lives, a stop signal is only noted; when it goes, the signals act as before,
// and one that came meanwhile then takes effect (for most programs: the end, by that
// signal). One at a time.
class StopSignalsHeld {
 public:
  StopSignalsHeld();
  ~StopSignalsHeld();
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  struct sigaction previous_[std::size(stop_signals)];
};

}  // namespace quimbel::io
