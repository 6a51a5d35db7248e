// Emulated time: one integer clock for the whole machine.
//
// The PC's timer runs at 1,193,182 Hz and the VGA's dot clock at 25.175 MHz. Neither divides
// the other, so time is counted in units of 1 / lcm(1,193,182, 25,175,000) s: every timer
// clock and every dot clock edge falls on a whole unit, and no device ever rounds. A signed
// 64-bit count lasts 170 hours.
//
// This header is the one place where time is converted (to seconds, timer clocks, samples);
// devices advance in these units.
#pragma once

#include <cstdint>
#include <limits>

namespace quimbel {

using EmuTime = std::int64_t;

// A time that never comes: no event is due.
inline constexpr EmuTime never = std::numeric_limits<EmuTime>::max();

inline constexpr std::int64_t pit_clock_hz = 1'193'182;
inline constexpr std::int64_t vga_dot_clock_hz = 25'175'000;

inline constexpr EmuTime time_per_second = 15'019'178'425'000;  // lcm of the two clocks
inline constexpr EmuTime time_per_pit_clock = time_per_second / pit_clock_hz;    // 12,587,500
inline constexpr EmuTime time_per_vga_dot = time_per_second / vga_dot_clock_hz;  // 596,591
static_assert(time_per_pit_clock * pit_clock_hz == time_per_second);
static_assert(time_per_vga_dot * vga_dot_clock_hz == time_per_second);

// Rounds down to a whole unit; used only for the cost table and host-facing durations.
constexpr EmuTime from_ns(std::int64_t ns) {
  return static_cast<EmuTime>(static_cast<__int128>(ns) * time_per_second / 1'000'000'000);
}
constexpr EmuTime from_us(std::int64_t us) {
  return from_ns(us * 1000);
}
constexpr EmuTime from_ms(std::int64_t ms) {
  return from_ns(ms * 1'000'000);
}

// Whole microseconds since time 0, rounded down: for what the host prints.
constexpr std::int64_t to_us(EmuTime t) {
  return static_cast<std::int64_t>(static_cast<__int128>(t) * 1'000'000 / time_per_second);
}

constexpr double to_seconds(EmuTime t) {
  return static_cast<double>(t) / static_cast<double>(time_per_second);
}

// The number of whole timer clocks that have begun by time t (clock edges at multiples).
constexpr std::int64_t pit_clocks_at(EmuTime t) {
  return t / time_per_pit_clock;
}
constexpr EmuTime pit_clock_edge(std::int64_t clock) {
  return clock * time_per_pit_clock;
}

// Emulated time in a stream of samples at `rate_hz` (below 600 kHz), sample n being the
// instant n / rate_hz s. Whole seconds are split off first, so the products stay within 64
// bits and the time within its second is exact as a double (below 2^53).

// How many samples lie before t: ceil(t * rate_hz / time_per_second). Every count of samples
// for a time (what the speaker has made by then, where a film's sound starts, how far a
// pacer has got) is this one.
constexpr std::int64_t samples_before(EmuTime t, std::int64_t rate_hz) {
  if (t < 0) t = 0;
  const std::int64_t rest = (t % time_per_second) * rate_hz;
  return t / time_per_second * rate_hz + rest / time_per_second + (rest % time_per_second != 0);
}

// Where t falls between two samples: the last sample at or before it, and how far past it
// in samples, [0, 1). For synthesis, which places an edge between samples.
struct SamplePosition {
  std::int64_t sample = 0;
  double phase = 0;
};

constexpr SamplePosition sample_position(EmuTime t, std::int64_t rate_hz) {
  if (t < 0) t = 0;
  const double samples_per_time =
      static_cast<double>(rate_hz) / static_cast<double>(time_per_second);
  const double at = static_cast<double>(t % time_per_second) * samples_per_time;
  const auto whole = static_cast<std::int64_t>(at);
  return {t / time_per_second * rate_hz + whole, at - static_cast<double>(whole)};
}

}  // namespace quimbel
