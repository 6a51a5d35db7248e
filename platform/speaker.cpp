#include "platform/speaker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

namespace quimbel {

// A band-limited step, tabulated: for `phases` + 1 positions of an edge between two output
// samples, what the step adds to the `taps` samples around it beyond the ideal step. Between
// two positions the rows are interpolated linearly.
// Memory on cache-line boundaries: the tap loops' vector loads and stores then split no line
// (a row of taps is a whole number of lines).
template <typename T>
struct LineAligned {
  using value_type = T;
  static constexpr std::align_val_t alignment{64};
  LineAligned() = default;
  template <typename U>
  LineAligned(const LineAligned<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), alignment)); }
  void deallocate(T* p, std::size_t) { ::operator delete(p, alignment); }
  template <typename U>
  bool operator==(const LineAligned<U>&) const {
    return true;
  }
};

struct StepTable {
  int taps = 0;
  int phases = 0;
  std::vector<float, LineAligned<float>> rows;  // (phases + 1) rows of `taps`
};

struct SpeakerTables {
  StepTable line;  // the band-limited step through the speaker's low-pass
  StepTable clean;
};

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr std::int64_t ring_size = 8192;  // output samples the look-ahead can hold (170 ms)
constexpr std::int64_t ring_mask = ring_size - 1;
// A step near the ring's end runs on past it into a tail, then folded onto the ring's first
// samples, so that a step is always one contiguous run of taps.
constexpr std::int64_t ring_tail = 128;

// Line: flat to 18 kHz, over 110 dB down from 23.5 kHz (no carrier harmonic folds back
// audibly), then the speaker's low-pass, whose response is part of the step: 8 samples after
// the band-limited step ends, what is left of it is below 2e-9, under a float's resolution.
// Clean: the reconstruction filter, flat to 7.0 kHz, over 50 dB down from 8.1 kHz (the
// images of the 16 kHz staircase start 25 dB down already).
constexpr int line_band_taps = 64;
constexpr int line_lead = line_band_taps / 2;  // taps up to the edge
constexpr int line_taps = line_band_taps + 8;
constexpr int line_phases = 512;
constexpr double line_cutoff_hz = 20'700;
constexpr double line_beta = 11.2;
constexpr int clean_taps = 128;
constexpr int clean_phases = 256;  // nearest position: at most 41 ns off, far below the DAC's noise
constexpr double clean_cutoff_hz = 7'550;
constexpr double clean_beta = 4.6;
constexpr int clean_lead = clean_taps / 2;
constexpr double speaker_corner_hz = 10'000;
static_assert(line_taps <= ring_tail && clean_taps <= ring_tail);
static_assert(clean_taps / 2 + 24 <= speaker_delay_samples,
              "the look-ahead must cover half a kernel and the longest open period");

// Timer 2 periods that count as a PWM DAC: 16 to 400 timer clocks (3 to 75 kHz), each within
// 8 clocks of the one before (interrupt latency moves the writes a little).
constexpr EmuTime shortest_period = 16 * time_per_pit_clock;
constexpr EmuTime longest_period = 400 * time_per_pit_clock;
constexpr EmuTime period_tolerance = 8 * time_per_pit_clock;
// How far the line may stray from what the count means and still be taken for it: the count
// starts on the clock edge after the write, so the line's high time varies by a clock.
constexpr EmuTime count_tolerance = 3 * time_per_pit_clock;

// 1 / k^2, for the series below: a multiplication a term instead of a division.
constexpr std::array<double, 128> inverse_squares = [] {
  std::array<double, 128> a{};
  for (std::size_t k = 1; k < a.size(); ++k) a[k] = 1.0 / (static_cast<double>(k) * k);
  return a;
}();

// The modified Bessel function of order 0, from its series (the window's x stays below 30:
// some 40 terms).
double bessel_i0(double x) {
  const double q = x * x / 4;
  double sum = 1;
  double term = 1;
  for (std::size_t k = 1; k + 3 < inverse_squares.size() && term > sum * 1e-17; k += 4) {
    for (std::size_t i = k; i < k + 4; ++i) {  // four terms a test
      term *= q * inverse_squares[i];
      sum += term;
    }
  }
  return sum;
}

