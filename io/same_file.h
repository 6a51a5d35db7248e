// Whether two names a program is given stand for one file: by device and inode, with every
// link followed, so that an output never replaces one of the program's own inputs, nor
// another of its outputs, under a second spelling ("./in.png", a symbolic or hard link,
// /dev/stdout for "-").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quimbel::io {

// The file a path stands for. A name not taken yet stands for that name in its folder (the
// folder by its identity), so "out" and "./out" are one file before either exists. "-" is
// standard output. None for a character device: /dev/null, or a terminal, takes any number of
// outputs.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string name;  // for a name not taken yet, its last part
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> file_identity(const std::string& path);

// True when both paths have an identity and it is the same.
bool same_file(const std::string& a, const std::string& b);

}  // namespace quimbel::io
