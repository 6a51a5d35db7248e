// File handling shared by the asset commands: whole-file reads, and writes that go to a
// temporary name first, so a failed run never leaves a half-written data file behind.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quimbel::assets {

// Bad input: the message names the file and says what is wrong. The tool exits with 1.
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Things worth telling that do not stop the command.
using Warnings = std::vector<std::string>;

std::vector<std::uint8_t> read_file(const std::string& path);
std::string read_text_file(const std::string& path);

// Writes next to `path` under a temporary name and renames it into place when complete
// (io/output_file.h); throws InputError with "cannot write PATH: reason".
void write_file(const std::string& path, std::span<const std::uint8_t> bytes);
void write_text_file(const std::string& path, const std::string& text);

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
