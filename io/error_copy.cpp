#include "io/error_copy.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace quimbel::io {
namespace {

constexpr int look_ms = 50;  // how often the thread looks at `stop` while nothing comes

void keep(ErrorCopy& c, const char* bytes, std::size_t count) {
  std::lock_guard<std::mutex> hold(c.lock);
  c.text.append(bytes, count);
  if (c.text.size() > error_copy_bytes) c.text.erase(0, c.text.size() - error_copy_bytes);
}

void pass_on(ErrorCopy& c) {
  char buffer[1024];
  for (;;) {
    pollfd p{c.read_end, POLLIN, 0};
    const bool stopping = c.stop.load();
    const int ready = ::poll(&p, 1, stopping ? 0 : look_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      if (stopping) return;
      continue;
    }
    const ssize_t got = ::read(c.read_end, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;  // every writer has closed it
    for (ssize_t at = 0; at < got;) {
      const ssize_t put = ::write(c.saved, buffer + at, static_cast<std::size_t>(got - at));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;  // the old standard error takes nothing: kept all the same
      at += put;
    }
    keep(c, buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

bool error_copy_begin(ErrorCopy& c) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  c.saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (c.saved < 0 || ::dup2(ends[1], STDERR_FILENO) < 0) {
    if (c.saved >= 0) ::close(c.saved);
    ::close(ends[0]);
    ::close(ends[1]);
    c.saved = -1;
    return false;
  }
  ::close(ends[1]);
  c.read_end = ends[0];
  try {
    c.passing = std::thread([&c] { pass_on(c); });
  } catch (...) {
    ::dup2(c.saved, STDERR_FILENO);
    ::close(c.saved);
    ::close(c.read_end);
    c.saved = c.read_end = -1;
    return false;
  }
  return true;
}

std::string error_copy_end(ErrorCopy& c) {
  if (c.saved < 0) return {};
  std::fflush(stderr);
  // Our end of the pipe closes here; the thread reads what is in it and then sees its end
  // (or, with a child still holding it, is told to stop).
  ::dup2(c.saved, STDERR_FILENO);
  c.stop.store(true);
  c.passing.join();
  ::close(c.saved);
  ::close(c.read_end);
  c.saved = c.read_end = -1;
  std::lock_guard<std::mutex> hold(c.lock);
  return c.text;
}

}  // namespace quimbel::io
