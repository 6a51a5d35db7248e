// What the demo's drawing routines say they are writing into display memory (vram_source,
// pc.h), in the words a host that keeps track of each byte's writer reads back (vram_tags.h):
// which token of the picture file, which cell of the text scroller, which dot.
#pragma once

#include <cstdint>

namespace quimbel {

enum class WriteSourceKind : std::uint8_t { none = 0, picture = 1, font = 2, dot = 3 };

inline constexpr WriteSourceKind write_source_kind(std::uint32_t source) {
  return static_cast<WriteSourceKind>(source >> 28);
}

// A picture token: the offset in the file of its first byte, and whether it is a run (a, a, n)
// or a literal pair (a, b).
inline constexpr std::uint32_t picture_token_source(std::uint16_t file_offset, bool run) {
  return 1u << 28 | static_cast<std::uint32_t>(run) << 16 | file_offset;
}
inline constexpr std::uint16_t picture_token_offset(std::uint32_t source) {
  return static_cast<std::uint16_t>(source);
}
inline constexpr bool picture_token_is_run(std::uint32_t source) {
  return (source >> 16 & 1) != 0;
}

// A text scroller cell in one plane: the text position and the character read there; its
// detail is the font file offset of the glyph's first byte in that plane. The cell's writes
// are its glyph rows, each glyph_row_bytes from the font and one zero byte.
inline constexpr std::uint32_t font_cell_source(std::uint16_t text_position,
                                                std::uint8_t character) {
  return 2u << 28 | static_cast<std::uint32_t>(text_position) << 8 | character;
}
inline constexpr std::uint16_t font_cell_position(std::uint32_t source) {
  return static_cast<std::uint16_t>(source >> 8 & 0xFFFF);
}
inline constexpr std::uint8_t font_cell_character(std::uint32_t source) {
  return static_cast<std::uint8_t>(source);
}

// A dot's step or its placing: its index in the dot table, 0-27.
inline constexpr std::uint32_t dot_source(int dot) {
  return 3u << 28 | static_cast<std::uint32_t>(dot);
}
inline constexpr int dot_of(std::uint32_t source) {
  return static_cast<int>(source & 0xFF);
}

}  // namespace quimbel
