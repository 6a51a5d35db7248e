#include "tools/assets/picture_coder.h"

#include <algorithm>
#include <array>
#include <limits>

namespace quimbel::assets {
namespace {

constexpr int pair_bytes = 2;  // a, b
constexpr int run_bytes = 3;   // a, a, n
constexpr int longest_run = 255;
constexpr int bits_per_byte = 8;

// The plane's prices, arranged for the programme: per bit position j, the running sums of the
// prices of bit j over the bytes (so a span's price is a difference), and per byte the best
// value alone with what it costs to make it differ from its neighbour.
struct Prices {
  int size = 0;
  // sums[j * (size + 1) + k]: the prices of bit j over bytes 0..k-1. Kept as unsigned and
  // left to wrap: only differences over at most 255 bytes are read, and those fit.
  std::vector<std::uint32_t> sums;
  std::vector<std::uint32_t> all_sums;  // the same over all eight bits of each byte
  std::vector<std::uint8_t> best;       // each byte's best value on its own
  std::vector<std::int32_t> alone;      // its price
  std::vector<std::int32_t> flip;       // the least that changing one of its bits adds
  std::vector<std::uint8_t> flip_mask;  // that bit

  // A run's byte, each bit the better for its span, unless a byte of one bit throughout
  // (00h or FFh) costs less once each byte of a mixed one is charged `mixed` more.
  double span_price(int start, int end, double mixed, std::uint8_t* value = nullptr) const {
    std::int32_t price = 0;
    std::int32_t all = 0;
    std::uint8_t v = 0;
    for (int j = 0; j < bits_per_byte; ++j) {
      const std::uint32_t* s = &sums[static_cast<std::size_t>(j) * (size + 1)];
      const auto d = static_cast<std::int32_t>(s[end] - s[start]);
      all += d;
      if (d < 0) {
        price += d;
        v |= static_cast<std::uint8_t>(0x80 >> j);
      }
    }
    const std::int32_t uniform = std::min(all, 0);
    double cost = price;
    if (price != uniform) {
      cost = price + mixed * (end - start);
      if (uniform <= cost) {
        cost = uniform;
        v = all < 0 ? 0xFF : 0x00;
      }
    }
    if (value) *value = v;
    return cost;
  }

  // Two different bytes at `start` and `start + 1`, each as good as it can be.
  std::int32_t pair_price(int start, std::uint8_t* a = nullptr, std::uint8_t* b = nullptr) const {
    std::uint8_t first = best[start];
    std::uint8_t second = best[start + 1];
    std::int32_t price = alone[start] + alone[start + 1];
    if (first == second) {
      if (flip[start] < flip[start + 1]) {
        price += flip[start];
        first ^= flip_mask[start];
      } else {
        price += flip[start + 1];
        second ^= flip_mask[start + 1];
      }
    }
    if (a) *a = first, *b = second;
    return price;
  }
};

Prices prices_of(std::span<const std::int32_t> bit_price) {
  Prices p;
  p.size = static_cast<int>(bit_price.size() / bits_per_byte);
  const auto n = static_cast<std::size_t>(p.size);
  p.sums.assign(bits_per_byte * (n + 1), 0);
  p.all_sums.assign(n + 1, 0);
  p.best.resize(n);
  p.alone.resize(n);
  p.flip.resize(n);
  p.flip_mask.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    std::uint8_t best = 0;
    std::int32_t alone = 0;
    std::int32_t flip = std::numeric_limits<std::int32_t>::max();
    std::uint8_t flip_mask = 0;
    for (int j = 0; j < bits_per_byte; ++j) {
      const std::int32_t price =
          std::clamp(bit_price[k * bits_per_byte + j], -largest_bit_price, largest_bit_price);
      std::uint32_t* s = &p.sums[static_cast<std::size_t>(j) * (n + 1)];
      s[k + 1] = s[k] + static_cast<std::uint32_t>(price);
      const auto bit = static_cast<std::uint8_t>(0x80 >> j);
      if (price < 0) {
        best |= bit;
        alone += price;
      }
      const std::int32_t change = price < 0 ? -price : price;
      if (change < flip) {
        flip = change;
        flip_mask = bit;
      }
    }
    p.all_sums[k + 1] = p.all_sums[k];
    for (int j = 0; j < bits_per_byte; ++j)
      p.all_sums[k + 1] += static_cast<std::uint32_t>(
          std::clamp(bit_price[k * bits_per_byte + j], -largest_bit_price, largest_bit_price));
    p.best[k] = best;
    p.alone[k] = alone;
    p.flip[k] = flip;
    p.flip_mask[k] = flip_mask;
  }
  return p;
}

}  // namespace

