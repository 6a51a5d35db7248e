// A copy of what the process writes to standard error, for a program that shows it
// elsewhere too (a message box when started from the desktop menu, where standard error goes
// to a log no one reads). Whatever writes to descriptor 2, child processes included, still
// reaches the standard error it had; a thread passes it on and keeps the last of it.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace quimbel::io {

struct ErrorCopy {
  int saved = -1;     // the standard error it had
  int read_end = -1;  // the pipe now on descriptor 2
  std::atomic<bool> stop{false};
  std::thread passing;
  std::mutex lock;
  std::string text;  // under `lock`: the last `error_copy_bytes` written
};

inline constexpr std::size_t error_copy_bytes = 4096;

// False (and nothing changed) when no pipe or thread can be had.
bool error_copy_begin(ErrorCopy& copy);
// Puts standard error back and returns what was written to it since the start: the writes
// of this process in full, a child's until now (a child that keeps the pipe open is not
// waited for).
std::string error_copy_end(ErrorCopy& copy);

}  // namespace quimbel::io
