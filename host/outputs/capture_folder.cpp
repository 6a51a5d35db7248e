#include "host/outputs/capture_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quimbel {
namespace {

namespace fs = std::filesystem;

constexpr int max_captures = 9999;
// Every name a capture takes, after its stem.
constexpr const char* capture_suffixes[] = {".png", "-1600x1200.png", ".mkv",
                                            ".mp4", ".wav",           ".gif"};

// What `xdg-user-dir PICTURES` prints, if it is installed and names a folder.
std::string xdg_user_dir_pictures() {
  int out[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char program[] = "xdg-user-dir";
  char which[] = "PICTURES";
  char* argv[] = {program, which, nullptr};
  pid_t child = -1;
  const int spawned = posix_spawnp(&child, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  if (spawned == 0) {
    char chunk[512];
    for (;;) {
      const ssize_t n = ::read(out[0], chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (text.size() < 4096) text.append(chunk, static_cast<std::size_t>(n));
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text.clear();
  }
  ::close(out[0]);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

std::string default_capture_folder() {
  const char* home_env = std::getenv("HOME");
  const std::string home = home_env && home_env[0] == '/' ? home_env : "";
  // xdg-user-dir answers the home folder itself for a folder the user has not set.
  std::string pictures = xdg_user_dir_pictures();
  if (pictures.empty() || pictures[0] != '/' ||
      fs::path(pictures).lexically_normal() == fs::path(home).lexically_normal()) {
    pictures.clear();
  }
  if (pictures.empty()) {
    const char* env = std::getenv("XDG_PICTURES_DIR");
    if (env && env[0] == '/') pictures = env;
  }
  if (pictures.empty()) {
    pictures = home.empty() ? "." : (fs::path(home) / "Pictures").string();
  }
  return (fs::path(pictures) / "Quimbel").lexically_normal().string();
}

bool make_capture_folder(const std::string& folder, std::string& error) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!ec && fs::is_directory(folder, ec)) return true;
  error = "cannot make the capture folder " + folder + ": " +
          (ec ? ec.message() : std::string("a file of that name is in the way"));
  return false;
}

// The number of a capture's name ("quimbel-0042.png", "quimbel-0042-1600x1200.png"), or 0.
int capture_number(const std::string& name) {
  constexpr std::string_view prefix = "quimbel-";
  if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + 4) return 0;
  int n = 0;
  for (std::size_t i = prefix.size(); i < prefix.size() + 4; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    n = n * 10 + (name[i] - '0');
  }
  const std::string rest = name.substr(prefix.size() + 4);
  for (const char* suffix : capture_suffixes)
    if (rest == suffix) return n;
  return 0;
}

bool next_capture_stem(const std::string& folder, const std::vector<std::string>& busy,
                       std::string& stem, std::string& error) {
  // After the highest number there, so that the captures sort in the order they were taken
  // even when some of the older ones have been deleted.
  int highest = 0;
  for (const std::string& b : busy) highest = std::max(highest, capture_number(b + ".png"));
  // A folder that cannot be listed (or is not there yet) counts from 1; the names are still
  // each looked at before one is taken, and the write says what is wrong.
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    highest = std::max(highest, capture_number(it->path().filename().string()));
  for (int n = highest + 1; n <= max_captures; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "quimbel-%04d", n);
    bool taken = false;
    for (const char* suffix : capture_suffixes) {
      std::error_code look;
      // A name that cannot be looked at counts as taken: nothing is written over it.
      const fs::file_status st =
          fs::symlink_status(fs::path(folder) / (name + std::string(suffix)), look);
      if (fs::exists(st) || (look && look != std::errc::no_such_file_or_directory)) taken = true;
    }
    if (!taken) {
      stem = name;
      return true;
    }
  }
  error = "cannot write a capture in " + folder + ": quimbel-" + std::to_string(max_captures) +
          " is taken; move the captures elsewhere to number them from 1 again";
  return false;
}

}  // namespace quimbel
