// Writing the files the programs make: under a temporary name beside the target, renamed
// over it only once every byte is on disk, so an interrupted or failed run never leaves a
// half-written file under the target's name (and an older file there stays as it was).
//
// A target that exists and is not a regular file (/dev/null, /dev/stdout, a pipe) is written
// in place: there is nothing to rename, and renaming over a device would replace it.
//
// Every failure is one line, "cannot write PATH: reason", naming the target.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quimbel::io {

struct OutputFile {
  std::string path;       // the target
  std::string temporary;  // empty when written in place
  int fd = -1;
  std::string error;  // the first failure
};

// Creates the temporary file (or opens the device); false with f.error set.
bool output_open(OutputFile& f, const std::string& path);
// Appends; false (and nothing more is written) once anything has failed.
bool output_write(OutputFile& f, std::span<const std::uint8_t> bytes);
// Overwrites bytes already written, at `offset` from the start (a header completed last).
bool output_write_at(OutputFile& f, std::uint64_t offset, std::span<const std::uint8_t> bytes);
// Flushes to disk, closes and renames into place. The temporary file is removed whenever the
// result is false.
bool output_commit(OutputFile& f);
// Gives up: closes and removes the temporary file. Safe to call more than once.
void output_abandon(OutputFile& f);

// The whole file at once; false with `error` set, and nothing left behind.
bool write_file(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error);

}  // namespace quimbel::io
