#include "host/run/interrupt.h"

#include <csignal>

namespace quimbel {
namespace {

// A signal handler can only leave a mark; these two are the process's, as signals are.
volatile std::sig_atomic_t requested = 0;
void (*previous_handler)(int) = SIG_DFL;

void on_signal(int) {
  requested = 1;
}

}  // namespace

void interrupt_watch_begin() {
  requested = 0;
  previous_handler = std::signal(SIGINT, on_signal);
  if (previous_handler == SIG_IGN) std::signal(SIGINT, SIG_IGN);
}

void interrupt_watch_end() {
  std::signal(SIGINT, previous_handler);
  previous_handler = SIG_DFL;
}

bool interrupt_take() {
  if (requested == 0) return false;
  requested = 0;  // seen; a further signal marks it again
  return true;
}

}  // namespace quimbel