// A Kaiser-windowed sinc low-pass (cutoff in cycles per output sample), integrated into its
// step response (Simpson's rule between the table's positions) and tabulated as residuals
// from the ideal step.
StepTable make_step_table(int taps, int phases, double cutoff, double beta) {
  const int fine = 2 * phases;  // points per output sample: the positions and their midpoints
  const int points = taps * fine + 1;
  const double half = taps / 2.0;
  const double window_norm = bessel_i0(beta);
  // The sinc's sine on the even grid by rotation, started afresh every so often from std::sin
  // (the rotation's rounding grows with its length).
  const double turn = 2 * pi * cutoff / fine;
  const double turn_cos = std::cos(turn);
  const double turn_sin = std::sin(turn);
  constexpr int rotation_run = 256;
  double sin_a = 0;
  double cos_a = 1;
  std::vector<double> h(static_cast<std::size_t>(points));
  for (int j = 0; j <= points / 2; ++j) {  // symmetric: each value serves twice
    const double x = -half + static_cast<double>(j) / fine;
    const double a = 2 * pi * cutoff * x;
    if (j % rotation_run == 0) {
      sin_a = std::sin(a);
      cos_a = std::cos(a);
    } else {
      const double next_sin = sin_a * turn_cos + cos_a * turn_sin;
      cos_a = cos_a * turn_cos - sin_a * turn_sin;
      sin_a = next_sin;
    }
    const double r = x / half;
    double value = 0;
    if (r > -1 && r < 1) {
      const double window = bessel_i0(beta * std::sqrt(1 - r * r)) / window_norm;
      value = 2 * cutoff * (a == 0 ? 1.0 : sin_a / a) * window;
    }
    h[j] = h[points - 1 - j] = value;
  }
  const int knots = taps * phases + 1;  // the step at every table position
  std::vector<double> step(static_cast<std::size_t>(knots));
  for (int m = 1; m < knots; ++m) {
    const int j = 2 * m;
    step[m] = step[m - 1] + (h[j - 2] + 4 * h[j - 1] + h[j]) / (6.0 * phases);
  }
  const double total = step[knots - 1];  // exactly 1 after this: no level drifts
  StepTable t;
  t.taps = taps;
  t.phases = phases;
  t.rows.resize(static_cast<std::size_t>((phases + 1) * taps));
  for (int p = 0; p <= phases; ++p) {
    for (int i = 0; i < taps; ++i) {
      // Sample i lies (i - taps/2 + 1 - p/phases) samples after the edge.
      const bool after = i - taps / 2 + 1 >= 1;
      const int m = phases * (i + 1) - p;
      t.rows[static_cast<std::size_t>(p * taps + i)] =
          static_cast<float>(step[m] / total - (after ? 1.0 : 0.0));
    }
  }
  return t;
}

// The band-limited steps of `band` played through the speaker's low-pass (second order,
// Butterworth, 10 kHz; bilinear, prewarped), as residuals from the same ideal steps, `taps`
// long. The filter runs once here instead of on every output sample.
StepTable through_speaker(const StepTable& band, int taps) {
  const double w0 = 2 * pi * speaker_corner_hz / static_cast<double>(speaker_rate_hz);
  const double alpha = std::sin(w0) / (2 * std::sqrt(0.5));
  const double a0 = 1 + alpha;
  const double b0 = (1 - std::cos(w0)) / 2 / a0;
  const double b1 = (1 - std::cos(w0)) / a0;
  const double b2 = b0;
  const double a1 = -2 * std::cos(w0) / a0;
  const double a2 = (1 - alpha) / a0;
  const int lead = band.taps / 2;
  StepTable t;
  t.taps = taps;
  t.phases = band.phases;
  t.rows.resize(static_cast<std::size_t>((t.phases + 1) * taps));
  for (int p = 0; p <= t.phases; ++p) {
    double z1 = 0;  // transposed direct form II
    double z2 = 0;
    for (int i = 0; i < taps; ++i) {
      const double ideal = i >= lead ? 1.0 : 0.0;
      const double in =
          ideal + (i < band.taps ? band.rows[static_cast<std::size_t>(p * band.taps + i)] : 0.0);
      const double out = b0 * in + z1;
      z1 = b1 * in - a1 * out + z2;
      z2 = b2 * in - a2 * out;
      t.rows[static_cast<std::size_t>(p * taps + i)] = static_cast<float>(out - ideal);
    }
  }
  return t;
}

SpeakerTables make_tables() {
  SpeakerTables t;
  const double rate = static_cast<double>(speaker_rate_hz);
  t.line = through_speaker(
      make_step_table(line_band_taps, line_phases, line_cutoff_hz / rate, line_beta), line_taps);
  t.clean = make_step_table(clean_taps, clean_phases, clean_cutoff_hz / rate, clean_beta);
  return t;
}

const SpeakerTables& speaker_tables() {
  static const SpeakerTables tables = make_tables();  // built once, never changed
  return tables;
}

// Where emulated time t falls among the output samples, including the look-ahead delay.
SamplePosition position(EmuTime t) {
  SamplePosition p = sample_position(t, speaker_rate_hz);
  p.sample += speaker_delay_samples;
  return p;
}

// A DAC sample's level: the time its output is high of the time it lasts.
inline double dac_level(double high, double length) {
  return std::clamp(high / length, 0.0, 1.0);
}

// Where the compiler and the processor allow, the functions that add steps also come in
// AVX-512 and AVX2 versions, their tap loops inlined (this file is built without fused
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

