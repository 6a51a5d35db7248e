// The band-limited steps the two models enter edges with, tabulated once for all speakers.
//
// A table holds, for `phases` + 1 positions of an edge between two output samples, what the
// step adds to the `taps` samples around it beyond the ideal step; between two positions the
// rows are interpolated linearly (the line model) or the nearest is taken (the clean model).
//
// - line: flat to 18 kHz, over 110 dB down from 23.5 kHz (no carrier harmonic folds back
//   audibly), then a small speaker's low-pass, whose response is part of the step.
// - clean: the reconstruction filter of the PWM DAC, flat to 7.0 kHz, over 50 dB down from
//   8.1 kHz (the images of the 16 kHz staircase start 25 dB down already).
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace quimbel {

inline constexpr int line_band_taps = 64;  // the band-limited step
// Then the speaker's response: 8 samples after the band-limited step ends, what is left of it
// is below 2e-9, under a float's resolution.
inline constexpr int line_taps = line_band_taps + 8;
inline constexpr int line_lead = line_band_taps / 2;  // taps up to the edge
inline constexpr int line_phases = 512;
inline constexpr int clean_taps = 128;
inline constexpr int clean_lead = clean_taps / 2;
// Nearest position: at most 41 ns off, far below the DAC's noise.
inline constexpr int clean_phases = 256;

// Memory on cache-line boundaries: the tap loops' vector loads and stores then split no cache
// line (a row of taps is a whole number of cache lines).
template <typename T>
struct CacheLineAligned {
  using value_type = T;
  static constexpr std::align_val_t alignment{64};
  CacheLineAligned() = default;
  template <typename U>
  CacheLineAligned(const CacheLineAligned<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), alignment)); }
  void deallocate(T* p, std::size_t) { ::operator delete(p, alignment); }
  template <typename U>
  bool operator==(const CacheLineAligned<U>&) const {
    return true;
  }
};

struct StepTable {
  int taps = 0;
  int phases = 0;
  std::vector<float, CacheLineAligned<float>> rows;  // (phases + 1) rows of `taps`
};

struct SpeakerTables {
  StepTable line;  // the band-limited step through the speaker's low-pass
  StepTable clean;
};

// Built on first use, never changed.
const SpeakerTables& speaker_tables();

}  // namespace quimbel
