// A gain that moves to a target over a number of samples along a smooth S-curve (no corner
// at either end, so no click), then stays there: the fades of the sound where it starts and
// stops, at a sound device's underrun, at a pause. The output stage fades with it, and so may
// any host code that needs a fade.
//
// No host headers: this builds for the browser too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quimbel {

struct GainRamp {
  float from = 0;
  float to = 0;
  std::int32_t length = 0;  // samples the move takes
  std::int32_t done = 0;    // samples of it past
};

// Starts a move from the present gain to `target` over `samples` (0: at once).
void ramp_to(GainRamp& r, float target, std::int32_t samples);
inline bool ramp_moving(const GainRamp& r) {
  return r.done < r.length;
}
// The gain for the next sample.
inline float ramp_value(const GainRamp& r) {
  if (r.done >= r.length) return r.to;
  const float t = static_cast<float>(r.done) / static_cast<float>(r.length);
  return r.from + (r.to - r.from) * t * t * (3 - 2 * t);  // smoothstep
}
// The gain for the next sample, and the ramp one sample on.
inline float ramp_next(GainRamp& r) {
  const float g = ramp_value(r);
  if (r.done < r.length) ++r.done;
  return g;
}
// Scales 16-bit samples by the ramp, in place.
void ramp_apply(GainRamp& r, std::int16_t* samples, std::size_t count);

}  // namespace quimbel