constexpr std::int64_t render_chunk = 256;  // samples of the line at a time, on the stack

// To 16 bits with the rounding error fed back twice (noise shaped by (1 - z^-1)^2): the error
// moves out of the band the ear and the measurements care about, up towards 24 kHz. The
// feedback runs in integers with 16 bits below the output's last one: the error loop is then
// a few integer operations a sample, not a chain of floating-point latencies.
constexpr int shaping_fraction_bits = 16;

struct Shaper {
  double scale = 0;     // a level of 1 in 1/2^16 of the last bit
  std::int64_t e1 = 0;  // the last two rounding errors, in 1/2^16 of the last bit
  std::int64_t e2 = 0;

  std::int16_t next(double level) {
    constexpr std::int64_t one = std::int64_t{1} << shaping_fraction_bits;
    constexpr std::int64_t half = one / 2;
    const auto scaled = static_cast<std::int64_t>(level * scale);
    if (scaled == 0) {  // silence (or less than a 65,536th of the last bit): exactly zero
      e1 = e2 = 0;
      return 0;
    }
    const std::int64_t value = scaled - e2 + (e1 + e1);
    std::int64_t rounded = (value + half) >> shaping_fraction_bits;
    e2 = e1;
    e1 = ((value + half) & (one - 1)) - half;  // value - rounded * one, off the shift's path
    if (static_cast<std::uint64_t>(rounded + 32768) > 65535) {  // clipping: the error stays bounded
      rounded = std::clamp<std::int64_t>(rounded, -32768, 32767);
      e1 = 0;
    }
    return static_cast<std::int16_t>(rounded);
  }
};

// The coupling: a first-order high-pass, y = x - bias with the bias following x at a rate
// of k a sample (k = 1 - e^(-2 pi fc / rate)); 3 Hz takes 0.1 dB off at 20 Hz. While the
// output is disconnected the bias follows at 20 Hz, towards the resting line.
constexpr double coupling_hz = 3;
constexpr double resting_hz = 20;
const double coupling_rate = -std::expm1(-2 * pi * coupling_hz / speaker_rate_hz);
const double resting_rate = -std::expm1(-2 * pi * resting_hz / speaker_rate_hz);
// The bias two samples on, b2 = (1 - k)^2 b + ((1 - k) k x0 + k x1): one multiply and one add
// on the chain from one pair to the next, where the sample-by-sample form has three a
// sample. The chain, not the arithmetic, is what a sample costs.
const double coupling_keep = 1 - coupling_rate;
const double coupling_keep_2 = coupling_keep * coupling_keep;
// After a connection the output stays silent for 80 ms while the bias is taken as the line's
// mean over that time, weighted by a triangle (two boxcars of 40 ms: a bass at 50 Hz leaves
// under 3 % of itself in it), then fades in over 30 ms. A bias that simply followed the line
// would start the sound with what it caught of the bass, and a sudden start has a low band
// of its own: either is a thump.
constexpr std::int64_t settle_samples = 80 * speaker_rate_hz / 1000;
constexpr std::int32_t fade_in_samples = 30 * speaker_rate_hz / 1000;
// A disconnection is heard from the band-limited drop of the line on, up to half a clean
// kernel before it; the fade out ends there, and begins as early as the look-ahead allows.
constexpr std::int32_t fade_out_samples = static_cast<std::int32_t>(speaker_delay_samples) / 2;
// Past -1 dBFS (half the line's swing) the level is rounded off towards full scale instead
// of clipped: only where the line's mean jumps, as where sound blocks of different means join.
constexpr double knee_level = 0.5;  // in the line's units, after the high-pass
constexpr double headroom = 0.5 * 32767 / speaker_peak_level - knee_level;

inline double soft_knee(double y) {
  if (std::fabs(y) <= knee_level) return y;
  const double over = std::fabs(y) - knee_level;
  const double rounded = knee_level + headroom * over / (headroom + over);  // below full scale
  return y < 0 ? -rounded : rounded;
}

// The gates due by `sample`, in order.
void take_gates(SpeakerCoupling& c, std::int64_t sample) {
  while (c.gate_count > 0 && c.gates[0].sample <= sample) {
    const SpeakerGate g = c.gates[0];
    std::copy(c.gates.begin() + 1, c.gates.begin() + c.gate_count, c.gates.begin());
    --c.gate_count;
    if (g.connected) {
      c.settling = true;
      c.settle_start = g.sample;
      c.settle_end = g.sample + settle_samples;
      c.mean_sum = c.mean_weight = 0;
      if (ramp_value(c.gain) != 0) ramp_to(c.gain, 0, fade_out_samples);
    } else {
      c.settling = false;
      ramp_to(c.gain, 0, g.fade);
    }
  }
}

