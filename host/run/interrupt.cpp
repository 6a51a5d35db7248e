#include "host/run/interrupt.h"

#include <signal.h>

#include <atomic>
#include <csignal>
#include <iterator>

namespace quimbel {
namespace {

// A hang-up (the terminal closed) and kill's TERM are requests to stop as well.
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// A signal handler can only leave a mark; these are the process's, as signals are.
volatile std::sig_atomic_t requested = 0;  // not yet taken
volatile std::sig_atomic_t asked = 0;      // any request since the watch began
volatile std::sig_atomic_t finishing = 0;
// The helpers' process groups, 0 where a slot is free (a film, and one F9 film completing).
// Lock-free, so the handler may read them.
std::atomic<pid_t> taken_along[4] = {};
static_assert(std::atomic<pid_t>::is_always_lock_free);
void (*previous_handlers[std::size(stop_signals)])(int) = {};
void (*also_at_request)() = nullptr;

void on_signal(int signal) {
  if (finishing && asked) {
    for (const std::atomic<pid_t>& slot : taken_along) {
      const pid_t group = slot.load();
      if (group > 0) ::kill(-group, SIGKILL);
    }
    // Ended by the signal itself, as if it had never been caught: the shell sees 128 + n.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  asked = 1;
  requested = 1;
  if (also_at_request) also_at_request();
}

}  // namespace

void interrupt_watch_begin(void (*also)()) {
  also_at_request = also;
  requested = 0;
  asked = 0;
  finishing = 0;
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
  finishing = 0;
}

bool interrupt_take() {
  if (requested == 0) return false;
  requested = 0;  // seen; a further signal marks it again
  return true;
}

void interrupt_finishing_begin() {
  finishing = 1;
}

void interrupt_take_along(pid_t group) {
  for (std::atomic<pid_t>& slot : taken_along) {
    pid_t free = 0;
    if (slot.compare_exchange_strong(free, group)) return;
  }
}

void interrupt_leave(pid_t group) {
  for (std::atomic<pid_t>& slot : taken_along) {
    pid_t held = group;
    slot.compare_exchange_strong(held, 0);
  }
}

}  // namespace quimbel
