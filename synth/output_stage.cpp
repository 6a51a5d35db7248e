#include "synth/output_stage.h"

#include <cmath>
#include <numbers>

#include "synth/path.h"
#include "synth/speaker_model.h"

namespace quimbel::synth {
namespace {

constexpr double pi = std::numbers::pi;
constexpr std::int64_t render_chunk = 256;  // samples at a time, on the stack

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
// After a connection the output stays silent while the line rests: what it does there is no
// sound yet (the click of the connection itself, a player holding the line low before its
// first tick). The sound opens at the first sample a tenth of the line's swing away from the
// rest. There the coupling is charged to half the swing, where a PWM DAC's middle value and
// a square wave have their mean, so the sound starts around zero: a coupling charged from the
// resting line would start it with a step of half the swing, a thump. What the mean differs by
// the high-pass takes out as it plays. The fade in from there lasts 3 ms: no click, and the
// first tick is heard at full level.
constexpr double opening_threshold = 0.1;  // in the line's units
constexpr double opening_charge = 0.5;
constexpr std::int32_t fade_in_samples = 3 * speaker_rate_hz / 1000;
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

// How a sample of the coupled signal (the line less the coupling's charge, `y`) goes out:
// rounded off past the knee, faded by `gain`, to 16 bits. Without a cone, as it is.
struct Plain {
  Shaper& shaper;
  std::int16_t play(double y) { return shaper.next(soft_knee(y)); }
  std::int16_t fade(double y, float gain) { return shaper.next(soft_knee(y) * gain); }
  std::int16_t silent() { return 0; }
  void rest() { shaper.e1 = shaper.e2 = 0; }
};

// The small cone: the band a 2.25-inch speaker in a PC's case plays, as two second-order
// Butterworth sections, a high-pass at 120 Hz (below the cone's resonance in its box it
// falls 12 dB an octave) and a low-pass at 4.3 kHz (above it, the cone's mass). Each is the
// analog section through the bilinear transform with its corner prewarped: the response at
// f is the analog one at r = tan(pi f / rate) / tan(pi corner / rate), r^2 / sqrt(1 + r^4) for
// the high-pass and 1 / sqrt(1 + r^4) for the low-pass. The fade comes before the cone, so
// that the cone rings out after it as the speaker would, and the knee after it.
constexpr double cone_high_pass_hz = 120;
constexpr double cone_low_pass_hz = 4'300;

struct ConeCoefficients {
  double b0, b1, b2, a1, a2;
};

// tan(x) for the small angles of the corners, by its series at compile time: the same
// coefficients from every compiler and library (a library's tan may differ in the last bit,
// and the page's samples are the desktop's).
constexpr double small_tan(double x) {
  double sine = 0;
  double cosine = 0;
  double term = 1;  // x^n / n!
  for (int n = 0; n < 30; ++n) {
    if (n % 4 == 0) cosine += term;
    if (n % 4 == 1) sine += term;
    if (n % 4 == 2) cosine -= term;
    if (n % 4 == 3) sine -= term;
    term = term * x / (n + 1);
  }
  return sine / cosine;
}

constexpr ConeCoefficients butterworth(double corner_hz, bool high_pass) {
  const double k = small_tan(pi * corner_hz / speaker_rate_hz);
  const double norm = 1 / (1 + std::numbers::sqrt2 * k + k * k);
  const double a1 = 2 * (k * k - 1) * norm;
  const double a2 = (1 - std::numbers::sqrt2 * k + k * k) * norm;
  if (high_pass) return {norm, -2 * norm, norm, a1, a2};
  return {k * k * norm, 2 * k * k * norm, k * k * norm, a1, a2};
}

constexpr ConeCoefficients cone_high = butterworth(cone_high_pass_hz, true);
constexpr ConeCoefficients cone_low = butterworth(cone_low_pass_hz, false);

inline double cone_section(const ConeCoefficients& f, SpeakerConeSection& z, double x) {
  const double y = f.b0 * x + f.b1 * z.x1 + f.b2 * z.x2 - f.a1 * z.y1 - f.a2 * z.y2;
  z.x2 = z.x1;
  z.x1 = x;
  z.y2 = z.y1;
  z.y1 = y;
  return y;
}

// Below this the cone's ringing is far under the last bit: it has come to rest.
constexpr double cone_rest = 1e-9;

struct ThroughCone {
  Shaper& shaper;
  SpeakerConeFilter& cone;
  double next(double y) {
    cone.resting = false;
    return cone_section(cone_low, cone.low, cone_section(cone_high, cone.high, y));
  }
  std::int16_t play(double y) { return shaper.next(soft_knee(next(y))); }
  std::int16_t fade(double y, float gain) { return shaper.next(soft_knee(next(y * gain))); }
  // Silent: what the cone still rings with, until it comes to rest.
  std::int16_t silent() {
    if (cone.resting) return 0;
    const double y = next(0);
    const SpeakerConeSection& h = cone.high;
    const SpeakerConeSection& l = cone.low;
    if (std::fabs(h.x1) + std::fabs(h.x2) + std::fabs(h.y1) + std::fabs(h.y2) + std::fabs(l.x1) +
            std::fabs(l.x2) + std::fabs(l.y1) + std::fabs(l.y2) <
        cone_rest) {
      cone = SpeakerConeFilter{};
      return 0;
    }
    return shaper.next(soft_knee(y));
  }
  void rest() {
    if (cone.resting) shaper.e1 = shaper.e2 = 0;
  }
};

// The gates due by `sample`, in order.
void take_gates(SpeakerCoupling& c, std::int64_t sample) {
  while (c.gate_count > 0 && c.gates[0].sample <= sample) {
    const SpeakerGate g = c.gates[0];
    std::copy(c.gates.begin() + 1, c.gates.begin() + c.gate_count, c.gates.begin());
    --c.gate_count;
    if (g.connected) {
      c.waiting = true;
      if (ramp_value(c.gain) != 0) ramp_to(c.gain, 0, fade_out_samples);
    } else {
      c.waiting = false;
      ramp_to(c.gain, 0, g.fade);
    }
  }
}

// The stage playing samples [i, end) of `out`, sample `first + i` onwards, each sample's level
// `in(i)` (called once, in order): the high-pass two samples a step from each even sample,
// then 16 bits. Returns the bias after them. The pairs are the output's own, not the render's:
// however a host splits its renders, every sample comes out of the same sums.
template <typename In, typename Emit>
inline double play(SpeakerCoupling& c, double bias, In in, std::int16_t* out, std::int64_t i,
                   std::int64_t end, std::int64_t first, Emit& emit) {
  if (i < end && c.mid_pair) {  // the second half of the last render's pair
    const double x1 = in(i);
    out[i] = emit.play(x1 - bias);
    bias = coupling_keep_2 * c.pair_bias + (coupling_keep * c.pair_k0 + coupling_rate * x1);
    c.mid_pair = false;
    ++i;
  } else if (i < end && ((first + i) & 1)) {  // a run that begins at an odd sample
    const double x = in(i);
    out[i] = emit.play(x - bias);
    bias = coupling_keep * bias + coupling_rate * x;
    ++i;
  }
  for (; i + 1 < end; i += 2) {
    const double x0 = in(i);
    const double x1 = in(i + 1);
    const double k0 = coupling_rate * x0;
    const double k1 = coupling_rate * x1;
    const double next = coupling_keep * bias + k0;
    out[i] = emit.play(x0 - bias);
    out[i + 1] = emit.play(x1 - next);
    bias = coupling_keep_2 * bias + (coupling_keep * k0 + k1);
  }
  if (i < end) {  // a pair's first half; the bias after it is the one its second half needs
    const double x0 = in(i);
    const double k0 = coupling_rate * x0;
    out[i] = emit.play(x0 - bias);
    c.mid_pair = true;
    c.pair_bias = bias;
    c.pair_k0 = k0;
    bias = coupling_keep * bias + k0;
  }
  return bias;
}

// The coupled output stage for `n` samples from `first`: the high-pass, the fades, 16 bits.
// The samples are taken in runs between the stage's changes (a gate, the sound's opening),
// each run one plain loop.
template <typename Emit>
void couple(SpeakerCoupling& c, const double* level, std::int16_t* out, std::int64_t first,
            std::int64_t n, Emit emit) {
  double bias = c.bias;
  for (std::int64_t i = 0; i < n;) {
    take_gates(c, first + i);
    std::int64_t end = n;
    if (c.gate_count > 0) end = std::min(end, c.gates[0].sample - first);
    const bool silent = !ramp_moving(c.gain) && c.gain.to == 0;
    if (silent || ramp_moving(c.gain)) c.mid_pair = false;  // these step one sample at a time
    if (silent && c.waiting) {
      for (; i < end; ++i) {
        if (std::fabs(level[i] - bias) > opening_threshold) {
          c.waiting = false;
          bias = opening_charge;
          ramp_to(c.gain, 1, fade_in_samples);
          break;
        }
        bias += resting_rate * (level[i] - bias);
        out[i] = emit.silent();
      }
      emit.rest();
    } else if (silent) {
      for (; i < end; ++i) {
        bias += resting_rate * (level[i] - bias);
        out[i] = emit.silent();
      }
      emit.rest();
    } else if (!ramp_moving(c.gain)) {  // playing
      const auto level_at = [&](std::int64_t j) { return level[j]; };
      bias = play(c, bias, level_at, out, i, end, first, emit);
      i = end;
    } else {  // fading, up to the end of the fade: the pairs start again where it ends, however
              // the host splits its renders
      for (; i < end && ramp_moving(c.gain); ++i) {
        out[i] = emit.fade(level[i] - bias, ramp_next(c.gain));
        bias = coupling_keep * bias + coupling_rate * level[i];
      }
    }
  }
  c.bias = bias;
}

// Whether the stage plays `n` samples from `first` as they are, with nothing changing on the
// way (the gates due at `first` taken first).
inline bool couple_plays_through(SpeakerCoupling& c, std::int64_t first, std::int64_t n) {
  take_gates(c, first);
  return !c.waiting && !ramp_moving(c.gain) && c.gain.to != 0 &&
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
  Plain emit{shaper};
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
    bias = play(c, bias, in, out, i, end, sample, emit);
    i = end;
  }
  const auto resting = [&](std::int64_t) { return level; };
  c.bias = play(c, bias, resting, out, busy, n, sample, emit);
}

}  // namespace

