#include "io/held_stderr.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace quimbel::io {

HeldStderr::HeldStderr()
    : saved_(::dup(STDERR_FILENO)), held_(::memfd_create("stderr", MFD_CLOEXEC)) {
  if (saved_ >= 0 && held_ >= 0) ::dup2(held_, STDERR_FILENO);
}

HeldStderr::~HeldStderr() {
  if (saved_ >= 0) {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  if (held_ < 0) return;
  std::string text;
  char chunk[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(held_, chunk, sizeof chunk, at);
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    at += n;
  }
  ::close(held_);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string_view line(text.data() + at, end - at);
    if (line.starts_with("quimbel")) std::fwrite(line.data(), 1, line.size(), stderr);
    at = end;
  }
}

}  // namespace quimbel::io