// The run loop below is the tool's hot path: on x86-64 it is built twice, for AVX2 and for any
// x86-64, and the one the processor runs is picked when the program starts.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("avx2", "default")))
#endif
PlaneCode
code_plane(std::span<const std::int32_t> bit_price, double lambda, double mixed_run_price) {
  const Prices p = prices_of(bit_price);
  const int size = p.size;
  PlaneCode code;
  if (size < 3) return code;
  const int limit = size - 2;  // the loader ends the plane once this many bytes are written
  constexpr double none = std::numeric_limits<double>::infinity();
  const double pair_cost = lambda * pair_bytes;
  const double run_cost = lambda * run_bytes;

  // best[i]: the least lambda * bytes + price that writes bytes 0..i-1 with tokens that all
  // end below the limit; step[i]: the last of those tokens, its length for a run, -2 for a pair.
  std::vector<double> best(static_cast<std::size_t>(limit), none);
  std::vector<std::int16_t> step(static_cast<std::size_t>(limit), 0);
  best[0] = 0;
  std::array<double, longest_run> span{};
  std::array<std::int32_t, longest_run> mixed{};
  // The price of each run that ends at `end`, for every start from `lo` on: the sums of the
  // eight bit positions, each counted only where a 1 is the better choice; with a price on
  // mixed bytes, the least of that and of a byte of one bit throughout (span_price's rule).
  const auto run_prices = [&](int lo, int end) {
    const int count = end - lo;
    std::fill(mixed.begin(), mixed.begin() + count, 0);
    for (int j = 0; j < bits_per_byte; ++j) {
      const std::uint32_t* s = &p.sums[static_cast<std::size_t>(j) * (size + 1)];
      const std::uint32_t at_end = s[end];
      for (int i = 0; i < count; ++i)
        mixed[i] += std::min(static_cast<std::int32_t>(at_end - s[lo + i]), 0);
    }
    if (mixed_run_price > 0) {
      // A byte of one bit throughout is never charged, and where it is the best byte bit
      // by bit too, the charged price is never the lesser.
      const std::uint32_t at_end = p.all_sums[end];
      for (int i = 0; i < count; ++i) {
        const auto uniform = static_cast<double>(
            std::min(static_cast<std::int32_t>(at_end - p.all_sums[lo + i]), 0));
        span[i] = std::min(mixed[i] + mixed_run_price * (count - i), uniform);
      }
    } else {
      for (int i = 0; i < count; ++i) span[i] = mixed[i];
    }
  };
  for (int e = 1; e < limit; ++e) {
    double least = none;
    int how = 0;
    if (e >= 2) {
      least = best[e - 2] + pair_cost + p.pair_price(e - 2);
      how = -pair_bytes;
    }
    const int lo = std::max(0, e - longest_run);
    run_prices(lo, e);
    {
      // The least first (a reduction the compiler can vectorise), then where it is.
      const int count = e - lo;
      double m0 = none, m1 = none, m2 = none, m3 = none;
      int i = 0;
      for (; i + 4 <= count; i += 4) {
        m0 = std::min(m0, best[lo + i] + span[i]);
        m1 = std::min(m1, best[lo + i + 1] + span[i + 1]);
        m2 = std::min(m2, best[lo + i + 2] + span[i + 2]);
        m3 = std::min(m3, best[lo + i + 3] + span[i + 3]);
      }
      for (; i < count; ++i) m0 = std::min(m0, best[lo + i] + span[i]);
      const double m = std::min(std::min(m0, m1), std::min(m2, m3));
      if (m + run_cost < least) {
        least = m + run_cost;
        for (i = 0; best[lo + i] + span[i] != m; ++i) {
        }
        how = e - (lo + i);
      }
    }
    best[e] = least;
    step[e] = static_cast<std::int16_t>(how);
  }

  // The last token begins at some j below the limit and ends at e, limit <= e <= size; the
  // bytes from e on stay zero, which is the price the sums take as nothing.
  double least = none;
  int last_start = 0;
  int last_step = 0;
  for (int j = std::max(0, limit - longest_run); j < limit; ++j) {
    if (j + pair_bytes >= limit) {
      const double cost = best[j] + pair_cost + p.pair_price(j);
      if (cost < least) {
        least = cost;
        last_start = j;
        last_step = -pair_bytes;
      }
    }
    const int longest = std::min(longest_run, size - j);
    for (int n = std::max(1, limit - j); n <= longest; ++n) {
      const double cost = best[j] + run_cost + p.span_price(j, j + n, mixed_run_price);
      if (cost < least) {
        least = cost;
        last_start = j;
        last_step = n;
      }
    }
  }

  std::vector<std::pair<int, int>> tokens;  // (start, step), last first
  tokens.emplace_back(last_start, last_step);
  for (int i = last_start; i > 0;) {
    const int s = step[i];
    const int length = s < 0 ? -s : s;
    tokens.emplace_back(i - length, s);
    i -= length;
  }
  code.bytes.assign(static_cast<std::size_t>(size), 0);
  for (auto t = tokens.rbegin(); t != tokens.rend(); ++t) {
    const auto [start, s] = *t;
    if (s < 0) {
      std::uint8_t a = 0;
      std::uint8_t b = 0;
      p.pair_price(start, &a, &b);
      code.bytes[start] = a;
      code.bytes[start + 1] = b;
      code.stream.insert(code.stream.end(), {a, b});
    } else {
      std::uint8_t a = 0;
      p.span_price(start, start + s, mixed_run_price, &a);
      std::fill_n(code.bytes.begin() + start, s, a);
      code.stream.insert(code.stream.end(), {a, a, static_cast<std::uint8_t>(s)});
    }
  }
  for (int k = 0; k < size; ++k)
    for (int j = 0; j < bits_per_byte; ++j)
      if (code.bytes[k] & (0x80 >> j))
        code.price += std::clamp(bit_price[static_cast<std::size_t>(k) * bits_per_byte + j],
                                 -largest_bit_price, largest_bit_price);
  return code;
}

bool code_plane_exactly(std::span<const std::uint8_t> plane, std::span<const std::uint8_t> keep,
                        ExactPlane& out) {
  const std::size_t size = plane.size();
  if (size < 3) return false;
  std::vector<std::int32_t> price(size * bits_per_byte, 0);
  for (std::size_t k = 0; k < size; ++k) {
    const std::uint8_t kept = keep.empty() ? 0xFF : keep[k];
    for (int j = 0; j < bits_per_byte; ++j) {
      const auto bit = 0x80 >> j;
      if (kept & bit) price[k * bits_per_byte + j] = plane[k] & bit ? -1 : 1;
    }
  }
  // Every file byte together is worth less than one wrong bit.
  const double lambda = 1.0 / (4.0 * static_cast<double>(size));
  PlaneCode code = code_plane(price, lambda);
  for (std::size_t k = 0; k < size; ++k) {
    const std::uint8_t kept = keep.empty() ? 0xFF : keep[k];
    if ((code.bytes[k] ^ plane[k]) & kept) return false;
  }
  out.bytes = std::move(code.bytes);
  out.stream = std::move(code.stream);
  return true;
}

}  // namespace quimbel::assets