// The stage's changes due at `sample`: the gates, the end of settling.
inline void couple_changes(SpeakerCoupling& c, std::int64_t sample, double& bias) {
  take_gates(c, sample);
  if (c.settling && sample >= c.settle_end) {
    c.settling = false;
    if (c.mean_weight > 0) bias = c.mean_sum / c.mean_weight;
    ramp_to(c.gain, 1, fade_in_samples);
  }
}

// The stage playing samples [i, end) of `out`, sample `first + i` onwards, each sample's level
// `in(i)` (called once, in order): the high-pass two samples a step from each even sample,
// then 16 bits. Returns the bias after them. The pairs are the output's own, not the render's:
// however a host splits its renders, every sample comes out of the same sums.
template <typename In>
inline double play(SpeakerCoupling& c, double bias, In in, std::int16_t* out, std::int64_t i,
                   std::int64_t end, std::int64_t first, Shaper& shaper) {
  if (i < end && c.mid_pair) {  // the second half of the last render's pair
    const double x1 = in(i);
    out[i] = shaper.next(soft_knee(x1 - bias));
    bias = coupling_keep_2 * c.pair_bias + (coupling_keep * c.pair_k0 + coupling_rate * x1);
    c.mid_pair = false;
    ++i;
  } else if (i < end && ((first + i) & 1)) {  // a run that begins at an odd sample
    const double x = in(i);
    out[i] = shaper.next(soft_knee(x - bias));
    bias = coupling_keep * bias + coupling_rate * x;
    ++i;
  }
  for (; i + 1 < end; i += 2) {
    const double x0 = in(i);
    const double x1 = in(i + 1);
    const double k0 = coupling_rate * x0;
    const double k1 = coupling_rate * x1;
    const double next = coupling_keep * bias + k0;
    out[i] = shaper.next(soft_knee(x0 - bias));
    out[i + 1] = shaper.next(soft_knee(x1 - next));
    bias = coupling_keep_2 * bias + (coupling_keep * k0 + k1);
  }
  if (i < end) {  // a pair's first half; the bias after it is the one its second half needs
    const double x0 = in(i);
    const double k0 = coupling_rate * x0;
    out[i] = shaper.next(soft_knee(x0 - bias));
    c.mid_pair = true;
    c.pair_bias = bias;
    c.pair_k0 = k0;
    bias = coupling_keep * bias + k0;
  }
  return bias;
}

// The coupled output stage for `n` samples from `first`: the high-pass, the fades, 16 bits.
// The samples are taken in runs between the stage's changes (a gate, the end of settling),
// each run one plain loop.
void couple(SpeakerCoupling& c, const double* level, std::int16_t* out, std::int64_t first,
            std::int64_t n, Shaper& shaper) {
  double bias = c.bias;
  for (std::int64_t i = 0; i < n;) {
    couple_changes(c, first + i, bias);
    std::int64_t end = n;
    if (c.gate_count > 0) end = std::min(end, c.gates[0].sample - first);
    if (c.settling) end = std::min(end, c.settle_end - first);
    const bool silent = !ramp_moving(c.gain) && c.gain.to == 0;
    if (silent || ramp_moving(c.gain)) c.mid_pair = false;  // these step one sample at a time
    if (silent && c.settling) {
      for (; i < end; ++i) {
        const auto at = first + i;
        const auto weight = static_cast<double>(std::min(at - c.settle_start, c.settle_end - at));
        c.mean_sum += weight * level[i];
        c.mean_weight += weight;
        out[i] = 0;
      }
      shaper.e1 = shaper.e2 = 0;
    } else if (silent) {
      for (; i < end; ++i) {
        bias += resting_rate * (level[i] - bias);
        out[i] = 0;
      }
      shaper.e1 = shaper.e2 = 0;
    } else if (!ramp_moving(c.gain)) {  // playing
      const auto level_at = [&](std::int64_t j) { return level[j]; };
      bias = play(c, bias, level_at, out, i, end, first, shaper);
      i = end;
    } else {  // fading
      for (; i < end; ++i) {
        out[i] = shaper.next(soft_knee(level[i] - bias) * ramp_next(c.gain));
        bias = coupling_keep * bias + coupling_rate * level[i];
      }
    }
  }
  c.bias = bias;
}

// Whether the stage plays `n` samples from `first` as they are, with nothing changing on the
// way (its changes due at `first` taken first).
inline bool couple_plays_through(SpeakerCoupling& c, std::int64_t first, std::int64_t n) {
  couple_changes(c, first, c.bias);
  return !c.settling && !ramp_moving(c.gain) && c.gain.to != 0 &&
         (c.gate_count == 0 || c.gates[0].sample >= first + n);
}

