// The files the three programs write: complete under their names or not there at all, and a
// write that fails is one line naming the file, with a non-zero exit.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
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

// The writer's command line for the shell, with its standard output sent on by `then` (a
// redirection or a pipe); its exit status lands in the file `status`.
std::string writer_command(const Writer& w, const std::string& out, const std::string& then) {
  std::string args = w.args;
  args.replace(args.find("OUT"), 3, "'" + out + "'");
  return std::string("{ '" QUIMBEL_BINARY_DIR "/bin/") + w.program + "' " + args +
         " 2>stderr.txt; echo $? >status; } " + then;
}

struct ShellResult {
  int status = -1;  // the writer's
  std::string err;
};

ShellResult run_shell(const TempDir& dir, const std::string& command) {
  const std::string line = "cd '" + dir.str() + "' && " + command;
  EXPECT_EQ(std::system(line.c_str()), 0) << line;
  ShellResult r;
  std::ifstream status(dir.path() / "status");
  status >> r.status;
  std::ifstream err(dir.path() / "stderr.txt");
  r.err.assign(std::istreambuf_iterator<char>(err), {});
  fs::remove(dir.path() / "status");
  fs::remove(dir.path() / "stderr.txt");
  return r;
}

bool have_ffmpeg() {
  return std::system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null") == 0;
}

// Video frames in a film, as ffprobe counts them (-1: unreadable).
int film_frames(const fs::path& film) {
  const std::string command =
      "ffprobe -v error -count_frames -select_streams v -show_entries "
      "stream=nb_read_frames -of csv=p=0 '" +
      film.string() + "' 2>/dev/null";
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) return -1;
  int frames = -1;
  if (std::fscanf(p, "%d", &frames) != 1) frames = -1;
  ::pclose(p);
  return frames;
}

std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(bytes.at(at + i));
  return v;
}

// The bytes in the files `pid` holds open in `folder`, with a name there or without one.
std::uintmax_t open_bytes(pid_t pid, const fs::path& folder) {
  std::uintmax_t bytes = 0;
  std::error_code ec;
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& e : fs::directory_iterator(fds, ec)) {
    if (fs::read_symlink(e.path(), ec).string().rfind(folder.string() + "/", 0) != 0) continue;
    const auto size = fs::file_size(e.path(), ec);
    if (!ec) bytes += size;
  }
  return bytes;
}

// Waits until `pid` has written `bytes` into files in `folder`; false after 10 s.
bool wait_for_bytes(pid_t pid, const fs::path& folder, std::uintmax_t bytes) {
  for (int i = 0; i < 1000; ++i) {
    if (open_bytes(pid, folder) >= bytes) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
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

// A device is written in place: renaming a finished file over it would replace the device.
TEST(OutputFiles, ADeviceIsWrittenInPlaceNotReplaced) {
  std::string error;
  const std::vector<std::uint8_t> bytes(1000, 7);
  EXPECT_TRUE(io::write_file("/dev/null", bytes, error)) << error;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST(OutputFiles, ALinkIsFollowedItsTargetWrittenAndTheLinkKept) {
  struct Link {
    const char* what;
    std::string name;     // the link the writer is given
    std::string to;       // what it holds
    std::string written;  // the file that must hold the output, from the folder
  };
  for (const Writer& w : writers) {
    const std::string ext = w.any_name ? "" : ".mkv";
    const Link links[] = {
        {"to a file in another folder", "out" + ext, "real/old" + ext, "real/old" + ext},
        {"to no file yet", "out" + ext, "real/new" + ext, "real/new" + ext},
        {"to a link", "out" + ext, "hop" + ext, "real/old" + ext},
        // /dev/stdout is such a link: it stands for the open file, not for a name.
        {"to an open file of /proc", "out" + ext, "/proc/self/fd/1", "captured"},
    };
    for (const Link& l : links) {
      SCOPED_TRACE(std::string(w.what) + ", a link " + l.what);
      // Given a link to a file in a folder of its own (and a link to that link),
      TempDir dir;
      dir.write("in.txt", std::string("HELLO"));
      fs::create_directory(dir.path() / "real");
      dir.write("real/old" + ext, std::string("old"));
      fs::create_symlink("real/old" + ext, dir.path() / ("hop" + ext));
      fs::create_symlink(l.to, dir.path() / l.name);
      // when the writer writes through it, with its standard output in a file,
      const ShellResult r = run_shell(dir, writer_command(w, l.name, ">captured"));
      // then the link is still the link, and the file it leads to holds the output.
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(fs::is_symlink(dir.path() / l.name));
      EXPECT_EQ(fs::read_symlink(dir.path() / l.name), l.to);
      EXPECT_GT(fs::file_size(dir.path() / l.written), 3u);
      std::vector<std::string> real = {"old" + ext};
      if (l.written == "real/new" + ext) real.insert(real.begin(), "new" + ext);
      EXPECT_EQ(names_in(dir.path() / "real"), real);
    }
  }
}

TEST(OutputFiles, DashIsStandardOutputWrittenInPlace) {
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.what);
    // Given the output as written to a file,
    TempDir dir;
    dir.write("in.txt", std::string("HELLO"));
    ASSERT_EQ(run_writer(dir, w, w.name).status, 0);
    const std::string expected = contents(dir.path() / w.name);
    // when it is written to "-", with standard output a file and then a pipe,
    const ShellResult to_file = run_shell(dir, writer_command(w, "-", ">captured"));
    const ShellResult to_pipe = run_shell(dir, writer_command(w, "-", "| cat >piped"));
    // then it all went there, and no file was made.
    EXPECT_EQ(to_file.status, 0) << to_file.err;
    EXPECT_EQ(to_pipe.status, 0) << to_pipe.err;
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"captured", "in.txt", w.name, "piped"}));
    if (w.any_name) {
      EXPECT_EQ(contents(dir.path() / "captured"), expected);
      // A WAV that cannot go back has the streaming header; the rest is the same.
      if (expected.compare(0, 4, "RIFF") == 0)
        EXPECT_EQ(contents(dir.path() / "piped").substr(44), expected.substr(44));
      else
        EXPECT_EQ(contents(dir.path() / "piped"), expected);
    } else if (have_ffmpeg()) {
      EXPECT_EQ(film_frames(dir.path() / "captured"), 2);
      EXPECT_EQ(film_frames(dir.path() / "piped"), 2);
    }
  }
}

