// Shared pieces of the fuzz targets: a machine in mode 0Dh and a private folder for the
// data file under test.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/machine.h"
#include "platform/pc.h"

namespace quimbel::fuzz {

// One folder per fuzzing process, reused by every input, removed when the fuzzer ends
// normally (a run of fixed length, or time up).
struct ScratchDir {
  std::string path;
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

inline const std::string& scratch_dir() {
  static const ScratchDir dir = [] {
    auto p =
        std::filesystem::temp_directory_path() / ("quimbel-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return ScratchDir{p.string()};
  }();
  return dir.path;
}

inline void write_file(const std::string& name, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen((scratch_dir() + "/" + name).c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

// Runs `body` as a program on a fresh machine whose DOS directory is the scratch folder.
template <typename Body>
void run_on_machine(Body body) {
  auto m = std::make_unique<Machine>();
  machine_power_on(*m, scratch_dir());
  m->halt_at = from_ms(60'000);  // no input may keep the machine busy for ever
  try {
    machine_run(
        *m,
        [](Machine& mm, void* c) {
          (*static_cast<Body*>(c))(mm);
          dos_terminate(mm, 0);
        },
        &body);
  } catch (const MachineHalt&) {
    std::abort();  // only a broken program halts the machine; none of ours may
  }
}

}  // namespace quimbel::fuzz
