#include "demo/screen.h"

#include "platform/pc.h"

namespace quimbel {

void screen_setup(Machine& m) {
  bios_set_mode(m, 0x0D);
  for (std::uint8_t i = 1; i <= 7; ++i) {
    const auto level = static_cast<std::uint8_t>(cyan_first_level + cyan_level_step * (i - 1));
    bios_set_dac_register(m, i, 0, level, level);
  }
  for (std::uint8_t i = 8; i <= 15; ++i) bios_set_palette_register(m, i, plane3_colour_register);
}

void split_setup(Machine& m) {
  // Overflow: registers 00h-07h are write-protected after the mode set, all but bit 4, so
  // this clears line compare bit 8 and leaves the vertical timing bits alone.
  out16(m, 0x3D4, 0x0107);
  // Maximum scan line: clear line compare bit 9, keep double scanning.
  out8(m, 0x3D4, 0x09);
  const std::uint8_t max_scan = in8(m, 0x3D5);
  out8(m, 0x3D5, max_scan & ~0x40);
  out16(m, 0x3D4, static_cast<std::uint16_t>(split_line_compare << 8 | 0x18));
  // The CRTC's offset register counts the row pitch in words.
  out16(m, 0x3D4, static_cast<std::uint16_t>((row_bytes / 2) << 8 | 0x13));
  out8(m, 0x3C4, 0x02);
  out8(m, 0x3C5, 0x03);
  // The flip-flop reset makes the next 3C0h write an index; index 10h with bit 5 clear
  // blanks the display until the first path step writes an index with bit 5 set.
  in8(m, 0x3DA);
  out8(m, 0x3C0, 0x10);
  out8(m, 0x3C0, attribute_mode);
}

}  // namespace quimbel
