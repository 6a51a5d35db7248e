// File handling shared by the asset commands: reads that never take more of an input than its
// kind can use, and writes that go to a temporary name first, so a failed run never leaves a
// half-written data file behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "io/output_file.h"

namespace quimbel::assets {

// Bad input: the message names the file and says what is wrong. The tool exits with 1.
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Things worth telling that do not stop the command.
using Warnings = std::vector<std::string>;
// A warning that starts with this is one case of the summary warning before it: told only
// with --verbose.
inline constexpr std::string_view warning_detail = "  ";
inline bool is_warning_detail(const std::string& warning) {
  return warning.rfind(warning_detail, 0) == 0;
}
// "PREFIXwarning: ..." a line, the details under their summary only when `verbose`.
void tell_warnings(std::FILE* out, const Warnings& warnings, bool verbose, const char* prefix);

// A converter's progress lines on stderr ("sound: gain +0.0 dB"): what it read, what it is
// doing. A command run by hand tells them; the build, which tells one line a file of its own,
// runs its converters quiet. Warnings are told either way.
struct Progress {
  bool quiet = false;
  void operator()(const char* format, ...) const __attribute__((format(printf, 2, 3)));
};

// The most a source of each kind may hold. A source is read whole, so without a bound an
// endless input (/dev/zero, a pipe that never closes) would take all memory.
struct InputLimit {
  std::size_t bytes;
  const char* kind;  // "a text": the message says "the most a text may be"
};
inline constexpr std::size_t mebibyte = 1 << 20;
// Texts and curve lists: the data files hold 3,999 characters and 1,423 lines.
inline constexpr InputLimit text_source{1 * mebibyte, "a text"};
inline constexpr InputLimit curve_source{1 * mebibyte, "a curve list"};
// Pictures and fonts: far past any real one (the largest fonts, collections of Chinese,
// Japanese and Korean faces, take some 30 MB).
inline constexpr InputLimit picture_source{256 * mebibyte, "a picture"};
inline constexpr InputLimit font_source{64 * mebibyte, "a font"};
// A recording that libsndfile cannot stream (M4A, WebM: compressed) is read whole: hours of
// it fit. One that it streams is read only as far as the part heard, but is held to the same
// bound, by every command that takes one.
inline constexpr InputLimit sound_source{256 * mebibyte, "a recording"};

// The whole of `path`; a file that holds more than `limit` is refused with "PATH: more than
// 1 MB, the most a text may be". No more than limit + 1 bytes are ever read, and a regular
// file's size is checked before any; a stream is held in pieces until it has ended, so an
// endless one costs the limit and no more.
std::vector<std::uint8_t> read_file(const std::string& path, InputLimit limit);
std::string read_text_file(const std::string& path, InputLimit limit);
// The same bound without reading: a regular file past `limit` is refused by its size.
void check_size(const std::string& path, InputLimit limit);
// The whole of `path` in pieces of at most 1 MB, handed to `piece` in order, with the same
// bound and message as read_file; memory stays at one piece whatever the file's size.
void read_pieces(const std::string& path, InputLimit limit,
                 const std::function<void(std::span<const std::uint8_t>)>& piece);

// A data file as the demo reads it: its first `demo_reads` bytes, and one more when it holds
// more (bytes the demo never reads, worth a warning). Nothing past that is read.
std::vector<std::uint8_t> read_data_file(const std::string& path, std::size_t demo_reads);

// Whether a command may replace a read-only file: only when given --force.
using io::ReadOnly;

// Writes next to `path` under a temporary name and renames it into place when complete
// (io/output_file.h); throws InputError with "cannot write PATH: reason" (for a read-only
// file, "...: the file is read-only; --force replaces it").
void write_file(const std::string& path, std::span<const std::uint8_t> bytes,
                ReadOnly read_only = ReadOnly::refused);
void write_text_file(const std::string& path, const std::string& text,
                     ReadOnly read_only = ReadOnly::refused);

// Several files written as one: every file is complete on disk under a temporary name
// before any is put in place, and should putting one in place fail, those already placed
// are taken back (an older file under the name is kept aside until all are placed), so a
// failure leaves the folders as they were. Throws InputError naming the file that failed.
struct FileToWrite {
  std::string path;
  std::span<const std::uint8_t> bytes;
};
void write_files(std::span<const FileToWrite> files, ReadOnly read_only = ReadOnly::refused);

// A 16-bit little-endian word, as every data file stores them.
inline std::uint16_t word_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}
inline void put_word(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

// "1,234": sizes in messages read like the documentation.
std::string grouped(long long value);

}  // namespace quimbel::assets
