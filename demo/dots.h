// The drifting dots: 28 single pixels in plane 3 below the split, each moving right along
// its memory row at 1 to 5 pixels a frame and coming back at the left edge.
//
// The table keeps only the byte that holds a dot; which bit of it is the dot lives in
// display memory alone. A dot moves one pixel when its whole plane-3 byte is shifted right
// in place; when the bit drops out at the right, the dot's column advances and the leftmost
// pixel of the next byte is stored. The steps look only at bits, never at whose bits they
// are, so dots that share a byte carry each other's bits along or wipe them out.
#pragma once

#include <array>
#include <cstdint>

#include "demo/screen.h"
#include "platform/machine.h"

namespace quimbel {

inline constexpr std::uint8_t seed_size = 6;  // bytes of a dot_seeds record
inline constexpr std::uint8_t dot_size = 8;   // bytes of a dot_table record
inline constexpr int seed_count = 35;
inline constexpr int dot_count = 28;
inline constexpr std::uint16_t row_columns = 40;  // bytes of a row that the split area shows

struct DotSeed {
  std::uint16_t x = 0;      // twice the starting pixel, 0-639 (bit 0 is dropped)
  std::uint16_t y = 0;      // memory row / 4: the row is (4 * y) mod 256
  std::uint16_t speed = 0;  // pixels a frame
};

struct DotRecord {
  std::uint16_t column = 0;      // the byte of the row, 0-39, that holds the dot's pixel
  std::uint16_t row_offset = 0;  // video offset of the row's first byte
  std::uint16_t speed = 0;
  std::uint16_t unused = 0;
};

static_assert(sizeof(DotSeed) == seed_size && sizeof(DotRecord) == dot_size);

// Seed n (index n - 1) places dot n; the last seven are never read.
inline constexpr std::array<DotSeed, seed_count> built_in_dot_seeds = {{
    {0, 1, 1},    {71, 10, 1},  {32, 15, 1},  {301, 20, 1}, {61, 27, 1},  {638, 5, 1},
    {274, 6, 2},  {37, 7, 3},   {179, 8, 4},  {43, 9, 5},   {598, 10, 1}, {324, 11, 2},
    {87, 12, 3},  {453, 13, 2}, {123, 14, 2}, {321, 15, 1}, {12, 16, 2},  {347, 17, 3},
    {434, 18, 1}, {146, 19, 3}, {384, 20, 1}, {36, 21, 2},  {583, 22, 3}, {26, 23, 4},
    {373, 24, 5}, {130, 25, 1}, {75, 26, 2},  {438, 27, 3}, {373, 28, 4}, {622, 29, 5},
    {352, 30, 1}, {80, 31, 2},  {434, 32, 3}, {258, 33, 4}, {315, 34, 5},
}};

struct Dots {
  std::array<DotSeed, seed_count> dot_seeds = built_in_dot_seeds;
  std::array<DotRecord, dot_count> dot_table{};
};

// Places dot n (1-28) from its seed with a plain store into plane 3, which clears the rest
// of that byte; leaves the sequencer index at 02h and the map mask at 08h. Any other n is
// ignored.
void dot_init(Machine& m, Dots& dots, int n);

// Moves every dot by its speed; leaves the sequencer index at 02h, the map mask at 08h and
// the read map select at 3.
void dots_step(Machine& m, Dots& dots);

}  // namespace quimbel
