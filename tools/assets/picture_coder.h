// The token coder of one bit plane, as a Lagrangian dynamic programme over the loader's two
// tokens: literal pairs (a, b with a != b) and runs (a, a, n).
//
// Every bit of the plane has a price: what showing a 1 there costs more than showing a 0
// (negative when the 1 is better, zero when the bit is free). The coder finds the token
// stream that minimises  lambda * (file bytes) + (the price of the bits it writes),  under the
// loader's rules: every token but the last ends below plane size - 2, the last ends between
// plane size - 2 and plane size, and the bytes it leaves unwritten stay zero. The state of
// the programme is only the number of bytes written: a run's byte and a pair's two bytes are
// each chosen bit by bit for their span, and nothing carries from one token to the next.
//
// With prices of +-1 on the bits that must be kept, 0 on free ones, and lambda small enough
// that no saving in bytes outweighs one wrong bit, it is the exact coder: the shortest
// stream that writes the plane, free bits chosen to make it shortest.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quimbel::assets {

// The largest price of one bit, in either direction, that the coder's 32-bit sums hold.
inline constexpr std::int32_t largest_bit_price = 1'000'000;

struct PlaneCode {
  std::vector<std::uint8_t> bytes;   // the plane as the loader leaves it (unwritten bytes zero)
  std::vector<std::uint8_t> stream;  // the tokens that write it
  std::int64_t price = 0;            // the price of the bits set in `bytes`
};

// bit_price[8k + j]: the price of bit j of byte k (j = 0 is the most significant bit, the
// leftmost pixel); its size is 8 x the plane size, which must be 3 bytes or more. Prices
// beyond largest_bit_price are clamped to it.
//
// `mixed_run_price` (0: none) is charged for each byte of a run whose byte mixes 0 and 1 bits:
// in a smooth area whose pixels lie between two colours, the best byte bit by bit is a
// pattern of both (say 88h), which a run repeats across the row as a dotted band; with the
// charge such a run takes 00h or FFh unless its pattern is worth more.
PlaneCode code_plane(std::span<const std::int32_t> bit_price, double lambda,
                     double mixed_run_price = 0);

// The shortest stream that writes `plane` exactly where `keep` has a bit set (elsewhere the
// bits are free); nothing when there is none, because the plane's last byte would have to be
// written by a literal pair. `keep` empty: every bit is kept.
struct ExactPlane {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> stream;
};
bool code_plane_exactly(std::span<const std::uint8_t> plane, std::span<const std::uint8_t> keep,
                        ExactPlane& out);

}  // namespace quimbel::assets
