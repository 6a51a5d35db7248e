#include "platform/vga.h"

#include <algorithm>

namespace quimbel {
namespace {

// A plane byte spread out to one pixel a nibble: bit 7 (the leftmost pixel) goes to bit 0,
// bit 6 to bit 4, and so on. Four planes shifted by 0-3 and ORed give eight colour indices.
constexpr std::array<std::uint32_t, 256> make_spread() {
  std::array<std::uint32_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    for (unsigned i = 0; i < 8; ++i) {
      if (b & (0x80u >> i)) t[b] |= 1u << (4 * i);
    }
  }
  return t;
}
constexpr std::array<std::uint32_t, 256> spread = make_spread();

constexpr int bytes_per_line = screen_width / 8 + 1;  // one more for a panned line

}  // namespace

// One scan line: 320 pixels from the current row address, through the attribute
// controller's colour plane enable, palette and colour select, and the DAC. Pixel rows are
// shown on two scan lines; the frame keeps the first of each pair.
void vga_draw_line(Vga& vga, int line) {
  if ((line & 1) || line >= 2 * screen_height) return;
  const VgaBeam& b = vga.beam;
  std::uint32_t* out = &vga.frame.pixels[static_cast<std::size_t>(line / 2) * screen_width];
  const bool on =
      vga.mode == VideoMode::planar_320x200 && vga.attr.display_on && (vga.seq.reg[1] & 0x20) == 0;
  if (!on) {
    std::fill_n(out, screen_width, 0u);
    return;
  }
  const auto& a = vga.attr.reg;
  // The attribute controller's output for each of the 16 pixel values, through the DAC.
  const unsigned plane_enable = a[0x12] & 0x0F;
  const bool p54s = (a[0x10] & 0x80) != 0;
  std::array<std::uint32_t, 16> rgb{};
  for (unsigned v = 0; v < 16; ++v) {
    unsigned colour = a[v & plane_enable] & 0x3F;
    if (p54s) colour = (colour & 0x0F) | (a[0x14] & 0x03) << 4;
    colour |= (a[0x14] & 0x0C) << 4;
    rgb[v] = vga.dac_rgb[colour & vga.dac.pel_mask];
  }
  // In pixel panning mode the lines after the line compare match are not panned.
  const bool panning_mode = (a[0x10] & 0x20) != 0;
  const unsigned pan = (b.past_split && panning_mode) ? 0 : b.latched_panning & 7;

  std::array<std::uint32_t, bytes_per_line * 8> pixels{};
  std::uint16_t address = b.row_address;
  for (int byte = 0; byte < bytes_per_line; ++byte) {
    const std::uint32_t planes = vga.memory[address++];
    const std::uint32_t index = spread[planes & 0xFF] | spread[(planes >> 8) & 0xFF] << 1 |
                                spread[(planes >> 16) & 0xFF] << 2 | spread[planes >> 24] << 3;
    std::uint32_t* p = &pixels[static_cast<std::size_t>(byte) * 8];
    for (unsigned i = 0; i < 8; ++i) p[i] = rgb[(index >> (4 * i)) & 0x0F];
  }
  std::copy_n(pixels.begin() + pan, screen_width, out);
}

}  // namespace quimbel
