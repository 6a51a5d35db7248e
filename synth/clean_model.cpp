// The clean model: what pulse-width modulation means. While timer 2 is rewritten in mode 0 at
// a steady period, each period's high fraction is one sample of a DAC held for that period
// (the fraction the count written means, confirmed against the speaker line); the staircase
// enters the clean path band-limited through the reconstruction low-pass that removes the
// images and the carrier. The periods are laid on a steady grid, so the small wander of the
// writes (interrupt latency) does not become noise. Anything else (a square wave, silence, a
// player that stopped) is played as the line model plays it, the two joined without a click.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "synth/path.h"
#include "synth/speaker_model.h"
#include "synth/step_tables.h"

namespace quimbel::synth {
namespace {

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

// A DAC sample's level: the time its output is high of the time it lasts.
inline double dac_level(double high, double length) {
  return std::clamp(high / length, 0.0, 1.0);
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
  if (!s.pwm.taps_waiting) return;
  s.pwm.taps_waiting = false;
  add_taps<clean_taps>(s.clean.residual.data() + s.pwm.taps_start, clean_row(s, s.pwm.taps_row),
                       s.pwm.taps_size);
}

// The waiting DAC sample entered as a step, all but its taps, which then wait.
[[gnu::always_inline]] inline void enter_waiting_sample(Speaker& s) {
  if (!s.pwm.sample_waiting) return;
  s.pwm.sample_waiting = false;
  const double level = dac_level(s.pwm.waiting_high, s.pwm.waiting_length);
  if (level == s.clean.level_in) return;
  s.pwm.taps_size = enter_clean_step(s, s.pwm.waiting_first, level);
  s.pwm.taps_waiting = true;
  s.pwm.taps_row = clean_row_index(s.pwm.waiting_phase);
  s.pwm.taps_start = s.pwm.waiting_first & ring_mask;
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

inline void clean_to(Speaker& s, EmuTime at, double level) {
  finish_waiting(s);
  if (level != s.clean.level_in) clean_step(s, at, level);
}

// The open period is played as the line itself.
void commit_line(Speaker& s) {
  s.pwm.grid_valid = false;
  clean_to(s, s.pwm.period_start, 0);
  line_to(s, s.pwm.period_start, s.pwm.period_start_high ? 1 : 0);
  for (int i = 0; i < s.pwm.pending_count; ++i) {
    line_to(s, s.pwm.pending[i].at, s.pwm.pending[i].high ? 1 : 0);
  }
  s.pwm.pending_count = 0;
  s.pwm.period_open = false;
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
  const EmuTime length = end - s.pwm.period_start;
  if (!s.pwm.grid_valid) {
    s.pwm.grid_start = s.pwm.period_start;
    s.pwm.grid_period = static_cast<double>(length);
  }
  // The arithmetic runs on lengths from the grid's start, small numbers: exact in a double,
  // and a short chain from the write to the value (this is on the path of every tick).
  s.pwm.grid_period += (static_cast<double>(length) - s.pwm.grid_period) / 16;
  const double grid_length =
      s.pwm.grid_period + (static_cast<double>(end - s.pwm.grid_start) - s.pwm.grid_period) / 8;
  EmuTime high_time = s.pwm.period_high;
  if (s.line_high) high_time += end - s.pwm.period_mark;
  const double meant = std::max(
      0.0, grid_length - static_cast<double>((static_cast<EmuTime>(s.pwm.period_count) + 1) *
                                             time_per_pit_clock));
  const double high = static_cast<double>(high_time);
  const EmuTime at = s.pwm.grid_start;
  s.pwm.grid_start += static_cast<EmuTime>(grid_length + 0.5);
  s.pwm.grid_valid = true;
  s.pwm.pending_count = 0;
  s.pwm.period_open = false;
  return {at, std::fabs(meant - high) <= static_cast<double>(count_tolerance) ? meant : high,
          grid_length};
}

// An open period that has lasted longer than a PWM period can is no DAC sample.
inline void expire(Speaker& s, EmuTime now) {
  if (!s.pwm.period_open || now <= s.pwm.period_deadline) return;
  commit_line(s);
  s.pwm.last_period = 0;
}

EmuTime advance_to(Speaker& s, EmuTime at) {
  s.last_at = std::max(s.last_at, at);
  return s.last_at;
}

// An edge within the open period: kept, and the line's high time so far summed.
inline void join_period(Speaker& s, EmuTime at, bool high) {
  if (!high) s.pwm.period_high += at - s.pwm.period_mark;  // it was high until now
  s.pwm.period_mark = at;
  s.pwm.pending[s.pwm.pending_count++] = {at, high};
}

// An edge that does not simply join the open period.
[[gnu::noinline]] void edge_slow(Speaker& s, EmuTime at, bool high) {
  expire(s, at);
  if (s.pwm.period_open) {
    if (s.pwm.pending_count < static_cast<int>(s.pwm.pending.size())) {
      join_period(s, at, high);
      return;
    }
    commit_line(s);  // far too busy for a PWM period
    s.pwm.last_period = 0;
  }
  line_to(s, at, high ? 1 : 0);
}

// A period opens with a count written in mode 0.
inline void open_period(Speaker& s, EmuTime at, std::uint32_t count) {
  s.pwm.period_open = true;
  s.pwm.period_start = at;
  s.pwm.period_start_high = s.line_high;
  s.pwm.period_count = count;
  s.pwm.period_deadline =
      at + (s.pwm.last_period ? s.pwm.last_period + period_tolerance : longest_period);
  s.pwm.period_high = 0;
  s.pwm.period_mark = at;
  s.pwm.pending_count = 0;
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
  if (s.pwm.period_open) {
    const EmuTime length = at - s.pwm.period_start;
    const bool usable = length >= shortest_period && length <= longest_period;
    if (usable && s.pwm.last_period && std::abs(length - s.pwm.last_period) <= period_tolerance) {
      const EmuTime line_at = s.pwm.period_start;
      const DacSample sample = clean_sample(s, at);
      line_to(s, line_at, 0);
      clean_to(s, sample.at, dac_level(sample.high, sample.length));
    } else {
      commit_line(s);
    }
    s.pwm.last_period = usable ? length : 0;
  }
  if (mode == PitMode::terminal_count) {
    open_period(s, at, count);
  } else {
    s.pwm.last_period = 0;
  }
}

// While PWM plays, nearly every count write is the same: the period it closes is one more
// DAC sample on the grid, the next opens in mode 0, the line path rests and the step to the
// new value fits in the ring as it stands. That case runs here without a call (what a call
// saves and restores costs as much as the rest of it); anything else goes the general way.
[[gnu::always_inline]] inline void count_write(Speaker& s, EmuTime at, PitMode mode,
                                               std::uint32_t count) {
  const EmuTime length = at - s.pwm.period_start;
  const bool steady =
      s.pwm.period_open && s.pwm.grid_valid && at >= s.last_at && at <= s.pwm.period_deadline &&
      mode == PitMode::terminal_count && length >= shortest_period && length <= longest_period &&
      s.pwm.last_period != 0 && std::abs(length - s.pwm.last_period) <= period_tolerance &&
      s.line.level_in == 0;
  if (!steady) return count_write_general(s, at, mode, count);
  // What earlier writes handed on: the taps of the step two writes back, then the DAC sample
  // of the last write, its division long done by now.
  add_waiting_taps(s);
  enter_waiting_sample(s);
  s.last_at = at;
  const DacSample sample = clean_sample(s, at);
  s.pwm.last_period = length;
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
  s.pwm.sample_waiting = true;
  s.pwm.waiting_high = sample.high;
  s.pwm.waiting_length = sample.length;
  s.pwm.waiting_phase = pos.phase;
  s.pwm.waiting_first = first;
}

void on_edge(void* speaker, EmuTime at, bool high) {
  Speaker& s = *static_cast<Speaker*>(speaker);
  at = advance_to(s, at);
  if (high == s.line_high) return;
  s.line_high = high;
  // The common case while PWM plays: the edge belongs to the open period.
  if (s.pwm.period_open && at <= s.pwm.period_deadline &&
      s.pwm.pending_count < static_cast<int>(s.pwm.pending.size())) {
    join_period(s, at, high);
    return;
  }
  edge_slow(s, at, high);
}

QUIMBEL_TAP_CLONES void on_count(void* speaker, EmuTime at, PitMode mode, std::uint32_t count) {
  count_write(*static_cast<Speaker*>(speaker), at, mode, count);
}

// An open period is decided once nothing before its deadline can come any more.
void settle(Speaker& s, EmuTime up_to) {
  expire(s, std::max(s.last_at, up_to));
}

}  // namespace

[[gnu::noinline]] QUIMBEL_TAP_CLONES void finish_waiting_now(Speaker& s) {
  add_waiting_taps(s);
  enter_waiting_sample(s);
  add_waiting_taps(s);
}

const SpeakerModelCalls clean_model = {on_edge, on_count, settle};

}  // namespace quimbel::synth
