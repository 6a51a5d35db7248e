/*
 * Runs the demo on an emulated PC powered on at construction, and turns how it ended into an exit
 * status, with a line on stderr when the start failed or the machine halted.
 */
#include "host/session.h"

#include <cstdio>
#include <filesystem>

namespace quimbel {

Session::Session(const std::string& directory)
    : directory_(directory.empty() ? std::string(".") : directory),
      machine_(std::make_unique<Machine>()),
      demo_(std::make_unique<Demo>()) {
  machine_power_on(*machine_, directory_);
}

int Session::run() {
  try {
    const int code = machine_run(*machine_, demo_entry, demo_.get());
    if (code == exit_start_failed) {
      const DosFailure& f = machine_->dos.last_failure;
      std::error_code ec;
      auto where = std::filesystem::absolute(directory_, ec).lexically_normal();
      // The default "." normalises to a path such as "/home/me/demo/", whose filename is empty;
      // taking the parent drops the trailing slash.
      if (where.has_parent_path() && where.filename().empty()) where = where.parent_path();
      std::fprintf(stderr, "quimbel: cannot %s %s in %s: %s\n", f.action.c_str(), f.name.c_str(),
                   (ec ? directory_ : where.string()).c_str(), f.reason.c_str());
    }
    return code;
  } catch (const MachineHalt& halt) {
    // Only a MachineHalt becomes a status here; any other exception passes on to the caller.
    std::fprintf(stderr, "quimbel: the emulated machine stopped: %s\n", halt.what());
    return exit_machine_halted;
  }
}

}  // namespace quimbel
