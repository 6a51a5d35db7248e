#include "demo/dots.h"

#include "demo/write_source.h"
#include "platform/pc.h"

namespace quimbel {
namespace {

constexpr std::uint8_t leftmost_pixel = 0x80;

// What a byte-wide multiply gives: two 8-bit operands, a 16-bit product.
std::uint16_t mul8(std::uint8_t a, std::uint8_t b) {
  return static_cast<std::uint16_t>(a * b);
}

void select_plane3_writes(Machine& m) {
  out8(m, 0x3C4, 0x02);
  out8(m, 0x3C5, 0x08);
}

}  // namespace

void dot_init(Machine& m, Dots& dots, int n) {
  if (n < 1 || n > dot_count) return;
  select_plane3_writes(m);
  const DotSeed& seed = dots.dot_seeds[n - 1];
  DotRecord& dot = dots.dot_table[n - 1];
  dot.speed = seed.speed;
  dot.row_offset = mul8(static_cast<std::uint8_t>(4 * seed.y), row_bytes);
  dot.column = seed.x >> 4;
  const auto pixel = static_cast<std::uint8_t>(leftmost_pixel >> ((seed.x >> 1) & 7));
  vram_source(m, dot_source(n - 1));
  vram_write(m, static_cast<std::uint16_t>(dot.row_offset + dot.column), pixel);
}

void dots_step(Machine& m, Dots& dots) {
  select_plane3_writes(m);
  out16(m, 0x3CE, 0x0304);  // read map select: reads come from plane 3
  for (DotRecord& dot : dots.dot_table) {
    vram_source(m, dot_source(static_cast<int>(&dot - dots.dot_table.data())));
    for (std::uint16_t i = 0; i < dot.speed; ++i) {
      const auto at = static_cast<std::uint16_t>(dot.row_offset + dot.column);
      const std::uint8_t byte = vram_read(m, at);
      vram_write(m, at, static_cast<std::uint8_t>(byte >> 1));
      if (byte & 1) {
        if (++dot.column == row_columns) dot.column = 0;
        vram_write(m, static_cast<std::uint16_t>(dot.row_offset + dot.column), leftmost_pixel);
      }
    }
  }
}

}  // namespace quimbel
