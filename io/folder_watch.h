// Watching one folder for changed files (Linux inotify), for the live preview and the
// rebuilding build: which names in it were written, created, renamed in or out, or removed,
// and when the writes have settled so that a whole set of files can be taken.
//
// A folder that does not exist yet, or that goes away, is looked for again at every poll;
// when it appears every name in it counts as changed. A folder named through a link is
// followed to wherever the link leads at each poll (`ln -sfn v2 current`), and a new target
// counts as a new folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quimbel::io {

struct FolderWatch {
  std::string folder;
  int inotify_fd = -1;
  int watch_id = -1;         // -1 while the folder is not being watched (missing, or gone)
  std::uint64_t device = 0;  // the folder being watched, as its links led when the watch began
  std::uint64_t inode = 0;
};

struct FolderChanges {
  std::vector<std::string> names;  // entries of the folder that changed, as named there
  bool folder = false;             // the folder appeared or went away: anything may differ
  bool any() const { return folder || !names.empty(); }
};

// Starts watching `folder`; false with a one-line error when inotify cannot be had (not when
// the folder is missing).
bool watch_open(FolderWatch& w, const std::string& folder, std::string& error);
void watch_close(FolderWatch& w);

// Waits at most `timeout_ms` (0: not at all) for changes, and adds those that came to
// `changes`. Events come a burst at a time; call again to collect the rest.
void watch_poll(FolderWatch& w, int timeout_ms, FolderChanges& changes);

// Writes come in bursts (a build writes five files one after the other; an editor may write
// a file in several steps): act once no change has come for `quiet_ns`.
struct Settle {
  std::int64_t quiet_ns = 0;
  std::int64_t last_change_ns = 0;
  bool pending = false;
};
void settle_note(Settle& s, std::int64_t now_ns);
// True once, when a change is pending and nothing has come for the quiet time.
bool settle_due(Settle& s, std::int64_t now_ns);
// How long to wait for more changes before the pending one is due: at most `longest_ms`, and
// that when nothing is pending.
int settle_wait_ms(const Settle& s, std::int64_t now_ns, int longest_ms);

}  // namespace quimbel::io