// The speaker's state lives in locals meanwhile.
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
    if (line_rests && s.output == SpeakerOutput::coupled && s.cone == SpeakerCone::none &&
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
      if (s.cone == SpeakerCone::small) {
        couple(s.coupling, mix, o, sample, n, ThroughCone{shaper, s.cone_filter});
      } else {
        couple(s.coupling, mix, o, sample, n, Plain{shaper});
      }
    }
  }
  s.rendered += count;
  s.line.level_out = line_level;
  s.clean.level_out = clean_level;
  s.shaping_e1 = shaper.e1;
  s.shaping_e2 = shaper.e2;
}

void couple_connect(SpeakerCoupling& c, std::int64_t rendered, std::int64_t heard, bool connected) {
  if (connected == c.connected) return;
  c.connected = connected;
  SpeakerGate gate;
  gate.connected = connected;
  gate.sample = std::max(rendered, heard - (connected ? 0 : fade_out_samples));
  gate.fade = static_cast<std::int32_t>(std::max<std::int64_t>(0, heard - gate.sample));
  if (c.gate_count == static_cast<int>(c.gates.size())) {
    --c.gate_count;  // the last gate waiting was the opposite of this one: the two cancel
    return;
  }
  c.gates[c.gate_count++] = gate;
}

}  // namespace quimbel::synth
