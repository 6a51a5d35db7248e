// The PC speaker as the host hears it: the 1-bit speaker line turned into 48 kHz, 16-bit mono.
//
// Two models, chosen once:
// - `line`: the line as it is, every edge a band-limited step at its exact emulated time,
//   through a small speaker's low-pass (line_model.cpp). What a real PC speaker plays comes
//   out, the PWM carrier and its distortion included.
// - `clean`: what pulse-width modulation means. While timer 2 is rewritten in mode 0 at a
//   steady period, each period's high fraction is one sample of a DAC held for that period,
//   its staircase through a reconstruction low-pass (flat to 7 kHz, steep above) that removes
//   the images and the carrier; anything else is played as `line` (clean_model.cpp).
//
// Then the output stage, as a sound card's output plays it (`coupled`, the default): the
// coupling's high-pass takes the line's mean out (a first-order corner at 3 Hz: 20 Hz-7 kHz
// pass unchanged), and the line's whole swing spans just under full scale around zero (each
// side -1 dBFS). Where the speaker is connected (port 61h bit 1) the output stays silent
// while the line rests; where the line leaves its rest the coupling is charged to half its
// swing (a PWM DAC's middle, a square wave's mean) and the sound fades in over 3 ms; where
// it is disconnected, it has faded out before the line drops. So neither the sound's start nor its
// end, nor the end of a run, thumps or clicks. `direct` leaves the stage out: the line's level
// itself (0 silent, 1 the line held high), for measuring the synthesis.
//
// Use: feed every change of the line (`speaker_edge`), every connection and disconnection of
// the speaker (`speaker_connect`) and, for `clean`, every count loaded into timer 2
// (`speaker_count_write`), in time order; `speaker_sink` wires them to a machine. Pull samples with
// `speaker_render`. Sample n is the sound at n / 48,000 s minus a constant `speaker_delay_samples`
// (the synthesis looks that far ahead), so after rendering up to emulated time t exactly
// `speaker_samples_before(t)` samples have come out. Rendering up to t also tells the speaker that
// no edge before about t will come any more; render up to the machine's present time, never ahead
// of it. Nothing is lost if the host renders rarely: what the look-ahead window cannot hold is kept
// for the next render.
//
// Inside: the filter tables (step_tables.h), the ring the steps enter (path.h), each model in
// a file of its own behind one small interface (speaker_model.h: line_model.cpp,
// clean_model.cpp), and the output stage (output_stage.h). No host headers: this builds for
// the browser too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/board.h"
#include "platform/emu_time.h"
#include "synth/gain_ramp.h"

namespace quimbel {

enum class SpeakerModel { line, clean };
enum class SpeakerOutput { coupled, direct };
// What plays the coupled output: `none`, the sound as the output stage gives it; `small`, the
// band of a 2.25-inch speaker in a PC's case (a high-pass at 120 Hz and a low-pass at 4.3 kHz,
// both second-order Butterworth: output_stage.cpp). The direct output has none.
enum class SpeakerCone { none, small };

inline constexpr std::int64_t speaker_rate_hz = 48'000;     // the output's sample rate
inline constexpr std::int64_t speaker_delay_samples = 128;  // 2.67 ms
// Coupled: half the line's swing, either side of zero once the coupling has settled: -1 dBFS.
inline constexpr double speaker_peak_level = 0.891 * 32767;
// Direct: the line held high.
inline constexpr double speaker_full_level = 0.9 * 32767;

// A connection or disconnection of the speaker, at the output sample where its fade begins.
struct SpeakerGate {
  std::int64_t sample = 0;
  std::int32_t fade = 0;  // disconnection: samples of the fade out
  bool connected = false;
};

// The output stage's state (coupled).
struct SpeakerCoupling {
  double bias = 0;  // the coupling's charge: the mean the high-pass takes out
  // The high-pass steps two samples at a time from each even sample; a render that ends
  // between the two keeps the pair's start here, so the next goes on with the same sums.
  bool mid_pair = false;
  double pair_bias = 0;
  double pair_k0 = 0;
  GainRamp gain;                        // the fade: 0 while disconnected or waiting
  bool waiting = false;                 // connected, and silent until the line leaves its rest
  bool connected = false;               // as of the last gate fed in (for the next one)
  std::array<SpeakerGate, 16> gates{};  // waiting for their sample, in order
  int gate_count = 0;
};

// The small cone's two filter sections: their last two inputs and outputs.
struct SpeakerConeSection {
  double x1 = 0;
  double x2 = 0;
  double y1 = 0;
  double y2 = 0;
};

struct SpeakerConeFilter {
  SpeakerConeSection high;
  SpeakerConeSection low;
  bool resting = true;  // all zero: nothing rings any more
};

// One of the two synthesis paths: band-limited steps into a ring of output samples.
struct SpeakerPath {
  std::vector<float> residual;  // per sample: the band-limited steps minus ideal steps
  std::vector<double> delta;    // per sample: the ideal steps that start there
  double level_out = 0;         // the ideal level at the next sample to render
  double level_in = 0;          // the ideal level after the last step entered
  std::int64_t busy_until = 0;  // the first sample after all steps entered so far
};

struct SpeakerEdge {
  EmuTime at = 0;
  bool high = false;
};

// What the clean model keeps of the PWM it reads (clean_model.cpp).
struct CleanModelState {
  // Steady count writes hand their work on: the last DAC sample, still to be entered as a
  // clean step (its value `waiting_high` / `waiting_length`, its taps from sample
  // `waiting_first` on), and the step before it, its taps still to be added to the ring (from
  // ring position `taps_start` on, table row `taps_row` times `taps_size`).
  bool sample_waiting = false;
  double waiting_high = 0;
  double waiting_length = 0;
  double waiting_phase = 0;
  std::int64_t waiting_first = 0;
  bool taps_waiting = false;
  int taps_row = 0;
  float taps_size = 0;
  std::int64_t taps_start = 0;

