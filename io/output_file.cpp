#include "io/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace quimbel::io {
namespace {

bool fail(OutputFile& f, int reason) {
  if (f.error.empty()) f.error = "cannot write " + f.path + ": " + std::strerror(reason);
  output_abandon(f);
  return false;
}

// A name no other writer uses: this process's id and a count, tried until one is free.
int create_temporary(OutputFile& f) {
  static std::atomic<unsigned> count{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    f.temporary = f.path + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(count++);
    const int fd = ::open(f.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

bool output_open(OutputFile& f, const std::string& path) {
  f = OutputFile{};
  f.path = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return fail(f, EISDIR);
    f.fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  } else {
    f.fd = create_temporary(f);
  }
  if (f.fd < 0) {
    const int reason = errno;
    f.temporary.clear();  // never created
    return fail(f, reason);
  }
  return true;
}

bool output_write(OutputFile& f, std::span<const std::uint8_t> bytes) {
  if (f.fd < 0) return false;
  while (!bytes.empty()) {
    const ssize_t n = ::write(f.fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(f, n < 0 ? errno : ENOSPC);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

bool output_write_at(OutputFile& f, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (f.fd < 0) return false;
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(f.fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(f, n < 0 ? errno : ENOSPC);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool output_commit(OutputFile& f) {
  if (f.fd < 0) return false;
  // A full disk may only show when the data goes out; a rename before that could put an
  // empty or short file in place of a good one after a crash.
  if (!f.temporary.empty() && ::fsync(f.fd) != 0) return fail(f, errno);
  const int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return fail(f, errno);
  if (!f.temporary.empty() && ::rename(f.temporary.c_str(), f.path.c_str()) != 0)
    return fail(f, errno);
  f.temporary.clear();
  return true;
}

void output_abandon(OutputFile& f) {
  if (f.fd >= 0) {
    ::close(f.fd);
    f.fd = -1;
  }
  if (!f.temporary.empty()) {
    ::unlink(f.temporary.c_str());
    f.temporary.clear();
  }
}

bool write_file(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error) {
  OutputFile f;
  const bool ok = output_open(f, path) && output_write(f, bytes) && output_commit(f);
  if (!ok) error = f.error;
  return ok;
}

}  // namespace quimbel::io
