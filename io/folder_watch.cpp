#include "io/folder_watch.h"

#include <algorithm>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace quimbel::io {
namespace {

// Everything that can leave a name in the folder with other contents: a write finished in
// place, a file linked or renamed in (how our outputs are placed), one renamed or removed.
// Writes in progress count too, so that a slow writer keeps the settle time from running out.
constexpr std::uint32_t file_events =
    IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;
constexpr std::uint32_t folder_events = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;

void add_every_name(const std::string& folder, FolderChanges& changes) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    changes.names.push_back(it->path().filename().string());
  }
}

// Watches the folder if it is there now; a folder found after it was missing is all changed.
void try_watch(FolderWatch& w, FolderChanges& changes) {
  const int id = ::inotify_add_watch(w.inotify_fd, w.folder.c_str(),
                                     file_events | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
  if (id < 0) return;
  w.watch_id = id;
  struct stat st {};
  if (::stat(w.folder.c_str(), &st) == 0) {
    w.device = st.st_dev;
    w.inode = st.st_ino;
  }
  changes.folder = true;
  add_every_name(w.folder, changes);
}

// The watch is on the folder the name led to when it began; a link pointed elsewhere since
// (or a folder renamed away and another put under the name) leaves it on the old one.
bool still_the_folder(const FolderWatch& w) {
  struct stat st {};
  return ::stat(w.folder.c_str(), &st) == 0 && st.st_dev == w.device && st.st_ino == w.inode;
}

}  // namespace

bool watch_open(FolderWatch& w, const std::string& folder, std::string& error) {
  w.folder = folder.empty() ? "." : folder;
  w.inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (w.inotify_fd < 0) {
    error = "cannot watch " + w.folder + ": " + std::strerror(errno);
    return false;
  }
  FolderChanges ignored;
  try_watch(w, ignored);
  return true;
}

void watch_close(FolderWatch& w) {
  if (w.inotify_fd >= 0) ::close(w.inotify_fd);
  w.inotify_fd = -1;
  w.watch_id = -1;
}

void watch_poll(FolderWatch& w, int timeout_ms, FolderChanges& changes) {
  if (w.inotify_fd < 0) return;
  if (w.watch_id >= 0 && !still_the_folder(w)) {
    ::inotify_rm_watch(w.inotify_fd, w.watch_id);
    w.watch_id = -1;
    changes.folder = true;
  }
  if (w.watch_id < 0) {
    try_watch(w, changes);
    if (w.watch_id < 0) {
      // Nothing to wait on: the folder is looked for again at the next poll.
      if (timeout_ms > 0) ::usleep(static_cast<useconds_t>(timeout_ms) * 1000);
      return;
    }
  }
  pollfd p{w.inotify_fd, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return;
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t got = ::read(w.inotify_fd, buffer, sizeof buffer);
    if (got <= 0) return;  // EAGAIN: all read
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->mask & IN_Q_OVERFLOW) {
        // Events were lost: take everything as changed.
        changes.folder = true;
        add_every_name(w.folder, changes);
      } else if (e->wd == w.watch_id && (e->mask & folder_events)) {
        if (e->mask & IN_IGNORED) w.watch_id = -1;  // the kernel dropped the watch
        if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF) && w.watch_id >= 0) {
          ::inotify_rm_watch(w.inotify_fd, w.watch_id);
          w.watch_id = -1;
        }
        changes.folder = true;
      } else if (e->wd == w.watch_id && e->len > 0 && (e->mask & file_events)) {
        changes.names.emplace_back(e->name);
      }
    }
  }
}

void settle_note(Settle& s, std::int64_t now_ns) {
  s.pending = true;
  s.last_change_ns = now_ns;
}

bool settle_due(Settle& s, std::int64_t now_ns) {
  if (!s.pending || now_ns - s.last_change_ns < s.quiet_ns) return false;
  s.pending = false;
  return true;
}

int settle_wait_ms(const Settle& s, std::int64_t now_ns, int longest_ms) {
  if (!s.pending) return longest_ms;
  const std::int64_t left_ns = s.last_change_ns + s.quiet_ns - now_ns;
  if (left_ns <= 0) return 0;
  return static_cast<int>(std::min<std::int64_t>(longest_ms, (left_ns + 999'999) / 1'000'000));
}

}  // namespace quimbel::io
