// Inside the synthesis: the one interface between the speaker and its models.
//
// A model is what it makes of the speaker line's edges and timer 2's count loads: steps on
// the speaker's two paths, the line path and the clean path (speaker.h). Each model is a
// table of calls in a file of its own (line_model.cpp, clean_model.cpp), chosen once by
// `SpeakerModel`; the speaker calls only the table. The clean model plays what is no PWM as
// the line model does, through the line path's steps below.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/emu_time.h"
#include "platform/pit.h"
#include "synth/speaker.h"

namespace quimbel::synth {

struct SpeakerModelCalls {
  // What the machine hands the speaker, in time order, as a SpeakerSink's calls (the context
  // is the Speaker): a change of the speaker line, a count loaded into timer 2 (null where
  // the model has no use for counts).
  void (*edge)(void* speaker, EmuTime at, bool high);
  void (*count)(void* speaker, EmuTime at, PitMode mode, std::uint32_t count);
  // Before a render up to `up_to`: nothing before about then will come any more, so what
  // waits for a later event is decided now.
  void (*settle)(Speaker& s, EmuTime up_to);
};

extern const SpeakerModelCalls line_model;
extern const SpeakerModelCalls clean_model;

// The latest time the speaker has seen, `at` included (times never go back).
inline EmuTime advance_to(Speaker& s, EmuTime at) {
  s.last_at = std::max(s.last_at, at);
  return s.last_at;
}

// The line path's step to `level` (0 low, 1 high) at `at` (line_model.cpp).
void line_step(Speaker& s, EmuTime at, double level);

inline void line_to(Speaker& s, EmuTime at, double level) {
  if (level != s.line.level_in) line_step(s, at, level);
}

// The clean model hands a steady count write's work on to the next event (clean_model.cpp);
// whatever reads or writes the clean path (a render) first finishes it, so every sample sums
// the same steps in the same order.
void finish_waiting_now(Speaker& s);

inline void finish_waiting(Speaker& s) {
  if (s.pwm.sample_waiting || s.pwm.taps_waiting) finish_waiting_now(s);
}

}  // namespace quimbel::synth