// The clean path alone through a stage that plays: path_run and couple's playing run in one
// loop, the same sums in the same order, without the chunk's levels going through memory.
void play_clean(SpeakerPath& p, double& level, SpeakerCoupling& c, std::int16_t* out,
                std::int64_t sample, std::int64_t n, Shaper& shaper) {
  const std::int64_t busy = std::clamp<std::int64_t>(p.busy_until - sample, 0, n);
  double* delta = p.delta.data();
  float* residual = p.residual.data();
  double bias = c.bias;
  // The busy samples in runs that do not wrap around the ring, then the level alone.
  for (std::int64_t i = 0; i < busy;) {
    const std::int64_t offset = ((sample + i) & ring_mask) - i;  // ring index minus sample index
    const std::int64_t end = std::min(busy, ring_size - offset);
    const auto in = [&](std::int64_t j) {
      level += delta[offset + j];
      delta[offset + j] = 0;
      const double value = level + residual[offset + j];
      residual[offset + j] = 0;
      return value;
    };
    bias = play(c, bias, in, out, i, end, sample, shaper);
    i = end;
  }
  const auto resting = [&](std::int64_t) { return level; };
  c.bias = play(c, bias, resting, out, busy, n, sample, shaper);
}

// The clean path's step to `level` from sample `first` on, all but its taps: its ideal part,
// and the size its taps are to be added with.
[[gnu::always_inline]] inline float enter_clean_step(Speaker& s, std::int64_t first, double level) {
  const double size = level - s.clean.level_in;
  s.clean.level_in = level;
  s.clean.delta[(first + clean_lead) & ring_mask] += size;
  s.clean.busy_until = std::max(s.clean.busy_until, first + clean_taps);
  return static_cast<float>(size);
}

// The clean table's row nearest to an edge `phase` of a sample after the one before it.
inline int clean_row_index(double phase) {
  return static_cast<int>(phase * clean_phases + 0.5);
}

inline const float* clean_row(const Speaker& s, int index) {
  return s.tables->clean.rows.data() + static_cast<std::ptrdiff_t>(index) * clean_taps;
}

// The work steady count writes hand on (see count_write), done before anything else reads or
// writes the clean path, so every sample sums the same steps in the same order.
[[gnu::always_inline]] inline void add_waiting_taps(Speaker& s) {
  if (!s.taps_waiting) return;
  s.taps_waiting = false;
  add_taps<clean_taps>(s.clean.residual.data() + s.taps_start, clean_row(s, s.taps_row),
                       s.taps_size);
}

// The waiting DAC sample entered as a step, all but its taps, which then wait.
[[gnu::always_inline]] inline void enter_waiting_sample(Speaker& s) {
  if (!s.sample_waiting) return;
  s.sample_waiting = false;
  const double level = dac_level(s.waiting_high, s.waiting_length);
  if (level == s.clean.level_in) return;
  s.taps_size = enter_clean_step(s, s.waiting_first, level);
  s.taps_waiting = true;
  s.taps_row = clean_row_index(s.waiting_phase);
  s.taps_start = s.waiting_first & ring_mask;
}

[[gnu::noinline]] QUIMBEL_TAP_CLONES void finish_waiting_now(Speaker& s) {
  add_waiting_taps(s);
  enter_waiting_sample(s);
  add_waiting_taps(s);
}

// All that waits, done now.
inline void finish_waiting(Speaker& s) {
  if (s.sample_waiting || s.taps_waiting) finish_waiting_now(s);
}

// Renders the next `count` samples into `out`; the state lives in locals meanwhile.
void render_block(Speaker& s, std::int16_t* out, std::int64_t count) {
  finish_waiting(s);
  double line_level = s.line.level_out;
  double clean_level = s.clean.level_out;
  Shaper shaper{s.output == SpeakerOutput::direct ? speaker_full_level * 65536.0
                                                  : 2 * speaker_peak_level * 65536.0,
                s.shaping_e1, s.shaping_e2};
  double mix[render_chunk];
  for (std::int64_t done = 0; done < count; done += render_chunk) {
    const std::int64_t n = std::min(render_chunk, count - done);
    const std::int64_t sample = s.rendered + done;
    std::int16_t* o = out + done;
    const bool line_rests = s.line.busy_until <= sample && line_level == 0;
    if (line_rests && s.output == SpeakerOutput::coupled &&
        couple_plays_through(s.coupling, sample, n)) {
      play_clean(s.clean, clean_level, s.coupling, o, sample, n, shaper);  // PWM playing
      continue;
    }
    if (line_rests) {
      // The line rests at zero (the clean model while it plays PWM, or silence).
      path_run(s.clean, clean_level, sample, n,
               [&](std::int64_t i, double clean_in) { mix[i] = clean_in; });
    } else {
      path_run(s.line, line_level, sample, n,
               [&](std::int64_t i, double line_in) { mix[i] = line_in; });
      path_run(s.clean, clean_level, sample, n,
               [&](std::int64_t i, double clean_in) { mix[i] += clean_in; });
    }
    if (s.output == SpeakerOutput::direct) {
      for (std::int64_t i = 0; i < n; ++i) o[i] = shaper.next(mix[i]);
    } else {
      couple(s.coupling, mix, o, sample, n, shaper);
    }
  }
  s.rendered += count;
  s.line.level_out = line_level;
  s.clean.level_out = clean_level;
  s.shaping_e1 = shaper.e1;
  s.shaping_e2 = shaper.e2;
}

