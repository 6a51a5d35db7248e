// Watching a folder for changed files, with real files, links and inotify.
#include <filesystem>
#include <string>

#include "io/folder_watch.h"
#include "test_support.h"

namespace quimbel::test {
namespace {

namespace fs = std::filesystem;

// What the watch reports when it is asked now (the kernel has queued the events by then).
io::FolderChanges poll_now(io::FolderWatch& w) {
  io::FolderChanges changes;
  io::watch_poll(w, 50, changes);
  io::watch_poll(w, 0, changes);
  return changes;
}

bool names(const io::FolderChanges& c, const std::string& name) {
  for (const std::string& n : c.names) {
    if (n == name) return true;
  }
  return false;
}

TEST(FolderWatch, AFolderNamedThroughALinkIsFollowedWhenTheLinkIsPointedElsewhere) {
  // Given a watch on a link to one folder,
  TempDir dir;
  fs::create_directory(dir.path() / "v1");
  fs::create_directory(dir.path() / "v2");
  fs::create_directory_symlink("v1", dir.path() / "current");
  io::FolderWatch w;
  std::string error;
  ASSERT_TRUE(io::watch_open(w, dir.str() + "/current", error)) << error;
  dir.write("v1/a", std::string("1"));
  EXPECT_TRUE(names(poll_now(w), "a"));
  // when the link is pointed at another folder, as `ln -sfn v2 current` does,
  fs::create_directory_symlink("v2", dir.path() / "next");
  fs::rename(dir.path() / "next", dir.path() / "current");
  // then that is a change of the whole folder,
  dir.write("v2/b", std::string("2"));
  const io::FolderChanges moved = poll_now(w);
  EXPECT_TRUE(moved.folder);
  EXPECT_TRUE(names(moved, "b"));
  // and from then on the new folder's files are the ones watched.
  dir.write("v1/c", std::string("3"));
  dir.write("v2/d", std::string("4"));
  const io::FolderChanges after = poll_now(w);
  EXPECT_FALSE(after.folder);
  EXPECT_FALSE(names(after, "c"));
  EXPECT_TRUE(names(after, "d"));
  io::watch_close(w);
}

}  // namespace
}  // namespace quimbel::test
