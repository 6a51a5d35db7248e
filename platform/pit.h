// 8253/8254 programmable interval timer: three channels clocked at 1,193,182 Hz
// (ports 40h-42h for the counts, 43h for control words).
//
// Channel 0 drives IRQ0; channel 2 drives the speaker through port 61h. Each channel knows
// when its output will next change, so the machine schedules that moment as an event
// instead of counting clocks. Counting happens on clock edges at whole multiples of the
// clock period; a count written between two edges is loaded on the next edge.
//
// Modes 0 (interrupt on terminal count), 2 (rate generator) and 3 (square wave) are modelled;
// the BIOS and the demo use no others. A control word for modes 1, 4 or 5 is taken as mode 0.
#pragma once

#include <array>
#include <cstdint>

#include "platform/emu_time.h"

namespace quimbel {

// A channel's counting mode (control word bits 1-3), as far as it is modelled.
enum class PitMode : std::uint8_t {
  terminal_count = 0,  // mode 0, interrupt on terminal count: low from the load until it ends
  rate_generator = 2,  // mode 2: one clock low every count
  square_wave = 3,     // mode 3: high for half the count, low for the other half
};

// How a channel's count port is written and read (control word bits 4-5; 0 is the latch
// command, not a way of access).
enum class PitAccess : std::uint8_t {
  low_byte = 1,
  high_byte = 2,
  low_then_high = 3,
};

struct PitChannel {
  PitMode mode = PitMode::square_wave;
  PitAccess access = PitAccess::low_then_high;
  bool write_high_next = false;
  std::uint8_t low_byte = 0;
  std::uint32_t count = 0x10000;  // the count register; 0 written means 65,536
  bool gate = true;
  bool output = true;
  bool running = false;            // a count has been loaded and is being counted
  std::int64_t period_start = 0;   // clock edge at which the current count was loaded
  std::int64_t paused_clocks = 0;  // mode 0: clocks still to count while the gate is low
  EmuTime next_change = never;     // when the output next changes; never if it won't
  bool latched = false;            // counter latch command issued, not yet read
  std::uint16_t latch = 0;
  bool read_high_next = false;
  // Nothing watches channel 0's output level, only its rising edges (IRQ0), so in modes 2
  // and 3 its falling edges need not be scheduled.
  bool only_rising_edges = false;
};

struct Pit {
  std::array<PitChannel, 3> channel{};
};

// The count a BIOS loads into channel 2 for its bell: 1,193,182 / 1,331 = 896 Hz.
inline constexpr std::uint32_t bios_bell_count = 1331;

// The state the BIOS leaves after POST: channel 0 running in mode 3 with count 65,536
// (18.2 interrupts a second, counting from time 0); channel 2 in mode 3 with the bell's
// count, its gate closed.
void pit_power_on(Pit& pit);

constexpr bool is_pit_port(std::uint16_t port) {
  return port >= 0x40 && port <= 0x43;
}

// Port 40h-43h writes and reads at time `now`. A write may change a channel's output at once
// (a mode-0 control word or count drives it low); the caller compares outputs before and after.
// True when the write completed a count (its last byte to a count port).
bool pit_write(Pit& pit, EmuTime now, std::uint16_t port, std::uint8_t value);
std::uint8_t pit_read(Pit& pit, EmuTime now, std::uint16_t port);

// A count loaded in mode 2 or 3 (pit.cpp).
void pit_load_periodic(PitChannel& channel, EmuTime now);

// The first clock edge strictly after `now`: a count written at `now` is loaded there.
inline std::int64_t pit_load_edge(EmuTime now) {
  return pit_clocks_at(now) + 1;
}

// Mode 0 in closed form: the output stays low from the count's write until the count runs
// out, `count` clocks after the edge that loaded it (`period_start`, counting only while the
// gate is open), and then stays high: one change to come, known now. None while the gate is
// closed or the count has run out.
inline void pit_schedule_terminal_count(PitChannel& ch) {
  ch.next_change =
      ch.running && ch.gate && !ch.output ? pit_clock_edge(ch.period_start + ch.count) : never;
}

// A byte written to a channel's count port (40h-42h) at `now`; true when it completed a count.
// Inline: a PWM player writes two to channel 2 every tick.
inline bool pit_write_count(PitChannel& ch, EmuTime now, std::uint8_t value) {
  std::uint32_t count = value;
  switch (ch.access) {
    case PitAccess::low_byte:
      break;
    case PitAccess::high_byte:
      count = static_cast<std::uint32_t>(value) << 8;
      break;
    case PitAccess::low_then_high:
      if (!ch.write_high_next) {
        ch.low_byte = value;
        ch.write_high_next = true;
        // In mode 0 the first byte stops the count and drives the output low.
        if (ch.mode == PitMode::terminal_count) {
          ch.output = false;
          ch.running = false;
          ch.next_change = never;
        }
        return false;
      }
      ch.write_high_next = false;
      count = ch.low_byte | static_cast<std::uint32_t>(value) << 8;
      break;
  }
  ch.count = count == 0 ? 0x10000 : count;
  if (ch.mode != PitMode::terminal_count) {
    pit_load_periodic(ch, now);
    return true;
  }
  ch.output = false;
  ch.running = true;
  ch.period_start = pit_load_edge(now);
  pit_schedule_terminal_count(ch);
  return true;
}

// The output change due at channel.next_change in modes 2 and 3, where not only the rising
// edges are wanted (pit.cpp).
void pit_take_periodic_change(PitChannel& channel);

// Applies the output change due at channel.next_change and schedules the next one. Inline
// for the two changes of every tick: a mode-0 count running out, and channel 0's rise.
inline void pit_take_change(PitChannel& ch) {
  if (ch.mode == PitMode::terminal_count) {
    // The count ran out: the output stays high until the next count is written.
    ch.output = true;
    ch.next_change = never;
    return;
  }
  if (ch.only_rising_edges) {
    // The output fell and rose again: one whole period, and the next one like it. A rising
    // edge is always scheduled `count` clocks after its period's start, so no division
    // finds the clock it falls on.
    ch.period_start += ch.count;
    ch.next_change += static_cast<EmuTime>(ch.count) * time_per_pit_clock;
    return;
  }
  pit_take_periodic_change(ch);
}

void pit_set_gate(PitChannel& channel, EmuTime now, bool gate);

}  // namespace quimbel
