#include "tools/content/music.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace quimbel::content {
namespace {

constexpr double pi = std::numbers::pi;
constexpr int block_ticks = static_cast<int>(block_length);
constexpr double step_ticks = block_ticks / 16.0;  // an eighth note: 2,999 ticks, 0.186 s
constexpr double top_harmonic_hz = 6'000.0;        // the PWM carries little above 7 kHz
constexpr int half_steps = 32;                     // sixteenth notes a block

double midi_hz(double note) {
  return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

// A second-order section (the audio cookbook's low, high and band passes).
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

  double run(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

enum class Pass { low, high, band };

Biquad make_filter(Pass pass, double hz, double q) {
  const double w = 2.0 * pi * hz / tick_rate_hz;
  const double alpha = std::sin(w) / (2.0 * q);
  const double c = std::cos(w);
  double b0 = 0, b1 = 0, b2 = 0;
  switch (pass) {
    case Pass::low:
      b0 = b2 = (1.0 - c) / 2.0;
      b1 = 1.0 - c;
      break;
    case Pass::high:
      b0 = b2 = (1.0 + c) / 2.0;
      b1 = -(1.0 + c);
      break;
    case Pass::band:
      b0 = alpha;
      b1 = 0;
      b2 = -alpha;
      break;
  }
  const double a0 = 1.0 + alpha;
  Biquad f;
  f.b0 = b0 / a0;
  f.b1 = b1 / a0;
  f.b2 = b2 / a0;
  f.a1 = -2.0 * c / a0;
  f.a2 = (1.0 - alpha) / a0;
  return f;
}

// Noise from a fixed seed: every build renders the same drums.
struct Noise {
  std::uint32_t state = 0x1234567u;
  double next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
  }
};

enum class Wave { saw, square, pulse };

struct Voice {
  Wave wave = Wave::square;
  double attack = 0.005;  // seconds
  double decay = 0.2;     // seconds, towards the sustain level
  double sustain = 0.5;
  double release = 0.03;  // seconds, after the gate
  double damping = 0.0;   // harmonic k is weighted by exp(-(k - 1) * (damping + closing * t))
  double closing = 0.0;   // per second: the tone darkens as it sounds
  double vibrato = 0.0;   // depth in semitones, after the first 0.15 s
};

double harmonic_weight(Wave wave, int k) {
  switch (wave) {
    case Wave::saw:
      return 1.0 / k;
    case Wave::square:
      return (k & 1) ? 1.0 / k : 0.0;
    case Wave::pulse:  // a quarter duty cycle
      return std::sin(k * pi / 4.0) / k;
  }
  return 0.0;
}

using Bus = std::vector<double>;  // block_ticks values

// Adds one note, built from its harmonics below top_harmonic_hz so that nothing folds back.
void add_note(Bus& bus, const Voice& v, double start_tick, double gate_ticks, double note,
              double gain) {
  const double hz = midi_hz(note);
  const int harmonics = std::max(1, static_cast<int>(top_harmonic_hz / (hz * 1.02)));
  const double gate = gate_ticks / tick_rate_hz;
  const int first = static_cast<int>(std::ceil(start_tick));
  const int last = std::min(
      block_ticks, static_cast<int>(start_tick + gate_ticks + 6.0 * v.release * tick_rate_hz));
  double phase = 0.0;
  for (int i = std::max(first, 0); i < last; ++i) {
    const double t = (i - start_tick) / tick_rate_hz;
    double env =
        std::min(1.0, t / v.attack) * (v.sustain + (1.0 - v.sustain) * std::exp(-t / v.decay));
    if (t > gate) env *= std::exp(-(t - gate) / v.release);
    const double wobble = t > 0.15 ? v.vibrato * std::sin(2.0 * pi * 5.5 * (t - 0.15)) : 0.0;
    phase += 2.0 * pi * hz * std::pow(2.0, wobble / 12.0) / tick_rate_hz;
    const double damp = v.damping + v.closing * t;
    double s = 0.0;
    for (int k = 1; k <= harmonics; ++k) {
      const double w = harmonic_weight(v.wave, k);
      if (w != 0.0) s += w * std::exp(-(k - 1) * damp) * std::sin(k * phase);
    }
    bus[i] += gain * env * s;
  }
}

// The drum voice: a kick (a falling sine, driven a little), a snare (tone and band-passed
// noise) and a hi-hat (high-passed noise).
enum class Drum { kick, snare, hat, open_hat };

void add_drum(Bus& bus, Noise& noise, Drum drum, double start_tick, double gain) {
  const int first = static_cast<int>(std::ceil(start_tick));
  const double length = drum == Drum::kick ? 0.3 : drum == Drum::snare ? 0.25 : 0.2;
  const int last = std::min(block_ticks, first + static_cast<int>(length * tick_rate_hz));
  Biquad snare_band = make_filter(Pass::band, 2'200.0, 0.8);
  Biquad hat_high = make_filter(Pass::high, 4'500.0, 0.7);
  double phase = 0.0;
  for (int i = first; i < last; ++i) {
    const double t = (i - start_tick) / tick_rate_hz;
    double s = 0.0;
    switch (drum) {
      case Drum::kick: {
        phase += 2.0 * pi * (62.0 + 140.0 * std::exp(-t / 0.02)) / tick_rate_hz;
        s = std::tanh(3.5 * std::sin(phase)) * std::exp(-t / 0.1);
        break;
      }
      case Drum::snare: {
        phase += 2.0 * pi * 190.0 / tick_rate_hz;
        s = 0.45 * std::sin(phase) * std::exp(-t / 0.04) +
            1.6 * snare_band.run(noise.next()) * std::exp(-t / 0.07);
        break;
      }
      case Drum::hat:
        s = hat_high.run(noise.next()) * std::exp(-t / 0.018);
        break;
      case Drum::open_hat:
        s = hat_high.run(noise.next()) * std::exp(-t / 0.07);
        break;
    }
    bus[i] += gain * s;
  }
}

struct Chord {
  int bass;                  // MIDI note
  std::array<int, 3> tones;  // for the arpeggio
};

constexpr Chord am{45, {69, 72, 76}};
constexpr Chord c_major{48, {67, 72, 76}};
constexpr Chord dm{50, {65, 69, 74}};
constexpr Chord e_major{40, {68, 71, 76}};
constexpr Chord f_major{41, {65, 69, 72}};
constexpr Chord g_major{43, {67, 71, 74}};

struct Note {
  double step;    // eighth notes from the block's start
  double length;  // eighth notes the note is held
  int pitch;      // MIDI note
};

// One block: a chord every half bar, and patterns of one character per eighth (bass: r root,
// o octave, f fifth) or per sixteenth (drums: x hit, o soft, - open hat).
struct Block {
  std::array<Chord, 4> chords;
  const char* bass;
  bool arpeggio;
  const char* kick;
  const char* snare;
  const char* hat;
  std::array<Note, 12> lead;
};

constexpr Note rest{-1, 0, 0};

// A minor throughout. Each block opens on a chord that follows E or G and ends on E or G.
constexpr std::array<Block, block_count> score = {{
    {{am, am, f_major, g_major},
     "rorrorrorrorrofo",
     true,
     "x.......x.......x.......x.....o.",
     "....x.......x.......x.......x...",
     "x.o.x.o.x.o.x.o.x.o.x.o.x.o.x.-.",
     {{{0, 2, 69},
       {2, 1, 72},
       {3, 1, 76},
       {4, 1.5, 74},
       {5.5, 0.5, 72},
       {6, 2, 69},
       {8, 2, 72},
       {10, 1, 69},
       {11, 1, 72},
       {12, 2, 74},
       {14, 1.5, 71},
       rest}}},
    {{am, c_major, dm, e_major},
     "roroforororofoor",
     true,
     "x.......x.....x.x.......x.....x.",
     "....x.......x.......x.......x..o",
     "xoxoxoxoxoxoxoxoxoxoxoxoxoxox-x.",
     {{{0, 3, 76},
       {3, 1, 74},
       {4, 2, 76},
       {6, 1, 79},
       {7, 1, 76},
       {8, 2, 77},
       {10, 1, 76},
       {11, 1, 74},
       {12, 2, 71},
       {14, 1.5, 68},
       rest,
       rest}}},
    {{f_major, g_major, am, g_major},
     "rrorrrofrrorrofo",
     true,
     "x.....x.x.......x.....x.x.......",
     "....x.......x.......x.......x...",
     "x.o.x.o.-.o.x.o.x.o.x.o.-.o.xoxo",
     {{{0, 2, 81},
       {2, 1, 79},
       {3, 1, 77},
       {4, 2, 79},
       {6, 1, 74},
       {7, 1, 71},
       {8, 3, 76},
       {11, 1, 72},
       {12, 2, 74},
       {14, 1.5, 79},
       rest,
       rest}}},
    {{dm, f_major, e_major, e_major},
     "r...r.o.r.r.rofo",
     false,
     "x...............x.......x.......",
     "................x...o...x.o.xoxx",
     "..o...o...o...o.x.o.x.o.x.o.x.o.",
     {{{0, 3, 77},
       {3, 1, 76},
       {4, 2, 72},
       {6, 2, 69},
       {8, 1, 68},
       {9, 1, 71},
       {10, 1, 76},
       {11, 1, 80},
       {12, 3.5, 83},
       rest,
       rest,
       rest}}},
}};

constexpr Voice bass_voice{Wave::saw, 0.004, 0.12, 0.45, 0.02, 0.05, 6.0, 0.0};
constexpr Voice lead_voice{Wave::square, 0.006, 0.25, 0.6, 0.05, 0.12, 0.5, 0.18};
constexpr Voice arp_voice{Wave::pulse, 0.002, 0.05, 0.15, 0.02, 0.2, 3.0, 0.0};

// `opening`: ticks at the block's start that the player does not take from the file; what
// falls on the downbeat starts after them.
Bus render_block(const Block& b, double opening) {
  Bus bass(block_ticks), lead(block_ticks), arp(block_ticks), drums(block_ticks), mix(block_ticks);
  const auto at = [&](double tick) { return std::max(tick, opening); };
  for (int step = 0; step < 16; ++step) {
    const Chord& chord = b.chords[step / 4];
    const char c = b.bass[step];
    const int offset = c == 'o' ? 12 : c == 'f' ? 7 : 0;
    if (c != '.')
      add_note(bass, bass_voice, at(step * step_ticks), 0.7 * step_ticks, chord.bass + offset, 1.0);
  }
  if (b.arpeggio) {
    for (int h = 0; h < half_steps; ++h) {
      const Chord& chord = b.chords[h / 8];
      const int order[4] = {0, 1, 2, 1};
      const int pitch = chord.tones[order[h % 4]] + 12 * (h % 8 >= 4 ? 1 : 0);
      add_note(arp, arp_voice, at(h * step_ticks / 2), 0.4 * step_ticks, pitch, 1.0);
    }
  }
  for (const Note& n : b.lead)
    if (n.step >= 0)
      add_note(lead, lead_voice, at(n.step * step_ticks), n.length * step_ticks, n.pitch, 1.0);
  Noise noise;
  for (int h = 0; h < half_steps; ++h) {
    const double when = at(h * step_ticks / 2);
    if (b.kick[h] != '.') add_drum(drums, noise, Drum::kick, when, b.kick[h] == 'x' ? 1.0 : 0.6);
    if (b.snare[h] != '.')
      add_drum(drums, noise, Drum::snare, when, b.snare[h] == 'x' ? 0.6 : 0.35);
    if (b.hat[h] == '-')
      add_drum(drums, noise, Drum::open_hat, when, 0.22);
    else if (b.hat[h] != '.')
      add_drum(drums, noise, Drum::hat, when, b.hat[h] == 'x' ? 0.3 : 0.17);
  }
  for (int i = 0; i < block_ticks; ++i)
    mix[i] = 0.26 * bass[i] + 0.36 * lead[i] + 0.15 * arp[i] + 0.6 * drums[i];
  return mix;
}

}  // namespace

std::vector<std::int16_t> render_music() {
  std::array<Bus, block_count> blocks;
  for (int k = 0; k < block_count; ++k) {
    // Block 1's downbeat starts where the player's first read begins: the offsets before it
    // stay zero, which holds the speaker line low, so that stretch sounds as the first
    // half-wave of its kick.
    blocks[k] = render_block(score[k], k == 0 ? double{first_block_first_offset} : 0.0);
  }

  // One gain for all four blocks, so they sit at one level; then a gentle saturation for
  // loudness, and a steep low pass (four sections) that keeps the result below 7 kHz.
  double peak = 0.0;
  for (const Bus& b : blocks)
    for (double s : b) peak = std::max(peak, std::abs(s));
  constexpr double drive = 2.4;
  std::vector<double> out(static_cast<std::size_t>(block_count) * block_ticks);
  constexpr double butterworth_q[4] = {0.5098, 0.6013, 0.9000, 2.5629};
  for (int k = 0; k < block_count; ++k) {
    std::array<Biquad, 4> low;
    for (int s = 0; s < 4; ++s) low[s] = make_filter(Pass::low, 6'000.0, butterworth_q[s]);
    for (int i = 0; i < block_ticks; ++i) {
      double s = std::tanh(drive * blocks[k][i] / peak) / std::tanh(drive);
      for (Biquad& f : low) s = f.run(s);
      // Short fades at both ends (1 ms in, 10 ms out, over what remains of the last notes):
      // the block meets any other without a click.
      constexpr int fade_in = 16;
      constexpr int fade_out = 160;
      if (i < fade_in) s *= static_cast<double>(i) / fade_in;
      if (block_ticks - 1 - i < fade_out) s *= static_cast<double>(block_ticks - 1 - i) / fade_out;
      out[static_cast<std::size_t>(k) * block_ticks + i] = s;
    }
  }
  double top = 0.0;
  for (double s : out) top = std::max(top, std::abs(s));
  constexpr double headroom = 0.97;  // just short of full scale
  std::vector<std::int16_t> pcm(out.size());
  for (std::size_t i = 0; i < out.size(); ++i)
    pcm[i] = static_cast<std::int16_t>(std::lround(out[i] / top * headroom * 32767.0));
  return pcm;
}

std::vector<std::uint8_t> encode_wav(const std::int16_t* samples, std::size_t count, int rate) {
  std::vector<std::uint8_t> w;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) w.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](std::uint16_t v) {
    w.push_back(static_cast<std::uint8_t>(v));
    w.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto tag = [&](const char* t) {
    for (int i = 0; i < 4; ++i) w.push_back(static_cast<std::uint8_t>(t[i]));
  };
  const auto data_bytes = static_cast<std::uint32_t>(count * 2);
  w.reserve(44 + data_bytes);
  tag("RIFF");
  u32(36 + data_bytes);
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(static_cast<std::uint32_t>(rate));
  u32(static_cast<std::uint32_t>(rate) * 2);
  u16(2);
  u16(16);
  tag("data");
  u32(data_bytes);
  for (std::size_t i = 0; i < count; ++i) u16(static_cast<std::uint16_t>(samples[i]));
  return w;
}

}  // namespace quimbel::content