TEST(OutputFiles, AWavThatCannotGoBackStreamsToTheLastSample) {
  // Given the samples of a run as a WAV file,
  TempDir dir;
  const std::string run = "--dir " + data_dir + " --headless --frames 300 --wav ";
  ASSERT_EQ(run_command(dir.str(), "quimbel", run + "file.wav").status, 0);
  const std::string file = contents(dir.path() / "file.wav");
  ASSERT_EQ(le32(file, 40), file.size() - 44);
  const std::string samples = file.substr(44);
  ASSERT_GT(samples.size(), 400'000u);
  const std::string quimbel = QUIMBEL_BINARY_DIR "/bin/quimbel " + run;
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0666), 0);
  struct Reader {
    const char* what;
    std::string command;
    const char* raw;  // what it decoded, as 16-bit samples
  };
  const Reader readers[] = {
      {"sox from a pipe",
       "{ " + quimbel +
           "- 2>stderr.txt; echo $? >status; } | sox -t wav - -t raw sox.raw 2>/dev/null",
       "sox.raw"},
      {"ffmpeg from a pipe",
       "{ " + quimbel +
           "- 2>stderr.txt; echo $? >status; } | ffmpeg -v error -f wav -i - -f s16le ffmpeg.raw",
       "ffmpeg.raw"},
      {"a FIFO",
       "{ cat fifo >fifo.wav & } && " + quimbel + "fifo 2>stderr.txt; echo $? >status; wait",
       nullptr},
  };
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.what);
    // when it goes where it cannot be sought and is read from there,
    const ShellResult r = run_shell(dir, reader.command);
    EXPECT_EQ(r.status, 0) << r.err;
    if (!reader.raw) {
      // then the header says the sizes are unknown,
      const std::string streamed = contents(dir.path() / "fifo.wav");
      ASSERT_EQ(streamed.size(), file.size());
      EXPECT_EQ(le32(streamed, 4), 0xFFFFFFFFu);
      EXPECT_EQ(le32(streamed, 40), 0xFFFFFFFFu);
      EXPECT_EQ(streamed.substr(44), samples);
    } else {
      // and the readers take every sample to the last.
      EXPECT_EQ(contents(dir.path() / reader.raw), samples);
    }
  }
}

TEST(OutputFiles, ALongLegalNameIsWritten) {
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.what);
    // A name of 249 bytes leaves no room for a suffix within the 255 a name may have.
    const std::string name = std::string(249 - w.name.size(), 'n') + w.name;
    TempDir dir;
    dir.write("in.txt", std::string("HELLO"));
    // New, and then over the file just written.
    for (int i = 0; i < 2; ++i) {
      const CommandResult r = run_writer(dir, w, name);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_GT(fs::file_size(dir.path() / name), 3u);
      EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in.txt", name}));
    }
  }
}