  // The period of timer 2 writes that is still open: its start, the speaker line then, and
  // the edges since. It is decided when the next write comes or when it runs too long.
  bool period_open = false;
  EmuTime period_start = 0;
  bool period_start_high = false;
  std::uint32_t period_count = 0;  // the count written at its start
  EmuTime period_deadline = 0;     // it lasts longer than a PWM period from here on
  EmuTime period_high = 0;         // how long the line was high up to the last edge
  EmuTime period_mark = 0;         // the last edge (or the start)
  EmuTime last_period = 0;         // length of the period before; 0 when there was none usable
  // While periods are played as DAC samples, their starts on a steady grid: the writes come
  // from an interrupt whose latency varies a little, the DAC's clock does not.
  bool grid_valid = false;
  EmuTime grid_start = 0;  // where the open period begins on the grid
  double grid_period = 0;  // the grid's step, the mean period
  std::array<SpeakerEdge, 64> pending{};
  int pending_count = 0;
};

struct SpeakerTables;

struct Speaker {
  SpeakerModel model = SpeakerModel::clean;
  SpeakerOutput output = SpeakerOutput::coupled;
  SpeakerCone cone = SpeakerCone::none;
  SpeakerCoupling coupling;
  SpeakerConeFilter cone_filter;
  const SpeakerTables* tables = nullptr;
  SpeakerPath line;             // through the speaker's low-pass
  SpeakerPath clean;            // the DAC staircase, through the reconstruction low-pass
  std::int64_t rendered = 0;    // the next sample to render
  std::int64_t shaping_e1 = 0;  // the last two rounding errors, fed back (1/65,536 steps)
  std::int64_t shaping_e2 = 0;
  bool line_high = false;  // the speaker line after the last edge
  EmuTime last_at = 0;     // the latest time seen
  CleanModelState pwm;     // the clean model's reading of the line as PWM

  std::vector<std::int16_t> backlog;  // samples rendered early because the ring was full
  std::size_t backlog_read = 0;
};

void speaker_init(Speaker& s, SpeakerModel model, SpeakerOutput output = SpeakerOutput::coupled,
                  SpeakerCone cone = SpeakerCone::none);

// The line changed at `at` (times never go back).
void speaker_edge(Speaker& s, EmuTime at, bool high);

// The speaker was connected to the line, or disconnected (port 61h bit 1), at `at`. A
// speaker starts disconnected, as after power-on.
void speaker_connect(Speaker& s, EmuTime at, bool connected);

// Timer 2 was loaded with `count` (1 to 65,536) in `mode` at `at` (the write to port 42h that
// completed the count).
void speaker_count_write(Speaker& s, EmuTime at, PitMode mode, std::uint32_t count);

// How many output samples lie before emulated time t.
constexpr std::int64_t speaker_samples_before(EmuTime t) {
  return samples_before(t, speaker_rate_hz);
}

// Renders the samples before emulated time `up_to` into `out`, at most `capacity` of them,
// and returns how many it wrote; call again while it returns `capacity`.
std::size_t speaker_render(Speaker& s, EmuTime up_to, std::int16_t* out, std::size_t capacity);

// A sink for HostLink::speaker that feeds `s`.
SpeakerSink speaker_sink(Speaker& s);

}  // namespace quimbel