struct StepPlace {
  std::int64_t first = 0;  // the first sample the step touches
  double phase = 0;        // where between two samples the edge lies, [0, 1)
};

// A step written from ring position `start` on: what ran past the ring's end goes to its
// beginning, where those samples are.
void fold_tail(SpeakerPath& path, std::int64_t start, int taps) {
  float* r = path.residual.data();
  for (std::int64_t i = 0; i < start + taps - ring_size; ++i) {
    r[i] += r[ring_size + i];
    r[ring_size + i] = 0;
  }
}

// Where a step at `at` lands; makes room for it in the ring.
// The ring is full: its first `overflow` samples are rendered now and kept for the host.
[[gnu::noinline]] void render_to_backlog(Speaker& s, std::int64_t overflow) {
  const std::size_t at = s.backlog.size();
  s.backlog.resize(at + static_cast<std::size_t>(overflow));
  render_block(s, s.backlog.data() + at, overflow);
}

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

// What a step at `at` of `size` needs besides its taps: room in the ring, its ideal part and
// where its taps go (returned; `phase`: where between two samples the edge lies).
inline std::int64_t enter_step(Speaker& s, SpeakerPath& path, int lead, int taps, EmuTime at,
                               double size, double& phase) {
  const StepPlace place = place_step(s, lead, taps, at);
  phase = place.phase;
  path.delta[(place.first + lead) & ring_mask] += size;
  path.busy_until = std::max(path.busy_until, place.first + taps);
  return place.first & ring_mask;
}

// The line's taps, an edge's interpolated between two rows.
[[gnu::noinline]] QUIMBEL_TAP_CLONES void add_line_taps(float* __restrict out,
                                                        const float* __restrict r0, float a,
                                                        float b) {
  add_taps<line_taps>(out, r0, r0 + line_taps, a, b);
}

[[gnu::noinline]] void line_step(Speaker& s, EmuTime at, double level) {
  const StepTable& table = s.tables->line;
  const double size = level - s.line.level_in;
  double phase = 0;
  const std::int64_t start = enter_step(s, s.line, line_lead, line_taps, at, size, phase);
  s.line.level_in = level;
  const double scaled = phase * line_phases;
  const int p = std::min(static_cast<int>(scaled), line_phases - 1);
  const float w = static_cast<float>(scaled - p);
  const float* r0 = table.rows.data() + static_cast<std::ptrdiff_t>(p) * line_taps;
  add_line_taps(s.line.residual.data() + start, r0, static_cast<float>(size) * (1 - w),
                static_cast<float>(size) * w);
  if (start + line_taps > ring_size) fold_tail(s.line, start, line_taps);
}

// The clean path's step to `level`, its taps from sample `first` on, the ring as it is.
[[gnu::always_inline]] inline void put_clean_step(Speaker& s, std::int64_t first, double phase,
                                                  double level) {
  const float size = enter_clean_step(s, first, level);
  const std::int64_t start = first & ring_mask;
  add_taps<clean_taps>(s.clean.residual.data() + start, clean_row(s, clean_row_index(phase)), size);
  if (start + clean_taps > ring_size) fold_tail(s.clean, start, clean_taps);
}

[[gnu::noinline]] QUIMBEL_TAP_CLONES void clean_step(Speaker& s, EmuTime at, double level) {
  const StepPlace place = place_step(s, clean_lead, clean_taps, at);
  put_clean_step(s, place.first, place.phase, level);
}

inline void line_to(Speaker& s, EmuTime at, double level) {
  if (level != s.line.level_in) line_step(s, at, level);
}

inline void clean_to(Speaker& s, EmuTime at, double level) {
  finish_waiting(s);
  if (level != s.clean.level_in) clean_step(s, at, level);
}

// The open period is played as the line itself.
void commit_line(Speaker& s) {
  s.grid_valid = false;
  clean_to(s, s.period_start, 0);
  line_to(s, s.period_start, s.period_start_high ? 1 : 0);
  for (int i = 0; i < s.pending_count; ++i) {
    line_to(s, s.pending[i].at, s.pending[i].high ? 1 : 0);
  }
  s.pending_count = 0;
  s.period_open = false;
}

// The open period, ending with the write at `end`, is played as one DAC sample held from its
// start on the grid to the next. Its value is what the count means: low for count + 1 clocks
// from the write, high for the rest. The line itself only confirms it: where it did something
// else (speaker off, gate games), the line's own high time is the value.
// Returns that value as a fraction of two lengths; the period is closed and the grid moved
// on to the next.
struct DacSample {
  EmuTime at = 0;     // where it begins on the grid
  double high = 0;    // how long the DAC's output is high
  double length = 0;  // of how long
};

