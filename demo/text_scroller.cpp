#include "demo/text_scroller.h"

#include "demo/screen.h"
#include "demo/text_code.h"
#include "demo/write_source.h"
#include "platform/pc.h"

namespace quimbel {
namespace {

constexpr std::uint16_t last_cell_offset = (band_cell_count - 1) * cell_stride_bytes;  // 42

// The byte at `position`; the end of the buffer ends a text that has no zero byte.
std::uint8_t text_char(const TextScroller& t, std::uint16_t position) {
  return position < text_buffer_size ? t.text_buffer[position] : 0;
}

// Where the glyph of `c` starts within each plane of the font: the 8-bit difference times
// the glyph size, an 8 by 8 bit product. A character the font does not cover shows as the
// space, so no glyph is ever read from outside its plane.
std::uint16_t glyph_start(std::uint8_t c) {
  auto glyph = static_cast<std::uint8_t>(c - first_glyph_char);
  if (glyph >= glyph_count) glyph = 0;
  return static_cast<std::uint16_t>(glyph * static_cast<std::uint8_t>(glyph_size));
}

}  // namespace

void unscramble_text(TextScroller& t) {
  for (int i = 0; i < text_buffer_size; i += 2) {
    const auto word =
        unscramble_word(static_cast<std::uint16_t>(t.text_buffer[i] | t.text_buffer[i + 1] << 8));
    t.text_buffer[i] = static_cast<std::uint8_t>(word);
    t.text_buffer[i + 1] = static_cast<std::uint8_t>(word >> 8);
  }
}

void scroller_step(Machine& m, TextScroller& t) {
  if (--t.scroll_phase == 0) {
    t.scroll_phase = steps_per_character;
    ++t.text_pos;
  }
  // An empty text (a zero byte first) has no character to start over from: the band stays
  // blank instead of fetching that zero for ever.
  const bool empty_text = t.text_buffer[0] == 0;
  if (empty_text) t.text_pos = 0;

  std::uint16_t read_pos = t.text_pos;
  for (;;) {
    std::uint8_t c = blank_char;
    if (!empty_text) {
      c = text_char(t, read_pos);
      if (c == 0) {
        // The end of the text: this same cell shows the first character.
        t.text_pos = 0;
        read_pos = 0;
        c = text_char(t, read_pos);
      }
    }
    const std::uint16_t start = glyph_start(c);
    const auto cell =
        static_cast<std::uint16_t>(band_video_offset + t.scroll_phase + t.cell_offset);

    for (int plane = 0; plane < font_plane_count; ++plane) {
      // The sequencer index still selects the map mask, so the data port alone suffices.
      out8(m, 0x3C5, static_cast<std::uint8_t>(1 << plane));
      vram_source(m, font_cell_source(read_pos, c),
                  static_cast<std::uint16_t>(plane * font_plane_size + start));
      // Each glyph row's 4 bytes, then a zero byte after them.
      vram_copy_rows(m, cell, row_bytes, &t.font_planes[plane * font_plane_size + start],
                     glyph_row_bytes, 1, glyph_rows);
    }

    t.cell_offset = static_cast<std::uint16_t>(t.cell_offset + cell_stride_bytes);
    if (t.cell_offset > last_cell_offset) {
      t.cell_offset = 0;
      return;
    }
    ++read_pos;
  }
}

}  // namespace quimbel
