// Writing the files the programs make, so that an interrupted or failed run never leaves a
// half-written file under the target's name (an older file there stays as it was) and never
// litters the folder.
//
// - A regular file (or a name not taken yet) is written to a temporary file in the target's
//   folder, put in place only once every byte is on disk. On Linux the temporary file has no
//   name at all (O_TMPFILE), so nothing is left even when the process is killed; where the
//   file system cannot do that, it is a short hidden name that fits beside any legal target
//   name, removed on every failure.
// - A file that is replaced keeps its permissions and, when root replaces it, its owner and
//   group. A read-only one (no write permission for the writer, or for anyone) is not
//   replaced unless the caller says so, as cp and mv would not without being told.
// - A symbolic link is followed: its target is written and the link stays.
// - "-" is standard output. It, and a target that exists and is not a regular file (a pipe,
//   a FIFO, a terminal, a device such as /dev/null), is written in place: there is nothing
//   to rename, and renaming over it would replace it. Such a target may not be seekable
//   (output_seekable), so a format that completes a header last must know beforehand.
//
// Every failure is one line, "cannot write PATH: reason", naming the file as the user did
// ("standard output" for "-").
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quimbel::io {

struct OutputFile {
  std::string path;    // as named: what the error messages say
  std::string target;  // where the finished file goes: `path` with its links followed
  int fd = -1;
  bool in_place = false;   // written straight into the target
  bool seekable = false;   // output_write_at can go back
  bool completed = false;  // on disk; only the placing is left
  std::uint64_t base = 0;  // where the file starts in `fd` (standard output may be mid-file)
  std::string temporary;   // a named temporary file; empty for an unnamed one or in place
  std::string error;       // the first failure
  bool read_only = false;  // the failure was a read-only target, not replaced
};

// Standard output's name on the command line.
inline constexpr const char* standard_output_name = "-";

// The name a message gives the file: "standard output" for "-", else `path`.
std::string output_display_name(const std::string& path);

// How the temporary file is made: unnamed where the file system can, else the short hidden
// name; `named` takes the second way on any file system.
enum class Temporary : std::uint8_t { unnamed_where_possible, named };

// Whether a read-only target is replaced, or refused with "cannot write PATH: the file is
// read-only".
enum class ReadOnly : std::uint8_t { refused, replaced };

// Opens the temporary file (or the target, in place); false with f.error set.
bool output_open(OutputFile& f, const std::string& path,
                 Temporary temporary = Temporary::unnamed_where_possible,
                 ReadOnly read_only = ReadOnly::refused);
// Appends; false (and nothing more is written) once anything has failed.
bool output_write(OutputFile& f, std::span<const std::uint8_t> bytes);
// Overwrites bytes already written, at `offset` from the file's start (a header completed
// last). Fails on a target that is not seekable.
bool output_write_at(OutputFile& f, std::uint64_t offset, std::span<const std::uint8_t> bytes);
// Puts every byte on disk, short of putting the file in place: a program that writes several
// files completes them all before it commits any.
bool output_complete(OutputFile& f);
// Completes (if not done yet), closes and puts the file in place. The temporary file is gone
// whenever the result is false.
bool output_commit(OutputFile& f);
// Gives up: closes and removes the temporary file. Safe to call more than once.
void output_abandon(OutputFile& f);

// A pipe or FIFO written in place waits for its reader whenever it is full. A stop asked for
// (a signal, Esc) ends such a wait once the reader has taken nothing for
// `output_stop_grace_ms` after it, and a stop asked again ends it at once: the write fails
// ("stopped while nothing read it") and the run can end. Any thread; safe in a signal
// handler. The process's, as its signals are.
void output_stop();
inline constexpr int output_stop_grace_ms = 1000;

// The whole file at once; false with `error` set, and nothing left behind.
bool write_file(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error,
                ReadOnly read_only = ReadOnly::refused);

}  // namespace quimbel::io
