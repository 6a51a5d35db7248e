// The text scroller: seven 32x53 character cells below the split, drawn in planes 0-2 from
// a three-plane font, redrawn one byte further left every frame.
#pragma once

#include <array>
#include <cstdint>

#include "demo/data_files.h"
#include "platform/machine.h"

namespace quimbel {

// The font file: three planes, plane 0 first; each holds 60 glyphs (characters 32-91) of
// 53 rows of 4 bytes, most significant bit leftmost. No header.
inline constexpr int glyph_count = 60;
inline constexpr int glyph_rows = 53;
inline constexpr int glyph_row_bytes = 4;
inline constexpr int glyph_size = glyph_rows * glyph_row_bytes;   // 212
inline constexpr int font_plane_size = glyph_count * glyph_size;  // 12,720
inline constexpr int font_plane_count = 3;
inline constexpr int font_file_size = font_plane_count * font_plane_size;  // 38,160
inline constexpr std::uint8_t first_glyph_char = 32;
inline constexpr std::uint8_t last_glyph_char = 91;

// The text file: 2,000 scrambled 16-bit words; unscrambled, a string of characters 32-91
// ended by a zero byte.
inline constexpr int text_buffer_size = 4000;

inline constexpr std::array<std::uint8_t, text_buffer_size> initial_text_buffer() {
  std::array<std::uint8_t, text_buffer_size> b{};
  const char placeholder[] = "THIS IS A TEST, REPEATING A TEST";
  for (std::size_t i = 0; i + 1 < sizeof placeholder; ++i)
    b[i] = static_cast<std::uint8_t>(placeholder[i]);
  return b;
}

// The band: seven cells 7 bytes apart, drawn from video offset 5675 + scroll_phase (memory
// row 70, byte 75, with 80-byte rows), so that cell k starts at byte 7k + scroll_phase - 5
// of row 71. Each cell is a glyph row of 4 bytes and a zero byte that clears what the same
// glyph covered one step before.
inline constexpr std::uint16_t band_video_offset = 5675;
inline constexpr std::uint16_t band_cell_count = 7;
inline constexpr std::uint16_t cell_stride_bytes = 7;
inline constexpr std::uint16_t steps_per_character = 7;
// The character shown for anything outside the font: the space, glyph 0.
inline constexpr std::uint8_t blank_char = first_glyph_char;

struct TextScroller {
  std::uint16_t scroll_phase = steps_per_character;
  std::uint16_t text_pos = 0;
  std::uint16_t cell_offset = 0;
  std::array<std::uint8_t, font_file_size> font_planes{};
  std::array<std::uint8_t, text_buffer_size> text_buffer = initial_text_buffer();
};

// Turns the loaded text file back into plain text: every one of the buffer's 2,000 words,
// in place, each by itself.
void unscramble_text(TextScroller& t);

// Moves the band one byte left (and the text one character on every seventh step) and
// redraws all seven cells in planes 0-2. Expects the sequencer index at 02h (map mask), as
// split_setup and dots_step leave it; leaves the map mask at 4.
void scroller_step(Machine& m, TextScroller& t);

}  // namespace quimbel