inline DacSample clean_sample(Speaker& s, EmuTime end) {
  const EmuTime length = end - s.period_start;
  if (!s.grid_valid) {
    s.grid_start = s.period_start;
    s.grid_period = static_cast<double>(length);
  }
  // The arithmetic runs on lengths from the grid's start, small numbers: exact in a double,
  // and a short chain from the write to the value (this is on the path of every tick).
  s.grid_period += (static_cast<double>(length) - s.grid_period) / 16;
  const double grid_length =
      s.grid_period + (static_cast<double>(end - s.grid_start) - s.grid_period) / 8;
  EmuTime high_time = s.period_high;
  if (s.line_high) high_time += end - s.period_mark;
  const double meant =
      std::max(0.0, grid_length - static_cast<double>((static_cast<EmuTime>(s.period_count) + 1) *
                                                      time_per_pit_clock));
  const double high = static_cast<double>(high_time);
  const EmuTime at = s.grid_start;
  s.grid_start += static_cast<EmuTime>(grid_length + 0.5);
  s.grid_valid = true;
  s.pending_count = 0;
  s.period_open = false;
  return {at, std::fabs(meant - high) <= static_cast<double>(count_tolerance) ? meant : high,
          grid_length};
}

// An open period that has lasted longer than a PWM period can is no DAC sample.
inline void expire(Speaker& s, EmuTime now) {
  if (!s.period_open || now <= s.period_deadline) return;
  commit_line(s);
  s.last_period = 0;
}

EmuTime advance_to(Speaker& s, EmuTime at) {
  s.last_at = std::max(s.last_at, at);
  return s.last_at;
}

// An edge within the open period: kept, and the line's high time so far summed.
inline void join_period(Speaker& s, EmuTime at, bool high) {
  if (!high) s.period_high += at - s.period_mark;  // it was high until now
  s.period_mark = at;
  s.pending[s.pending_count++] = {at, high};
}

// An edge that does not simply join the open period.
[[gnu::noinline]] void edge_slow(Speaker& s, EmuTime at, bool high) {
  expire(s, at);
  if (s.period_open) {
    if (s.pending_count < static_cast<int>(s.pending.size())) {
      join_period(s, at, high);
      return;
    }
    commit_line(s);  // far too busy for a PWM period
    s.last_period = 0;
  }
  line_to(s, at, high ? 1 : 0);
}

// A period opens with a count written in mode 0.
inline void open_period(Speaker& s, EmuTime at, std::uint32_t count) {
  s.period_open = true;
  s.period_start = at;
  s.period_start_high = s.line_high;
  s.period_count = count;
  s.period_deadline = at + (s.last_period ? s.last_period + period_tolerance : longest_period);
  s.period_high = 0;
  s.period_mark = at;
  s.pending_count = 0;
}

// For count_write, whose fast way calls nothing but in its last step.
[[gnu::noinline]] void clean_to_anyhow(Speaker& s, EmuTime at, double level) {
  clean_to(s, at, level);
}

// A count loaded into timer 2 (clean model), whatever it means.
[[gnu::noinline]] void count_write_general(Speaker& s, EmuTime at, PitMode mode,
                                           std::uint32_t count) {
  finish_waiting(s);
  at = advance_to(s, at);
  expire(s, at);
  if (s.period_open) {
    const EmuTime length = at - s.period_start;
    const bool usable = length >= shortest_period && length <= longest_period;
    if (usable && s.last_period && std::abs(length - s.last_period) <= period_tolerance) {
      const EmuTime line_at = s.period_start;
      const DacSample sample = clean_sample(s, at);
      line_to(s, line_at, 0);
      clean_to(s, sample.at, dac_level(sample.high, sample.length));
    } else {
      commit_line(s);
    }
    s.last_period = usable ? length : 0;
  }
  if (mode == PitMode::terminal_count) {
    open_period(s, at, count);
  } else {
    s.last_period = 0;
  }
}

