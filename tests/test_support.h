// Shared test helpers: a temporary folder with real files, and a machine to run the demo on.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "demo/demo.h"
#include "platform/machine.h"
#include "platform/pc.h"

namespace quimbel::test {

// A fresh folder under the system's temporary directory, removed with the object.
class TempDir {
 public:
  TempDir() {
    const auto base = std::filesystem::temp_directory_path();
    for (int i = 0;; ++i) {
      path_ =
          base / ("quimbel-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

  void write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream f(path_ / name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  }
  void write(const std::string& name, const std::string& text) const {
    write(name, std::vector<std::uint8_t>(text.begin(), text.end()));
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path path_;
};

// The whole of a file, as bytes in a string ("" when it cannot be read).
inline std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The three start-up files, empty: enough for the demo to reach its frame loop.
inline void write_empty_startup_files(const TempDir& dir) {
  dir.write("QUIMBEL.CRV", std::vector<std::uint8_t>{});
  dir.write("QUIMBEL.FNT", std::vector<std::uint8_t>{});
  dir.write("QUIMBEL.COD", std::vector<std::uint8_t>{});
}

// Runs `body` as a program on the machine, then terminates it through DOS.
inline int run_as_program(Machine& m, std::function<void(Machine&)> body) {
  return machine_run(
      m,
      [](Machine& mm, void* c) {
        (*static_cast<std::function<void(Machine&)>*>(c))(mm);
        dos_terminate(mm, 0);
      },
      &body);
}

// One of the project's executables run in `cwd` (which must be writable): its exit status
// and what it wrote on stderr.
struct CommandResult {
  int status = -1;
  std::string err;
};

inline CommandResult run_command(const std::string& cwd, const std::string& program,
                                 const std::string& args) {
  const std::string err_path = cwd + "/stderr.txt";
  const std::string command = "cd '" + cwd + "' && '" QUIMBEL_BINARY_DIR "/bin/" + program + "' " +
                              args + " >/dev/null 2>'" + err_path + "'";
  const int raw = std::system(command.c_str());
  CommandResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream f(err_path);
  std::stringstream text;
  text << f.rdbuf();
  r.err = text.str();
  std::filesystem::remove(err_path);
  return r;
}

// A program started as a shell starts a job: in a process group of its own, whose id is its
// process id, so a signal to the group is what the terminal sends on Ctrl+C. Its standard
// error goes to stderr.txt in `cwd`; `path_first` goes before the search path's folders,
// `standard_output` (when not -1) becomes its standard output, and `env` is added to its
// environment.
inline pid_t start_job(const std::string& cwd, const std::vector<std::string>& args,
                       const std::string& path_first = "", int standard_output = -1,
                       const std::vector<std::pair<std::string, std::string>>& env = {}) {
  const std::string path = path_first.empty() ? std::string(std::getenv("PATH"))
                                              : path_first + ":" + std::getenv("PATH");
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    ::setenv("PATH", path.c_str(), 1);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    if (standard_output >= 0) ::dup2(standard_output, STDOUT_FILENO);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::setpgid(child, child);  // either side may run first
  return child;
}

// How the job ended, as waitpid tells it; a job still running after `limit` is killed, and
// the result is -1.
inline int wait_job_status(pid_t job, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(job, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(-job, SIGKILL);
      ::waitpid(job, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status;
}

// The job's exit status; -1 when it was killed by a signal or ran past `limit`.
inline int wait_job(pid_t job, std::chrono::seconds limit) {
  const int status = wait_job_status(job, limit);
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A powered-on machine and the demo's memory, on the heap (both are large).
struct Rig {
  explicit Rig(const std::string& directory)
      : machine(std::make_unique<Machine>()), demo(std::make_unique<Demo>()) {
    machine_power_on(*machine, directory);
  }
  Machine& m() { return *machine; }
  int run() { return machine_run(*machine, demo_entry, demo.get()); }

  std::unique_ptr<Machine> machine;
  std::unique_ptr<Demo> demo;
};

}  // namespace quimbel::test