// Where the file system has no unnamed files, the temporary file has a short name of its own.
TEST(OutputFiles, ANamedTemporaryFitsBesideAnyNameAndGoesOnFailure) {
  TempDir dir;
  const std::string target = dir.str() + "/" + std::string(255, 'n');
  const std::vector<std::uint8_t> bytes(1000, 7);
  for (int round = 0; round < 2; ++round) {  // new, then over an older file
    io::OutputFile f;
    ASSERT_TRUE(io::output_open(f, target, io::Temporary::named)) << f.error;
    EXPECT_FALSE(f.temporary.empty());
    EXPECT_TRUE(io::output_write(f, bytes));
    EXPECT_TRUE(io::output_commit(f)) << f.error;
    EXPECT_EQ(fs::file_size(target), bytes.size());
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{std::string(255, 'n')});
  }
  // Given up half-way, the old file stays as it was and the temporary file is gone.
  io::OutputFile f;
  ASSERT_TRUE(io::output_open(f, target, io::Temporary::named));
  EXPECT_TRUE(io::output_write(f, std::vector<std::uint8_t>(10, 1)));
  io::output_abandon(f);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{std::string(255, 'n')});
  EXPECT_EQ(fs::file_size(target), bytes.size());
}

TEST(OutputFiles, AKilledRunLeavesNothingButTheOldFile) {
  struct Output {
    const char* option;
    const char* name;
  };
  std::vector<Output> outputs = {{"--wav", "out.wav"}};
  if (have_ffmpeg()) outputs.push_back({"--video", "out.mkv"});
  for (const Output& o : outputs) {
    SCOPED_TRACE(o.option);
    // Given a long headless run writing over an older file,
    TempDir dir;
    dir.write(o.name, std::string("old"));
    const pid_t job =
        start_job(dir.str(), {QUIMBEL_BINARY_DIR "/bin/quimbel", "--dir", data_dir, "--headless",
                              "--frames", "10000000", o.option, o.name});
    // when it is killed outright once the file is well under way,
    const bool started = wait_for_bytes(job, dir.path(), 100'000);
    ::kill(job, SIGKILL);
    ::waitpid(job, nullptr, 0);
    // then the old file is as it was, and nothing else is in the folder.
    EXPECT_TRUE(started);
    EXPECT_EQ(contents(dir.path() / o.name), "old");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{o.name, "stderr.txt"}));
  }
}

TEST(OutputFiles, AStopSignalToTheJobEndsTheRunAndCompletesItsFiles) {
  if (!have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal));
    // Given a long run writing its sound and its film,
    TempDir dir;
    const pid_t job =
        start_job(dir.str(), {QUIMBEL_BINARY_DIR "/bin/quimbel", "--dir", data_dir, "--headless",
                              "--frames", "10000000", "--wav", "out.wav", "--video", "out.mkv"});
    ASSERT_TRUE(wait_for_bytes(job, dir.path(), 1'000'000));
    // when the signal goes to its process group, as the terminal sends Ctrl+C or a hang-up,
    ::kill(-job, signal);
    // then the demo ends through its own path, and both files are complete.
    EXPECT_EQ(wait_job(job, std::chrono::seconds(30)), 0) << contents(dir.path() / "stderr.txt");
    const std::string wav = contents(dir.path() / "out.wav");
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(le32(wav, 40), wav.size() - 44);
    EXPECT_GT(film_frames(dir.path() / "out.mkv"), 10);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"out.mkv", "out.wav", "stderr.txt"}));
  }
}

