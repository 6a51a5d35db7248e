#include "platform/vga.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quimbel {
namespace {

// A byte of plane p spread out to one pixel a nibble, at bit p of it: bit 7 (the leftmost
// pixel) goes to bit p, bit 6 to bit 4 + p, and so on. The four planes' ORed give eight
// colour indices.
constexpr std::array<std::array<std::uint32_t, 256>, 4> make_spread() {
  std::array<std::array<std::uint32_t, 256>, 4> t{};
  for (unsigned p = 0; p < 4; ++p) {
    for (unsigned b = 0; b < 256; ++b) {
      for (unsigned i = 0; i < 8; ++i) {
        if (b & (0x80u >> i)) t[p][b] |= 1u << (4 * i + p);
      }
    }
  }
  return t;
}
constexpr std::array<std::array<std::uint32_t, 256>, 4> spread = make_spread();

}  // namespace

std::array<std::uint32_t, 16> vga_pixel_colours(const Vga& vga) {
  const auto& a = vga.attr.reg;
  const unsigned plane_enable = a[0x12] & 0x0F;
  const bool p54s = (a[0x10] & 0x80) != 0;
  std::array<std::uint32_t, 16> rgb{};
  for (unsigned v = 0; v < 16; ++v) {
    unsigned colour = a[v & plane_enable] & 0x3F;
    if (p54s) colour = (colour & 0x0F) | (a[0x14] & 0x03) << 4;
    colour |= (a[0x14] & 0x0C) << 4;
    rgb[v] = vga.dac_rgb[colour & vga.dac.pel_mask];
  }
  return rgb;
}

// One scan line: 320 pixels from the current row address, through the attribute
// controller's colour plane enable, palette and colour select, and the DAC. Pixel rows are
// shown on two scan lines; the frame keeps the first of each pair.
void vga_draw_line(Vga& vga, int line) {
  if ((line & 1) || line >= 2 * screen_height) return;
  const VgaBeam& b = vga.beam;
  std::uint32_t* out =
      &vga_frame_buffer(vga).pixels[static_cast<std::size_t>(line / 2) * screen_width];
  if (!vga_display_on(vga)) {
    std::fill_n(out, screen_width, 0u);
    return;
  }
  const auto& a = vga.attr.reg;
  // Two pixels at a time: for each pair of values (the left one in the low nibble) their two
  // colours as one 64-bit word, which on the little-endian hosts we build for is stored as
  // the left pixel then the right one. Built again only when a colour has changed.
  static_assert(std::endian::native == std::endian::little);
  if (vga.colours_changed) {
    vga.colours_changed = false;
    const std::array<std::uint32_t, 16> rgb = vga_pixel_colours(vga);
    if (rgb != vga.line_rgb) {
      vga.line_rgb = rgb;
      for (unsigned pair = 0; pair < 256; ++pair)
        vga.pair_rgb[pair] = rgb[pair & 0x0F] | static_cast<std::uint64_t>(rgb[pair >> 4]) << 32;
    }
  }
  // In pixel panning mode the lines after the line compare match are not panned.
  const bool panning_mode = (a[0x10] & 0x20) != 0;
  const unsigned pan = (b.past_split && panning_mode) ? 0 : b.latched_panning & 7;

  // Raw pointers keep the per-pixel work to a few instructions in unoptimised builds too.
  const std::uint8_t* memory0 = vga.planes[0].data();
  const std::uint8_t* memory1 = vga.planes[1].data();
  const std::uint8_t* memory2 = vga.planes[2].data();
  const std::uint8_t* memory3 = vga.planes[3].data();
  const std::uint32_t* colours = vga.line_rgb.data();
  const std::uint64_t* pairs = vga.pair_rgb.data();
  const std::uint32_t* spread0 = spread[0].data();
  const std::uint32_t* spread1 = spread[1].data();
  const std::uint32_t* spread2 = spread[2].data();
  const std::uint32_t* spread3 = spread[3].data();
  std::uint16_t address = b.row_address;
  // A row whose bytes are zero in every plane (the split area's rows without dots or text)
  // shows pixel value 0 throughout: one colour, without a look-up a pixel. The row's 41
  // bytes, eight at a time where the window does not wrap inside them.
  constexpr int row_span = screen_width / 8 + 1;
  std::uint64_t any_set = 0;
  for (const std::uint8_t* memory : {memory0, memory1, memory2, memory3}) {
    if (address + row_span <= 0x10000) {
      for (int byte = 0; byte + 8 <= row_span; byte += 8) {
        std::uint64_t eight = 0;
        std::memcpy(&eight, memory + address + byte, 8);
        any_set |= eight;
      }
      any_set |= memory[address + row_span - 1];
    } else {
      for (int byte = 0; byte < row_span; ++byte)
        any_set |= memory[static_cast<std::uint16_t>(address + byte)];
    }
  }
  if (any_set == 0) {
    std::fill_n(out, screen_width, colours[0]);
    return;
  }
  auto indices = [&] {
    const std::uint16_t a = address++;
    return spread0[memory0[a]] | spread1[memory1[a]] | spread2[memory2[a]] | spread3[memory3[a]];
  };
  // The first byte loses `pan` pixels on the left, the 41st byte shows only `pan`.
  std::uint32_t index = indices() >> (4 * pan);
  std::uint32_t* p = out;
  for (unsigned i = pan; i < 8; ++i, index >>= 4) *p++ = colours[index & 0x0F];
  for (int byte = 1; byte < screen_width / 8; ++byte, p += 8) {
    index = indices();
    std::memcpy(p, &pairs[index & 0xFF], 8);
    std::memcpy(p + 2, &pairs[(index >> 8) & 0xFF], 8);
    std::memcpy(p + 4, &pairs[(index >> 16) & 0xFF], 8);
    std::memcpy(p + 6, &pairs[index >> 24], 8);
  }
  index = indices();
  for (unsigned i = 0; i < pan; ++i, index >>= 4) *p++ = colours[index & 0x0F];
}

}  // namespace quimbel
