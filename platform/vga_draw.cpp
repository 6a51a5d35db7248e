#include "platform/vga.h"

namespace quimbel {

// One scan line: 320 pixels from the current row address, through the attribute
// controller's palette and the DAC. Pixel rows are shown on two scan lines; the frame keeps
// the first of each pair.
void vga_draw_line(Vga& vga, int line) {
  if (line & 1) return;
  const VgaBeam& b = vga.beam;
  std::uint32_t* out = &vga.frame.pixels[static_cast<std::size_t>(line / 2) * screen_width];
  const bool on =
      vga.mode == VideoMode::planar_320x200 && vga.attr.display_on && (vga.seq.reg[1] & 0x20) == 0;
  if (!on) {
    for (int x = 0; x < screen_width; ++x) out[x] = 0;
    return;
  }
  const auto& a = vga.attr.reg;
  const bool panning_mode = (a[0x10] & 0x20) != 0;
  const unsigned pan = (b.past_split && panning_mode) ? 0 : b.latched_panning & 7;
  const unsigned plane_enable = a[0x12] & 0x0F;
  const bool p54s = (a[0x10] & 0x80) != 0;
  for (int x = 0; x < screen_width; ++x) {
    const unsigned px = static_cast<unsigned>(x) + pan;
    const auto address = static_cast<std::uint16_t>(b.row_address + px / 8);
    const std::uint32_t planes = vga.memory[address];
    const unsigned bit = 7 - (px & 7);
    const unsigned index = (((planes >> bit) & 1) | ((planes >> (8 + bit)) & 1) << 1 |
                            ((planes >> (16 + bit)) & 1) << 2 | ((planes >> (24 + bit)) & 1) << 3) &
                           plane_enable;
    unsigned colour = a[index];
    if (p54s) colour = (colour & 0x0F) | (a[0x14] & 0x03) << 4;
    colour = (colour & 0x3F) | (a[0x14] & 0x0C) << 4;
    out[x] = vga.dac_rgb[colour & vga.dac.pel_mask];
  }
}

}  // namespace quimbel
