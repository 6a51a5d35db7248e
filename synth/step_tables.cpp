#include "synth/step_tables.h"

#include <array>
#include <cmath>
#include <numbers>

#include "synth/speaker.h"

namespace quimbel {
namespace {

constexpr double pi = std::numbers::pi;

// The low-passes' cutoffs and their Kaiser windows' beta; the small speaker's corner.
constexpr double line_cutoff_hz = 20'700;
constexpr double line_beta = 11.2;
constexpr double clean_cutoff_hz = 7'550;
constexpr double clean_beta = 4.6;
constexpr double speaker_corner_hz = 10'000;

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

}  // namespace

const SpeakerTables& speaker_tables() {
  static const SpeakerTables tables = make_tables();
  return tables;
}

}  // namespace quimbel
