#include "io/stop_signals.h"

namespace quimbel::io {
namespace {

// A signal handler can only leave a mark; this one is the process's, as signals are.
volatile std::sig_atomic_t held = 0;

void note(int signal) {
  held = signal;
}

}  // namespace

StopSignalsHeld::StopSignalsHeld() {
  held = 0;
  struct sigaction noting {};
  noting.sa_handler = note;
  noting.sa_flags = SA_RESTART;  // the placing's own calls go on as if nothing came
  sigemptyset(&noting.sa_mask);
  for (std::size_t i = 0; i < std::size(stop_signals); ++i) {
    ::sigaction(stop_signals[i], nullptr, &previous_[i]);
    // A signal the program was started to ignore (nohup, a background job) stays ignored.
    if (previous_[i].sa_handler != SIG_IGN) ::sigaction(stop_signals[i], &noting, nullptr);
  }
}

StopSignalsHeld::~StopSignalsHeld() {
  for (std::size_t i = 0; i < std::size(stop_signals); ++i)
    ::sigaction(stop_signals[i], &previous_[i], nullptr);
  if (const int signal = held) {
    held = 0;
    std::raise(signal);
  }
}

}  // namespace quimbel::io
