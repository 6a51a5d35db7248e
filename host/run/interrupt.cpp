#include "host/run/interrupt.h"

#include <csignal>
#include <iterator>

namespace quimbel {
namespace {

// A hang-up (the terminal closed) and kill's TERM are requests to stop as well.
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// A signal handler can only leave a mark; these are the process's, as signals are.
volatile std::sig_atomic_t requested = 0;
void (*previous_handlers[std::size(stop_signals)])(int) = {};

void on_signal(int) {
  requested = 1;
}

}  // namespace

void interrupt_watch_begin() {
  requested = 0;
  for (std::size_t i = 0; i < std::size(stop_signals); ++i) {
    previous_handlers[i] = std::signal(stop_signals[i], on_signal);
    if (previous_handlers[i] == SIG_IGN) std::signal(stop_signals[i], SIG_IGN);
  }
}

void interrupt_watch_end() {
  for (std::size_t i = 0; i < std::size(stop_signals); ++i) {
    std::signal(stop_signals[i], previous_handlers[i]);
    previous_handlers[i] = SIG_DFL;
  }
}

bool interrupt_take() {
  if (requested == 0) return false;
  requested = 0;  // seen; a further signal marks it again
  return true;
}

}  // namespace quimbel