// Waits until the pipe or FIFO whose reading end is `fd` is full: its 64 KB, less at most the
// one page a write that must not be split can find short. False after 20 s.
bool wait_until_full(int fd) {
  for (int i = 0; i < 2000; ++i) {
    int queued = 0;
    if (::ioctl(fd, FIONREAD, &queued) == 0 && queued >= 65536 - 4096) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(OutputFiles, AStopSignalEndsARunWhoseReaderTakesNothing) {
  const struct {
    const char* what;
    bool fifo;  // else standard output, a pipe
  } readers[] = {{"a FIFO", true}, {"a pipe on standard output", false}};
  for (const auto& reader : readers) {
    for (const int signal : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(reader.what) + ", " + ::strsignal(signal));
      // Given a run writing its trace to a reader that holds it open and reads nothing,
      TempDir dir;
      int pipe_ends[2] = {-1, -1};
      int fifo_reader = -1;
      std::string target = "-";
      if (reader.fifo) {
        target = "fifo";
        ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0666), 0);
        fifo_reader = ::open((dir.path() / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fifo_reader, 0);
      } else {
        ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
      }
      const pid_t job = start_job(dir.str(),
                                  {QUIMBEL_BINARY_DIR "/bin/quimbel", "--dir", data_dir,
                                   "--headless", "--frames", "10000000", "--trace", target},
                                  "", pipe_ends[1]);
      if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);
      // once the reader's pipe is full,
      EXPECT_TRUE(wait_until_full(reader.fifo ? fifo_reader : pipe_ends[0]));
      // when the signal comes, as Ctrl+C or kill sends it,
      ::kill(-job, signal);
      // then the run ends, and says the trace could not be written.
      EXPECT_EQ(wait_job(job, std::chrono::seconds(20)), 4);
      const std::string err = contents(dir.path() / "stderr.txt");
      EXPECT_EQ(err, "quimbel: cannot write " +
                         std::string(reader.fifo ? "fifo" : "standard output") +
                         ": stopped while nothing read it\n");
      for (int fd : {fifo_reader, pipe_ends[0]})
        if (fd >= 0) ::close(fd);
    }
  }
}

// The ffmpeg child, once the job has started it.
pid_t ffmpeg_of(pid_t job) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream children("/proc/" + std::to_string(job) + "/task/" + std::to_string(job) +
                           "/children");
    pid_t child = 0;
    if (children >> child) return child;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// An ffmpeg in `folder` that holds the finishing of a film: the real one, which ends once the
// last frame and sound have come, then a mark (the file `finishing`) and `seconds` more
// before the program hears it has ended, its message pipe held open meanwhile.
void hold_ffmpeg(const fs::path& folder, int seconds) {
  std::FILE* p = ::popen("command -v ffmpeg", "r");
  char real[4096] = {};
  ASSERT_TRUE(p && std::fgets(real, sizeof real, p));
  ::pclose(p);
  std::string ffmpeg = real;
  ffmpeg.pop_back();  // the line break
  fs::create_directories(folder);
  std::ofstream(folder / "ffmpeg")
      << "#!/bin/sh\n'" << ffmpeg << "' \"$@\"\nstatus=$?\n: >finishing\nsleep " << seconds
      << "\nexit $status\n";
  fs::permissions(folder / "ffmpeg", fs::perms::owner_all);
}

bool wait_for_file(const fs::path& file) {
  for (int i = 0; i < 3000 && !fs::exists(file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(file);
}

TEST(OutputFiles, AStopSignalWhileTheFilesAreFinishedLetsThemComplete) {
  if (!have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal));
    // Given a run whose last frame is behind it, its film being finished,
    TempDir dir;
    hold_ffmpeg(dir.path() / "bin", 2);
    const pid_t job =
        start_job(dir.str(),
                  {QUIMBEL_BINARY_DIR "/bin/quimbel", "--dir", data_dir, "--headless", "--frames",
                   "140", "--wav", "out.wav", "--video", "out.mkv", "--trace", "out.jsonl"},
                  dir.str() + "/bin");
    ASSERT_TRUE(wait_for_file(dir.path() / "finishing"));
    // when the signal comes to its process group,
    ::kill(-job, signal);
    // then the finishing goes on to the end, and every file is complete.
    EXPECT_EQ(wait_job(job, std::chrono::seconds(30)), 0) << contents(dir.path() / "stderr.txt");
    EXPECT_EQ(film_frames(dir.path() / "out.mkv"), 140);
    const std::string wav = contents(dir.path() / "out.wav");
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(le32(wav, 40), wav.size() - 44);
    const std::string trace = contents(dir.path() / "out.jsonl");
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 140);
  }
}

