// Inside the synthesis: the ring of output samples a path's band-limited steps enter, ahead
// of the render that takes them out, and the tap loops that add a step's table row to it.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/emu_time.h"
#include "synth/speaker.h"
#include "synth/step_tables.h"

namespace quimbel::synth {

inline constexpr std::int64_t ring_size = 8192;  // output samples the look-ahead can hold (170 ms)
inline constexpr std::int64_t ring_mask = ring_size - 1;
// A step near the ring's end runs on past it into a tail, then folded onto the ring's first
// samples, so that a step is always one contiguous run of taps.
inline constexpr std::int64_t ring_tail = 128;
static_assert(line_taps <= ring_tail && clean_taps <= ring_tail);

// Where emulated time t falls among the output samples, including the look-ahead delay.
inline SamplePosition position(EmuTime t) {
  SamplePosition p = sample_position(t, speaker_rate_hz);
  p.sample += speaker_delay_samples;
  return p;
}

// Where the compiler and the processor allow, the functions that add steps also come in
// AVX-512 and AVX2 versions, their tap loops inlined (the synthesis is built without fused
// multiply-adds: the same roundings, so the same samples, on every processor).
#ifndef QUIMBEL_TAP_CLONES
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define QUIMBEL_TAP_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define QUIMBEL_TAP_CLONES
#endif
#endif

#if defined(__GNUC__) && !defined(__clang__)
#define QUIMBEL_UNROLL _Pragma("GCC unroll 8")
#else
#define QUIMBEL_UNROLL
#endif

template <int taps>
[[gnu::always_inline]] inline void add_taps(float* __restrict out, const float* __restrict r0,
                                            const float* __restrict r1, float a, float b) {
  QUIMBEL_UNROLL
  for (int i = 0; i < taps; ++i) out[i] += a * r0[i] + b * r1[i];
}

template <int taps>
[[gnu::always_inline]] inline void add_taps(float* __restrict out, const float* __restrict r0,
                                            float a) {
  QUIMBEL_UNROLL
  for (int i = 0; i < taps; ++i) out[i] += a * r0[i];
}

// The samples of one path from `sample` on: its ideal level plus what steps add around their
// edges, the ring cleared behind. Samples past all steps entered so far are the level alone
// (the ring is clear there), so only the busy part touches memory.
template <typename Add>
inline void path_run(SpeakerPath& p, double& level, std::int64_t sample, std::int64_t count,
                     Add add) {
  const std::int64_t busy = std::clamp<std::int64_t>(p.busy_until - sample, 0, count);
  double* delta = p.delta.data();
  float* residual = p.residual.data();
  for (std::int64_t i = 0; i < busy; ++i) {
    const std::int64_t index = (sample + i) & ring_mask;
    level += delta[index];
    delta[index] = 0;
    add(i, level + residual[index]);
    residual[index] = 0;
  }
  for (std::int64_t i = busy; i < count; ++i) add(i, level);
}

// A step written from ring position `start` on: what ran past the ring's end goes to its
// beginning, where those samples are.
inline void fold_tail(SpeakerPath& path, std::int64_t start, int taps) {
  float* r = path.residual.data();
  for (std::int64_t i = 0; i < start + taps - ring_size; ++i) {
    r[i] += r[ring_size + i];
    r[ring_size + i] = 0;
  }
}

struct StepPlace {
  std::int64_t first = 0;  // the first sample the step touches
  double phase = 0;        // where between two samples the edge lies, [0, 1)
};

// The ring is full: its first `overflow` samples are rendered now and kept for the host
// (speaker.cpp).
void render_to_backlog(Speaker& s, std::int64_t overflow);

// Where a step at `at` lands; makes room for it in the ring.
inline StepPlace place_step(Speaker& s, int lead, int taps, EmuTime at) {
  const SamplePosition pos = position(at);
  StepPlace place{pos.sample - lead + 1, pos.phase};
  if (place.first < s.rendered) {  // later than the look-ahead allows: as early as still possible
    place.first = s.rendered;
    place.phase = 0;
  }
  const std::int64_t overflow = place.first + taps - (s.rendered + ring_size);
  if (overflow > 0) render_to_backlog(s, overflow);
  return place;
}

}  // namespace quimbel::synth
