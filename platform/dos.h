// The DOS file services the demo uses: open (3Dh) and read (3Fh), on a host folder that
// stands for the current directory.
//
// A name is looked up as DOS would: without regard to case, in the current directory only.
// Names with a drive, a directory part or a parent reference are refused, so a program
// can never reach outside the folder it was given. Where several files answer to one name
// (they differ only in case), the one spelt exactly as asked wins, else the first in byte
// order, so the choice never depends on the folder's order; the host is told (`spellings`).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace quimbel {

// DOS error codes (returned in AX with the carry set).
enum class DosError : std::uint16_t {
  none = 0,
  file_not_found = 2,
  path_not_found = 3,
  too_many_open_files = 4,
  access_denied = 5,
  invalid_handle = 6,
  invalid_access = 12,
};

struct DosResult {
  bool carry = false;       // set on failure, as DOS reports it
  std::uint16_t value = 0;  // AX: the handle or byte count, or the error code
};

// Access modes of function 3Dh (AL bits 0-2).
inline constexpr std::uint8_t access_read_only = 0;
inline constexpr std::uint8_t access_read_write = 2;

inline constexpr int dos_max_handles = 20;
inline constexpr int dos_first_file_handle = 5;  // 0-4 are the standard devices

// The most recent failure, in words a person can read: what the host prints when a start fails.
struct DosFailure {
  std::string action;  // "open" or "read"
  std::string name;
  std::string reason;
};

// A name that more than one file answers to: which one the program got, for the host to say.
struct DosSpellings {
  std::string name;  // as the program asked
  std::string used;
  std::vector<std::string> passed_over;  // in byte order
};

struct Dos {
  Dos() = default;
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;
  ~Dos();

  std::string directory = ".";
  std::array<std::FILE*, dos_max_handles> files{};
  std::array<std::string, dos_max_handles> file_names{};
  DosFailure last_failure;
  std::vector<DosSpellings> spellings;  // in the order met, each name once
};

void dos_close_all(Dos& dos);

DosResult dos_file_open(Dos& dos, const char* name, std::uint8_t access);
// Reads up to `count` bytes into `destination`, never more than it holds.
DosResult dos_file_read(Dos& dos, std::uint16_t handle, std::uint16_t count,
                        std::span<std::uint8_t> destination);

// What a DOS name finds in a host folder.
struct DosLookup {
  std::string path;  // the host file; empty when there is none the program may open
  DosError error = DosError::none;
  std::string reason;  // why there is none: "no such file", "a directory, not a file", ...
  std::string used;    // the file's name in the folder
  std::vector<std::string> passed_over;  // other files answering to the name, in byte order
};

DosLookup dos_lookup(const std::string& directory, const char* name);

}  // namespace quimbel
