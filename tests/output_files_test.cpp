// The files the three programs write: complete under their names or not there at all, and a
// write that fails is one line naming the file, with a non-zero exit.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "io/output_file.h"
#include "test_support.h"

namespace quimbel::test {
namespace {

namespace fs = std::filesystem;

const std::string data_dir = QUIMBEL_BINARY_DIR "/data";

// One program's way of writing a file; OUT stands for the file's path, `name` is what the
// file is called when written into the folder.
struct Writer {
  const char* what;
  const char* program;
  std::string args;
  std::string name = "out";
  bool any_name = true;  // false: the name must end as `name` does, so no device will do
};

const Writer writers[] = {
    {"frame shot", "quimbel", "--dir " + data_dir + " --headless --frames 1 --shot 1:OUT"},
    {"speaker sound", "quimbel", "--dir " + data_dir + " --headless --frames 1 --wav OUT"},
    {"film", "quimbel", "--dir " + data_dir + " --headless --frames 2 --video OUT", "out.mkv",
     false},
    {"data file", "quimbel-assets", "text encode in.txt OUT"},
    {"picture sheet", "quimbel-assets", "picture decode " + data_dir + "/QUIMBEL.PCM OUT"},
    {"decoded sound", "quimbel-assets", "sound decode " + data_dir + "/quimbel.snd OUT"},
    {"curve source", "quimbel-content", "curve OUT"},
    {"picture source", "quimbel-content", "picture OUT"},
};

CommandResult run_writer(const TempDir& dir, const Writer& w, const std::string& out) {
  std::string args = w.args;
  args.replace(args.find("OUT"), 3, "'" + out + "'");
  return run_command(dir.str(), w.program, args);
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

bool creating_is_denied(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd >= 0) {
    ::close(fd);
    ::unlink(path);
    return false;
  }
  return errno == EACCES;
}

TEST(OutputFiles, EachWriterLeavesOnlyTheFinishedFile) {
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.what);
    // Given a folder with the input and an older file under the output's name,
    TempDir dir;
    dir.write("in.txt", std::string("HELLO"));
    dir.write(w.name, std::string("old"));
    // when the program writes the output,
    const CommandResult r = run_writer(dir, w, w.name);
    // then it succeeds, the new file replaced the old one, and no temporary file is left.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(fs::file_size(dir.path() / w.name), 3u);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in.txt", w.name}));
  }
}

TEST(OutputFiles, AFailedWriteIsOneLineNamingTheFileAndANonZeroExit) {
  for (const Writer& w : writers) {
    struct Target {
      std::string path;  // relative to the folder
      const char* reason;
    };
    std::vector<Target> targets = {
        {"missing/" + w.name, "No such file or directory"},
        {"folder/" + w.name, "Is a directory"},  // a folder under the file's name
    };
    // The disk fills while the file is written.
    if (w.any_name) targets.push_back({"/dev/full", "No space left on device"});
    // Permissions do not stop the superuser; sysfs, which allows no new files, does.
    if (::geteuid() != 0)
      targets.push_back({"locked/" + w.name, "Permission denied"});
    else if (creating_is_denied("/sys/quimbel-probe"))
      targets.push_back({"/sys/" + w.name, "Permission denied"});
    for (const Target& t : targets) {
      SCOPED_TRACE(std::string(w.what) + " to " + t.path);
      TempDir dir;
      dir.write("in.txt", std::string("HELLO"));
      fs::create_directories(dir.path() / "folder" / w.name);
      fs::create_directory(dir.path() / "locked");
      fs::permissions(dir.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
      const CommandResult r = run_writer(dir, w, t.path);
      EXPECT_NE(r.status, 0);
      EXPECT_NE(r.err.find("cannot write " + t.path + ": " + t.reason), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"folder", "in.txt", "locked"}));
      EXPECT_EQ(names_in(dir.path() / "folder"), std::vector<std::string>{w.name});
      EXPECT_TRUE(fs::is_empty(dir.path() / "folder" / w.name));
      fs::permissions(dir.path() / "locked", fs::perms::owner_all);
    }
  }
}

TEST(OutputFiles, AnInterruptedRunLeavesTheOldFileUnderTheName) {
  // Given a long headless run writing its sound over an older file,
  TempDir dir;
  dir.write("out.wav", std::string("old"));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl(QUIMBEL_BINARY_DIR "/bin/quimbel", "quimbel", "--dir", data_dir.c_str(), "--headless",
            "--frames", "10000000", "--wav", (dir.str() + "/out.wav").c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // when it is killed once the sound is under way,
  bool started = false;
  for (int i = 0; i < 500 && !started; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const std::string& name : names_in(dir.path()))
      started = started || (name != "out.wav" && fs::file_size(dir.path() / name) > 100'000);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // then the old file is still there as it was; only the temporary file holds the part.
  EXPECT_TRUE(started);
  std::ifstream kept(dir.path() / "out.wav");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old");
}

// A device is written in place: renaming a finished file over it would replace the device.
TEST(OutputFiles, ADeviceIsWrittenInPlaceNotReplaced) {
  std::string error;
  const std::vector<std::uint8_t> bytes(1000, 7);
  EXPECT_TRUE(io::write_file("/dev/null", bytes, error)) << error;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

}  // namespace
}  // namespace quimbel::test
