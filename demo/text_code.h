// The text file's scrambling: a fixed one-to-one mapping of 16-bit words, with no key.
//
// Each word (low byte first in the file) is rotated left by 3 bits and XORed with 9E37h;
// unscrambling XORs and rotates back. Shared by the demo, which unscrambles the text at
// start-up, and by the tool that prepares text files.
#pragma once

#include <cstdint>

namespace quimbel {

inline constexpr std::uint16_t text_scramble_constant = 0x9E37;
inline constexpr int text_scramble_rotation = 3;

constexpr std::uint16_t scramble_word(std::uint16_t plain) {
  const auto rotated = static_cast<std::uint16_t>(plain << text_scramble_rotation |
                                                  plain >> (16 - text_scramble_rotation));
  return static_cast<std::uint16_t>(rotated ^ text_scramble_constant);
}

constexpr std::uint16_t unscramble_word(std::uint16_t scrambled) {
  const auto rotated = static_cast<std::uint16_t>(scrambled ^ text_scramble_constant);
  return static_cast<std::uint16_t>(rotated >> text_scramble_rotation |
                                    rotated << (16 - text_scramble_rotation));
}

static_assert(unscramble_word(scramble_word(0x4154)) == 0x4154);

}  // namespace quimbel
