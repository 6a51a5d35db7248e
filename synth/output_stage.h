// Inside the synthesis: the output stage, as a sound card's output plays the speaker line.
// The coupling's first-order high-pass takes the line's mean out, the swing is scaled to just
// under full scale and rounded off above it, the fades follow the speaker's connections, and
// the level goes to 16 bits with its rounding error shaped out of the band that is heard.
#pragma once

#include <algorithm>
#include <cstdint>

#include "synth/speaker.h"

namespace quimbel::synth {

// Renders the next `count` samples into `out`: the two paths' levels through the output
// stage (or, direct, their sum to 16 bits).
void render_block(Speaker& s, std::int16_t* out, std::int64_t count);

// The speaker was connected to the line or disconnected; what the line does from then on is
// heard from sample `heard` on, and the samples before `rendered` are out already.
void couple_connect(SpeakerCoupling& c, std::int64_t rendered, std::int64_t heard, bool connected);

}  // namespace quimbel::synth
