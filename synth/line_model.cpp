// The line model: the speaker line as it is. Every edge enters the line path as a
// band-limited step at its exact emulated time (an edge is never moved to an output sample;
// rounding edges is what makes emulated PWM hiss), its table row the band-limited step
// through a small speaker's low-pass. Counts mean nothing to it.
#include <algorithm>
#include <cstddef>

#include "synth/path.h"
#include "synth/speaker_model.h"
#include "synth/step_tables.h"

namespace quimbel::synth {
namespace {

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

void on_edge(void* speaker, EmuTime at, bool high) {
  Speaker& s = *static_cast<Speaker*>(speaker);
  at = advance_to(s, at);
  if (high == s.line_high) return;
  s.line_high = high;
  line_to(s, at, high ? 1 : 0);
}

void settle(Speaker&, EmuTime) {}

}  // namespace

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

const SpeakerModelCalls line_model = {on_edge, nullptr, settle};

}  // namespace quimbel::synth
