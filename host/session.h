// One run of the demo on one emulated PC: the machine, the program's memory, and the
// translation of how the run ended into a message and an exit status.
#pragma once

#include <memory>
#include <string>

#include "control/demo.h"
#include "platform/machine.h"

namespace quimbel {

inline constexpr int exit_ok = 0;
inline constexpr int exit_start_failed = 1;
inline constexpr int exit_usage = 2;
inline constexpr int exit_machine_halted = 3;
inline constexpr int exit_output_failed = 4;  // an output file could not be written

class Session {
 public:
  // `directory` empty: the working directory.
  explicit Session(const std::string& directory);

  Machine& machine() { return *machine_; }
  Demo& demo() { return *demo_; }

  // Runs the demo to its end and returns the process exit status; a failed start prints one
  // line naming the file, a halted machine one line saying why.
  int run();

 private:
  std::string directory_;
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<Demo> demo_;
};

}  // namespace quimbel
