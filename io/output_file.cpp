#include "io/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace quimbel::io {
namespace {

constexpr int max_link_hops = 40;  // the kernel's own limit for a path

bool fail_because(OutputFile& f, const char* reason) {
  if (f.error.empty()) f.error = "cannot write " + output_display_name(f.path) + ": " + reason;
  output_abandon(f);
  return false;
}

bool fail(OutputFile& f, int reason) {
  return fail_because(f, std::strerror(reason));
}

// How many stops have been asked for; lock-free, so a signal handler may count one.
std::atomic<int> stops_asked{0};
static_assert(std::atomic<int>::is_always_lock_free);

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The links of /proc (/dev/stdout leads to /proc/self/fd/1) stand for open files, not names:
// what they read as may be "pipe:[1234]" or a file since deleted. Such a target is written
// in place, through the link, as a shell's redirection would.
bool in_proc(const std::string& folder) {
  struct statfs fs {};
  return ::statfs(folder.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Follows the links that the path's last part names (the kernel follows those in its
// folders). 0, or the reason it cannot be followed; `through_proc` when it ends in /proc.
int follow_links(const std::string& path, std::string& target, bool& through_proc) {
  target = path;
  for (int hop = 0; hop < max_link_hops; ++hop) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
    const std::string folder = folder_of(target);
    if (in_proc(folder)) {
      through_proc = true;
      return 0;
    }
    char link[PATH_MAX];
    const ssize_t n = ::readlink(target.c_str(), link, sizeof link);
    if (n < 0) return errno;
    if (n == sizeof link) return ENAMETOOLONG;
    const std::string to(link, static_cast<std::size_t>(n));
    target = to.front() == '/' ? to : folder + "/" + to;
  }
  return ELOOP;
}

// A short name no other writer uses, beside the target: this process's id and a count, so
// that any target name that is legal leaves room for it.
std::string spare_name(const std::string& folder) {
  static std::atomic<unsigned> count{0};
  return folder + "/.quimbel-" + std::to_string(::getpid()) + "-" + std::to_string(count++);
}

int create_temporary(OutputFile& f, Temporary kind) {
  const std::string folder = folder_of(f.target);
  if (kind == Temporary::unnamed_where_possible) {
    // Unnamed until complete: nothing to clean up, whatever ends the process.
    const int fd = ::open(folder.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  }
  // A file system without unnamed files.
  for (int attempt = 0; attempt < 100; ++attempt) {
    f.temporary = spare_name(folder);
    const int named = ::open(f.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (named >= 0 || errno != EEXIST) return named;
  }
  errno = EEXIST;
  return -1;
}

int link_unnamed(int fd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return errno;
  // Without /proc, the file itself can be linked by a process that may search any folder.
  return ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// Gives the unnamed file the target's name. A link cannot replace a file, so over an
// existing one it goes in under a spare name first and is renamed over it in one step.
int place_unnamed(const OutputFile& f) {
  const int direct = link_unnamed(f.fd, f.target);
  if (direct != EEXIST) return direct;
  const std::string folder = folder_of(f.target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string spare = spare_name(folder);
    const int linked = link_unnamed(f.fd, spare);
    if (linked == EEXIST) continue;
    if (linked != 0) return linked;
    if (::rename(spare.c_str(), f.target.c_str()) == 0) return 0;
    const int reason = errno;
    ::unlink(spare.c_str());
    return reason;
  }
  return EEXIST;
}

// Waits until a descriptor that does not block can take more: 0, or why not (-1: stopped).
// A reader that takes nothing holds the wait until a stop is asked for (output_stop).
int wait_writable(int fd) {
  using clock = std::chrono::steady_clock;
  constexpr int look_ms = 50;  // how soon a stop asked for is seen
  clock::time_point stop_seen{};
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, look_ms);
    if (ready > 0) return 0;  // room, or the reader gone: the write says which
    if (ready < 0 && errno != EINTR) return errno;
    const int stops = stops_asked.load();
    if (stops >= 2) return -1;
    if (stops == 0) continue;
    const clock::time_point now = clock::now();
    if (stop_seen == clock::time_point{}) stop_seen = now;
    if (now - stop_seen >= std::chrono::milliseconds(output_stop_grace_ms)) return -1;
  }
}

// Writing in place into a pipe or FIFO never blocks, so that its wait for a reader can end
// (wait_writable). Standard output's description is shared with whoever else writes there,
// so it gets one of its own, through /proc, before it is made non-blocking.
void make_waits_endable(OutputFile& f) {
  struct stat st {};
  if (::fstat(f.fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  if (f.path == standard_output_name) {
    const std::string self = "/proc/self/fd/" + std::to_string(f.fd);
    const int own = ::open(self.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (own < 0) return;  // without /proc: the shared one, blocking as it is
    ::close(f.fd);
    f.fd = own;
    return;
  }
  const int flags = ::fcntl(f.fd, F_GETFL);
  if (flags >= 0) ::fcntl(f.fd, F_SETFL, flags | O_NONBLOCK);
}

void note_seekable(OutputFile& f) {
  struct stat st {};
  const int flags = ::fcntl(f.fd, F_GETFL);
  const off_t at = ::lseek(f.fd, 0, SEEK_CUR);
  // A file opened for appending puts every write at its end, wherever the offset says.
  f.seekable = ::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 &&
               !(flags & O_APPEND) && at >= 0;
  if (f.seekable) f.base = static_cast<std::uint64_t>(at);
}

// As cp and mv ask before replacing it: the writer may not write it, or nobody may (root
// may write anything, but a file made read-only was meant to stay).
bool is_read_only(const std::string& target, const struct stat& st) {
  return (st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0;
}

// The new file takes the old one's permissions (not set-user or set-group-ID: new contents
// are not what was trusted) and, for root, which may give it away, its owner and group: a
// private file stays private, a shared one shared. Where the file system keeps neither (a
// FAT stick), the file is written all the same, as it would be there anew.
void keep_owner_and_mode(int fd, const struct stat& old) {
  if (::geteuid() == 0 && (old.st_uid != 0 || old.st_gid != 0))
    (void)!::fchown(fd, old.st_uid, old.st_gid);
  (void)!::fchmod(fd, old.st_mode & 01777);
}

// A named temporary file (spare_name) of a process that is no longer running: killed before
// it could remove it, on a file system without unnamed files. Each run that writes into a
// folder removes those it finds there; a process still running keeps its own.
void remove_leftovers(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const std::string prefix = ".quimbel-";
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || dash + 1 == rest.size() ||
        rest.find_first_not_of("0123456789-") != std::string::npos ||
        rest.find('-', dash + 1) != std::string::npos)
      continue;
    const long pid = std::strtol(rest.c_str(), nullptr, 10);
    if (pid <= 0 || pid > INT_MAX || pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ::unlinkat(::dirfd(dir), name.c_str(), 0);
  }
  ::closedir(dir);
}

}  // namespace

std::string output_display_name(const std::string& path) {
  return path == standard_output_name ? std::string("standard output") : path;
}

bool output_open(OutputFile& f, const std::string& path, Temporary temporary, ReadOnly read_only) {
  f = OutputFile{};
  f.path = path;
  if (path == standard_output_name) {
    f.target = path;
    f.in_place = true;
    f.fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  } else {
    bool through_proc = false;
    if (const int reason = follow_links(path, f.target, through_proc)) return fail(f, reason);
    struct stat st {};
    const bool exists = ::stat(f.target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return fail(f, EISDIR);
    if (through_proc || (exists && !S_ISREG(st.st_mode))) {
      f.in_place = true;
      f.fd = ::open(f.target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    } else {
      const bool replaces = exists && S_ISREG(st.st_mode);
      if (replaces && read_only == ReadOnly::refused && is_read_only(f.target, st)) {
        f.error = "cannot write " + output_display_name(path) + ": the file is read-only";
        f.read_only = true;
        return false;
      }
      remove_leftovers(folder_of(f.target));
      f.fd = create_temporary(f, temporary);
      if (f.fd >= 0 && replaces) keep_owner_and_mode(f.fd, st);
    }
  }
  if (f.fd < 0) {
    const int reason = errno;
    f.temporary.clear();  // never created
    return fail(f, reason);
  }
  if (f.in_place) {
    note_seekable(f);
    make_waits_endable(f);
  } else {
    f.seekable = true;
  }
  return true;
}

bool output_write(OutputFile& f, std::span<const std::uint8_t> bytes) {
  if (f.fd < 0) return false;
  while (!bytes.empty()) {
    const ssize_t n = ::write(f.fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      const int waited = wait_writable(f.fd);
      if (waited == 0) continue;
      if (waited < 0) return fail_because(f, "stopped while nothing read it");
      return fail(f, waited);
    }
    if (n <= 0) return fail(f, n < 0 ? errno : ENOSPC);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

bool output_write_at(OutputFile& f, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (f.fd < 0) return false;
  if (!f.seekable) return fail(f, ESPIPE);
  offset += f.base;
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(f.fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(f, n < 0 ? errno : ENOSPC);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool output_complete(OutputFile& f) {
  if (f.fd < 0) return false;
  // A full disk may only show when the data goes out; placing the file before that could
  // put an empty or short file in place of a good one after a crash.
  if (!f.in_place && !f.completed && ::fsync(f.fd) != 0) return fail(f, errno);
  f.completed = true;
  return true;
}

bool output_commit(OutputFile& f) {
  if (!output_complete(f)) return false;
  const bool unnamed = !f.in_place && f.temporary.empty();
  if (unnamed) {
    if (const int reason = place_unnamed(f)) return fail(f, reason);
  }
  const int fd = f.fd;
  f.fd = -1;
  // Once linked, the file is on disk and in place; a late complaint could not undo that.
  if (::close(fd) != 0 && !unnamed) return fail(f, errno);
  if (!f.temporary.empty() && ::rename(f.temporary.c_str(), f.target.c_str()) != 0)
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

void output_stop() {
  stops_asked.fetch_add(1);
}

bool write_file(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error,
                ReadOnly read_only) {
  OutputFile f;
  const bool ok = output_open(f, path, Temporary::unnamed_where_possible, read_only) &&
                  output_write(f, bytes) && output_commit(f);
  if (!ok) error = f.error;
  return ok;
}

}  // namespace quimbel::io