TEST(OutputFiles, ASecondStopSignalWhileTheFilesAreFinishedEndsItAtOnce) {
  if (!have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
  const struct {
    const char* what;
    bool during_run;  // the first request ended the run; else the run ended by itself
  } cases[] = {{"the first signal ended the run", true}, {"both after the last frame", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Given a run whose film is being finished, which would take a minute more,
    TempDir dir;
    hold_ffmpeg(dir.path() / "bin", 60);
    const pid_t job =
        start_job(dir.str(),
                  {QUIMBEL_BINARY_DIR "/bin/quimbel", "--dir", data_dir, "--headless", "--frames",
                   c.during_run ? "10000000" : "140", "--video", "out.mkv"},
                  dir.str() + "/bin");
    if (c.during_run) {
      ASSERT_TRUE(wait_for_bytes(job, dir.path(), 100'000));
      ::kill(-job, SIGINT);
    }
    ASSERT_TRUE(wait_for_file(dir.path() / "finishing"));
    const pid_t ffmpeg = ffmpeg_of(job);
    if (!c.during_run) ::kill(-job, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // when another signal comes,
    ::kill(-job, SIGTERM);
    // then the program ends at once, by that signal, and takes the held ffmpeg with it;
    // nothing is left of the film.
    const int status = wait_job_status(job, std::chrono::seconds(20));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    bool ffmpeg_gone = false;
    for (int i = 0; i < 500 && !ffmpeg_gone; ++i) {
      std::ifstream stat("/proc/" + std::to_string(ffmpeg) + "/stat");
      std::string pid, name, state;
      ffmpeg_gone = !(stat >> pid >> name >> state) || state == "Z";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ffmpeg_gone);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"bin", "finishing", "stderr.txt"}));
  }
}

TEST(OutputFiles, AFilmThatFfmpegStopsTakingEndsTheRunWithItsReason) {
  if (!have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
  struct Case {
    const char* what;
    const char* reason;  // part of the one line
    bool full_disk;      // else ffmpeg is killed
  };
  const Case cases[] = {
      // ffmpeg stops reading, or ends, as it meets the full disk.
      {"a full disk", "No space left on device", true},
      {"ffmpeg killed", "ended: Killed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Given a long run whose film goes to a disk that is full, or to an ffmpeg that is killed,
    TempDir dir;
    if (c.full_disk) fs::create_symlink("/dev/full", dir.path() / "out.mkv");
    const pid_t job =
        start_job(dir.str(), {QUIMBEL_BINARY_DIR "/bin/quimbel", "--dir", data_dir, "--headless",
                              "--frames", "10000000", "--video", "out.mkv"});
    if (!c.full_disk) {
      ASSERT_TRUE(wait_for_bytes(job, dir.path(), 100'000));
      const pid_t ffmpeg = ffmpeg_of(job);
      ASSERT_GT(ffmpeg, 0);
      ::kill(ffmpeg, SIGKILL);
    }
    // then the run ends with status 4 and ffmpeg's reason in one line, and nothing is left.
    EXPECT_EQ(wait_job(job, std::chrono::seconds(60)), 4);
    const std::string err = contents(dir.path() / "stderr.txt");
    const std::size_t line = err.find("quimbel: cannot write out.mkv: ffmpeg");
    ASSERT_NE(line, std::string::npos) << err;
    EXPECT_NE(err.substr(line, err.find('\n', line) - line).find(c.reason), std::string::npos)
        << err;
    // (Besides the progress line, which a run longer than a second shows.)
    EXPECT_EQ(err.find("cannot write"), err.rfind("cannot write")) << err;
    std::vector<std::string> left = {"stderr.txt"};
    if (c.full_disk) {
      EXPECT_EQ(fs::read_symlink(dir.path() / "out.mkv"), "/dev/full");
      EXPECT_TRUE(fs::is_character_file("/dev/full"));
      left.insert(left.begin(), "out.mkv");
    }
    EXPECT_EQ(names_in(dir.path()), left);
  }
}

// ffmpeg's messages come through a pipe: a link planted where a log file might go is left alone.
TEST(OutputFiles, NoLinkPlantedBesideTheFilmIsWrittenThrough) {
  if (!have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
  TempDir dir;
  dir.write("victim", std::string("precious"));
  for (const char* name : {"out.mkv.ffmpeg-log.tmp", "out.mkv.log", "out.mkv.tmp"})
    fs::create_symlink("victim", dir.path() / name);
  const CommandResult r = run_command(
      dir.str(), "quimbel", "--dir " + data_dir + " --headless --frames 70 --video out.mkv");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(contents(dir.path() / "victim"), "precious");
  EXPECT_EQ(film_frames(dir.path() / "out.mkv"), 70);
}

// The writer's input, and an older file of `mode` where it writes; that file's path.
std::string older_output(const TempDir& dir, const Writer& w, mode_t mode) {
  dir.write("in.txt", std::string("HELLO"));
  dir.write(w.name, std::string("old"));
  const std::string old = (dir.path() / w.name).string();
  EXPECT_EQ(::chmod(old.c_str(), mode), 0);
  return old;
}

TEST(OutputFiles, AReplacedFileKeepsItsModeAndOwner) {
  const bool root = ::geteuid() == 0;
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.what);
    // Given an older file that only its owner may read, owned (where root runs the test) by
    // another user and group,
    TempDir dir;
    const std::string old = older_output(dir, w, 0600);
    if (root) {
      ASSERT_EQ(::chown(old.c_str(), 1234, 5678), 0);
    }
    // when the program replaces it,
    const CommandResult r = run_writer(dir, w, w.name);
    ASSERT_EQ(r.status, 0) << r.err;
    // then the new file is private as the old one was, and keeps its owner.
    struct stat st {};
    ASSERT_EQ(::stat(old.c_str(), &st), 0);
    EXPECT_NE(contents(old), "old");
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (root) {
      EXPECT_EQ(st.st_uid, 1234u);
      EXPECT_EQ(st.st_gid, 5678u);
    }
  }
}

TEST(OutputFiles, AReadOnlyFileIsReplacedOnlyWhenForced) {
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.what);
    // Given an older file that nobody may write (root included, by its mode),
    TempDir dir;
    const std::string old = older_output(dir, w, 0444);
    // it is refused in one line and left as it was,
    const CommandResult r = run_writer(dir, w, w.name);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("cannot write " + w.name + ": the file is read-only"), std::string::npos)
        << r.err;
    EXPECT_EQ(contents(old), "old");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in.txt", w.name}));
    // and the data tool replaces it when told to, keeping it read-only.
    if (std::string(w.program) != "quimbel-assets") continue;
    Writer forced = w;
    forced.args += " --force";
    const CommandResult f = run_writer(dir, forced, w.name);
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_NE(contents(old), "old");
    struct stat st {};
    ASSERT_EQ(::stat(old.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
  }
}

TEST(OutputFiles, LeftoversOfDeadProcessesGoAtTheNextRunInTheirFolder) {
  // A process that has ended: its id is free.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  const std::string d = std::to_string(dead), live = std::to_string(::getpid());
  TempDir dir;
  dir.write("in.txt", std::string("HELLO"));
  // Given the named temporary files a killed run left (and names that only look alike),
  const std::vector<std::string> gone = {".quimbel-" + d + "-0", ".quimbel-" + d + "-17"};
  const std::vector<std::string> kept = {
      ".quimbel-" + live + "-3",    // of a process still running
      ".quimbel-kept-" + d + "-1",  // an older file kept aside: the user's own
      ".quimbel-" + d + "-1x",      // no such name is made
      ".quimbel-build",             // the build's record
  };
  for (const std::string& name : gone) dir.write(name, std::string("partial"));
  for (const std::string& name : kept) dir.write(name, std::string("keep"));
  // when a run writes a file into the folder,
  ASSERT_EQ(run_command(dir.str(), "quimbel-assets", "text encode in.txt out.COD").status, 0);
  // the dead process's files are gone, and nothing else.
  std::vector<std::string> expected = kept;
  expected.push_back("in.txt");
  expected.push_back("out.COD");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir.path()), expected);
}

TEST(OutputFiles, AClosedStandardStreamTakesNoOutput) {
  // Given a data folder where two files answer to one name, which the player tells of on
  // standard error while its trace is open,
  TempDir dir;
  fs::create_directory(dir.path() / "data");
  for (const auto& e : fs::directory_iterator(data_dir))
    fs::copy_file(e.path(), dir.path() / "data" / e.path().filename());
  fs::copy_file(dir.path() / "data/QUIMBEL.PCM", dir.path() / "data/quimbel.pcm");
  const std::string run = "'" QUIMBEL_BINARY_DIR
                          "/bin/quimbel' --dir data --headless --frames 3 "
                          "--trace ";
  ASSERT_EQ(std::system(("cd '" + dir.str() + "' && " + run + "told.txt 2>/dev/null").c_str()), 0);
  // when standard error, standard output or both are closed, the trace is the same.
  for (const char* closed : {"2>&-", ">&-", ">&- 2>&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closed);
    ASSERT_EQ(std::system(("cd '" + dir.str() + "' && " + run + "closed.txt " + closed).c_str()),
              0);
    EXPECT_EQ(contents(dir.path() / "closed.txt"), contents(dir.path() / "told.txt"));
  }
}

}  // namespace
}  // namespace quimbel::test