// While PWM plays, nearly every count write is the same: the period it closes is one more
// DAC sample on the grid, the next opens in mode 0, the line path rests and the step to the
// new value fits in the ring as it stands. That case runs here without a call (what a call
// saves and restores costs as much as the rest of it); anything else goes the general way.
[[gnu::always_inline]] inline void count_write(Speaker& s, EmuTime at, PitMode mode,
                                               std::uint32_t count) {
  if (s.model != SpeakerModel::clean) return;  // the line plays as it is
  const EmuTime length = at - s.period_start;
  const bool steady = s.period_open && s.grid_valid && at >= s.last_at && at <= s.period_deadline &&
                      mode == PitMode::terminal_count && length >= shortest_period &&
                      length <= longest_period && s.last_period != 0 &&
                      std::abs(length - s.last_period) <= period_tolerance && s.line.level_in == 0;
  if (!steady) return count_write_general(s, at, mode, count);
  // What earlier writes handed on: the taps of the step two writes back, then the DAC sample
  // of the last write, its division long done by now.
  add_waiting_taps(s);
  enter_waiting_sample(s);
  s.last_at = at;
  const DacSample sample = clean_sample(s, at);
  s.last_period = length;
  open_period(s, at, count);
  const SamplePosition pos = position(sample.at);
  const std::int64_t first = pos.sample - clean_lead + 1;
  if (first < s.rendered || first + clean_taps > s.rendered + ring_size ||
      (first & ring_mask) + clean_taps > ring_size) {
    return clean_to_anyhow(s, sample.at, dac_level(sample.high, sample.length));
  }
  // The sample waits for the next write, its taps for the one after (or for whatever comes
  // first): a step entered at once would hold up the machine's own work behind the division
  // that gives its size.
  s.sample_waiting = true;
  s.waiting_high = sample.high;
  s.waiting_length = sample.length;
  s.waiting_phase = pos.phase;
  s.waiting_first = first;
}

void sink_edge(void* context, EmuTime at, bool high) {
  speaker_edge(*static_cast<Speaker*>(context), at, high);
}

QUIMBEL_TAP_CLONES void sink_count(void* context, EmuTime at, PitMode mode, std::uint32_t count) {
  count_write(*static_cast<Speaker*>(context), at, mode, count);
}

void sink_connect(void* context, EmuTime at, bool connected) {
  speaker_connect(*static_cast<Speaker*>(context), at, connected);
}

}  // namespace

void speaker_init(Speaker& s, SpeakerModel model, SpeakerOutput output) {
  s = Speaker{};
  s.model = model;
  s.output = output;
  s.tables = &speaker_tables();
  for (SpeakerPath* path : {&s.line, &s.clean}) {
    path->residual.assign(ring_size + ring_tail, 0.0f);
    path->delta.assign(ring_size, 0.0);
  }
}

void speaker_edge(Speaker& s, EmuTime at, bool high) {
  at = advance_to(s, at);
  if (high == s.line_high) return;
  s.line_high = high;
  // The common case while PWM plays: the edge belongs to the open period.
  if (s.period_open && at <= s.period_deadline &&
      s.pending_count < static_cast<int>(s.pending.size())) {
    join_period(s, at, high);
    return;
  }
  edge_slow(s, at, high);
}

QUIMBEL_TAP_CLONES void speaker_count_write(Speaker& s, EmuTime at, PitMode mode,
                                            std::uint32_t count) {
  count_write(s, at, mode, count);
}

std::size_t speaker_render(Speaker& s, EmuTime up_to, std::int16_t* out, std::size_t capacity) {
  expire(s, std::max(s.last_at, up_to));
  std::size_t written = 0;
  while (written < capacity && s.backlog_read < s.backlog.size()) {
    out[written++] = s.backlog[s.backlog_read++];
  }
  if (s.backlog_read == s.backlog.size()) {
    s.backlog.clear();
    s.backlog_read = 0;
  }
  const std::int64_t due = speaker_samples_before(up_to) - s.rendered;
  const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(capacity - written), due);
  if (n > 0) render_block(s, out + written, n);
  return written + static_cast<std::size_t>(std::max<std::int64_t>(n, 0));
}

SpeakerSink speaker_sink(Speaker& s) {
  return {sink_edge, &s, sink_count, sink_connect};
}

void speaker_connect(Speaker& s, EmuTime at, bool connected) {
  at = advance_to(s, at);
  if (s.output == SpeakerOutput::direct) return;
  SpeakerCoupling& c = s.coupling;
  if (connected == c.connected) return;
  c.connected = connected;
  // What the line does from `at` on is heard from half a kernel before it.
  const std::int64_t heard = position(at).sample - clean_lead + 1;
  SpeakerGate gate;
  gate.connected = connected;
  gate.sample = std::max(s.rendered, heard - (connected ? 0 : fade_out_samples));
  gate.fade = static_cast<std::int32_t>(std::max<std::int64_t>(0, heard - gate.sample));
  if (c.gate_count == static_cast<int>(c.gates.size())) {
    --c.gate_count;  // the last gate waiting was the opposite of this one: the two cancel
    return;
  }
  c.gates[c.gate_count++] = gate;
}

void ramp_to(GainRamp& r, float target, std::int32_t samples) {
  r.from = ramp_value(r);  // on from where it is, without a jump
  r.to = target;
  r.length = std::max<std::int32_t>(samples, 0);
  r.done = 0;
}

void ramp_apply(GainRamp& r, std::int16_t* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!ramp_moving(r) && r.to == 1) return;
    samples[i] = static_cast<std::int16_t>(std::lround(samples[i] * ramp_next(r)));
  }
}

}  // namespace quimbel
