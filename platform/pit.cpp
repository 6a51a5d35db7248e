#include "platform/pit.h"

namespace quimbel {
namespace {

std::int64_t high_half(std::uint32_t n) {
  return (n + 1) / 2;
}  // mode 3, odd counts: high longer

void schedule(PitChannel& ch) {
  if (!ch.running || !ch.gate) {
    ch.next_change = never;
    return;
  }
  const std::int64_t n = ch.count;
  if (ch.only_rising_edges && ch.mode != PitMode::terminal_count) {
    ch.next_change = pit_clock_edge(ch.period_start + n);
    return;
  }
  switch (ch.mode) {
    case PitMode::terminal_count:
      pit_schedule_terminal_count(ch);
      return;
    case PitMode::rate_generator:
      // High for n - 1 clocks, low for one, from the load on.
      ch.next_change = pit_clock_edge(ch.period_start + (ch.output ? n - 1 : n));
      return;
    case PitMode::square_wave:
      ch.next_change = pit_clock_edge(ch.period_start + (ch.output ? high_half(ch.count) : n));
      return;
  }
}

void write_control(Pit& pit, EmuTime now, std::uint8_t value) {
  const unsigned select = value >> 6;
  if (select == 3) return;  // 8254 read-back command: not used by the BIOS or the demo
  PitChannel& ch = pit.channel[select];
  const unsigned access = (value >> 4) & 3;
  if (access == 0) {  // counter latch
    if (!ch.latched) {
      ch.latched = true;
      ch.latch =
          static_cast<std::uint16_t>(pit_read(pit, now, static_cast<std::uint16_t>(0x40 + select)));
    }
    return;
  }
  unsigned mode = (value >> 1) & 7;
  if (mode >= 6) mode -= 4;  // modes 6 and 7 are aliases of 2 and 3
  if (mode == 1 || mode == 4 || mode == 5) mode = 0;
  ch.mode = static_cast<PitMode>(mode);
  ch.access = static_cast<PitAccess>(access);
  ch.write_high_next = false;
  ch.read_high_next = false;
  ch.latched = false;
  ch.running = false;
  ch.output = ch.mode != PitMode::terminal_count;  // mode 0 low, the others high
  ch.next_change = never;
}

std::uint16_t current_count(const PitChannel& ch, EmuTime now) {
  if (!ch.running) return static_cast<std::uint16_t>(ch.count);
  const std::int64_t elapsed = pit_clocks_at(now) - ch.period_start;
  if (elapsed < 0) return static_cast<std::uint16_t>(ch.count);
  const std::int64_t n = ch.count;
  switch (ch.mode) {
    case PitMode::terminal_count:
      return static_cast<std::uint16_t>(n - elapsed);
    case PitMode::rate_generator:
      return static_cast<std::uint16_t>(n - elapsed % n);
    case PitMode::square_wave:
      break;
  }
  return static_cast<std::uint16_t>(n - (2 * elapsed) % n);
}

}  // namespace

void pit_power_on(Pit& pit) {
  PitChannel& timer = pit.channel[0];
  timer.only_rising_edges = true;
  timer.running = true;
  timer.period_start = 0;
  schedule(timer);
  PitChannel& speaker = pit.channel[2];
  speaker.gate = false;
  speaker.count = bios_bell_count;
}

void pit_load_periodic(PitChannel& ch, EmuTime now) {
  if (!ch.running) {
    // Modes 2 and 3 start on the edge after the first count; a later count takes effect at
    // the end of the running period (applied in pit_take_change).
    ch.output = true;
    ch.running = true;
    ch.period_start = pit_load_edge(now);
  }
  schedule(ch);
}

bool pit_write(Pit& pit, EmuTime now, std::uint16_t port, std::uint8_t value) {
  if (port == 0x43) {
    write_control(pit, now, value);
    return false;
  }
  return pit_write_count(pit.channel[port - 0x40], now, value);
}

std::uint8_t pit_read(Pit& pit, EmuTime now, std::uint16_t port) {
  if (port == 0x43) return 0xFF;
  PitChannel& ch = pit.channel[port - 0x40];
  const std::uint16_t value = ch.latched ? ch.latch : current_count(ch, now);
  bool high = false;
  if (ch.access == PitAccess::high_byte) {
    high = true;
  } else if (ch.access == PitAccess::low_then_high) {
    high = ch.read_high_next;
    ch.read_high_next = !ch.read_high_next;
  }
  if (ch.latched && (ch.access != PitAccess::low_then_high || high)) ch.latched = false;
  return static_cast<std::uint8_t>(high ? value >> 8 : value);
}

void pit_take_periodic_change(PitChannel& ch) {
  if (ch.output) {
    ch.output = false;
  } else {
    ch.output = true;
    ch.period_start = pit_clocks_at(ch.next_change);  // next period begins; a new count applies
  }
  schedule(ch);
}

void pit_set_gate(PitChannel& ch, EmuTime now, bool gate) {
  if (gate == ch.gate) return;
  ch.gate = gate;
  if (!ch.running) return;
  if (ch.mode == PitMode::terminal_count) {
    if (ch.output) return;  // already at terminal count; the gate no longer matters to the output
    // Counting stops while the gate is low: keep the edges still to come until terminal count.
    if (!gate) {
      ch.paused_clocks = ch.period_start + ch.count - pit_clocks_at(now);
      ch.next_change = never;
    } else {
      ch.period_start = pit_clocks_at(now) + ch.paused_clocks - ch.count;
      schedule(ch);
    }
    return;
  }
  if (!gate) {
    ch.output = true;  // modes 2 and 3 hold the output high while the gate is low
    ch.next_change = never;
  } else {
    ch.period_start = pit_load_edge(now);  // a rising gate reloads the count
    schedule(ch);
  }
}

}  // namespace quimbel
