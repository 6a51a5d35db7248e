#include "demo/path_scroller.h"

#include "platform/pc.h"

namespace quimbel {
namespace {

constexpr std::uint8_t status_vertical_retrace = 0x08;
// Attribute index 13h (horizontal pixel panning) with the palette address source bit set,
// so the write keeps the display on (and turns it on the first time).
constexpr std::uint8_t panning_index_display_on = 0x33;

std::uint16_t word_at(const PathScroller& p, int byte) {
  return static_cast<std::uint16_t>(p.path_points[byte] | p.path_points[byte + 1] << 8);
}

}  // namespace

std::uint16_t path_x(const PathScroller& p, int index) {
  return word_at(p, index * path_record_size);
}
std::uint16_t path_y(const PathScroller& p, int index) {
  return word_at(p, index * path_record_size + 2);
}

void path_step(Machine& m, PathScroller& p) {
  // The walk turns as soon as the cursor reaches record 0, but only after record 1422 has
  // been shown, so record 0 is never shown and each end record is shown twice.
  for (;;) {
    if (p.path_direction == 1) {
      if (--p.path_cursor == 0) {
        p.path_direction = 0;
        continue;
      }
    } else if (++p.path_cursor == path_record_count) {
      p.path_direction = 1;
      continue;
    }
    break;
  }
  const std::uint16_t x = path_x(p, p.path_cursor);
  const std::uint16_t y = path_y(p, p.path_cursor);
  const auto start =
      static_cast<std::uint16_t>(static_cast<std::uint16_t>(y * row_bytes) + (x >> 3));

  // The start address is latched when retrace begins, so it is written during the display
  // and takes effect for the frame after the next retrace, together with the panning that
  // is written inside that retrace.
  in8_until(m, 0x3DA, status_vertical_retrace, 0);
  out16(m, 0x3D4, static_cast<std::uint16_t>((start & 0xFF00) | 0x0C));
  out16(m, 0x3D4, static_cast<std::uint16_t>(start << 8 | 0x0D));
  in8_until(m, 0x3DA, status_vertical_retrace, status_vertical_retrace);
  out8(m, 0x3C0, panning_index_display_on);
  out8(m, 0x3C0, static_cast<std::uint8_t>(x & 7));
  sti(m);
}

}  // namespace quimbel
