// Where the data files are when --dir is not given: the working directory if it holds a
// curve file, else the data folder that comes with the program — share/quimbel beside its
// bin folder once installed, the build's data folder when run from the build tree. A pack
// given in its place is unpacked into a folder of its own.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quimbel {

// The record that quimbel-assets build writes into a data folder after the data files, last:
// once it changes, the build's whole set is in place.
inline constexpr const char* build_record_name = ".quimbel-build";

// Whether `name` is one of the five data files' names, in any case.
bool is_data_file_name(const std::string& name);

// Whether `directory` holds the curve file, under any case of its name (DOS's lookup).
bool holds_curve_file(const std::string& directory);

// The program's own data folder, found from where the executable is; when none exists,
// the installed one's path (for the message).
std::string default_data_folder();

// The most a pack's entry may hold unpacked, as the page takes them too: the largest file the
// demo reads is the sound's 216,653 bytes, so anything far past it is not one.
inline constexpr std::size_t pack_entry_limit_bytes = 1 << 20;

// A pack (quimbel-assets pack: a zip archive, DEMO.quimbel) unpacked for a run: a fresh
// folder with the default data files and, over them, the pack's, found under any folder and
// case of their names; removed again with this.
struct PackFolder {
  std::string path;
  PackFolder() = default;
  PackFolder(const PackFolder&) = delete;
  PackFolder& operator=(const PackFolder&) = delete;
  ~PackFolder();
};

// Unpacks `pack` over the files of `defaults` into `folder`; false with one line in `error`
// ("DEMO.quimbel: not a zip archive (...)"). Entries that are no data file, larger than
// pack_entry_limit_bytes or a second of a name are left out, each named in `ignored`.
bool unpack_pack(const std::string& pack, const std::string& defaults, PackFolder& folder,
                 std::vector<std::string>& ignored, std::string& error);

}  // namespace quimbel
