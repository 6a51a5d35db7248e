#include "synth/gain_ramp.h"

#include <algorithm>
#include <cmath>

namespace quimbel {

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
