#include "platform/machine.h"

#include <algorithm>

#include "platform/bios.h"
#include "platform/costs.h"
#include "platform/pc.h"

namespace quimbel {
namespace {

EmuTime next_key_time(const SystemBoard& b) {
  return b.key_count > 0 ? b.keys[b.key_head].at : never;
}

enum class EventSource : std::uint8_t { vga, timer0, key, pace, halt };

// The earliest device event and whose it is; interrupts are not events but are looked at
// after them. Timer 2 has no events: only the speaker listens to it, and its edges are
// passed on when the machine next looks (timer2_catch_up), each with its own time.
EmuTime earliest_event(const Machine& m, EventSource& source) {
  EmuTime t = vga_next_event(m.vga);
  source = EventSource::vga;
  if (m.pit.channel[0].next_change < t) {
    t = m.pit.channel[0].next_change;
    source = EventSource::timer0;
  }
  const EmuTime key = next_key_time(m.board);
  if (key < t) {
    t = key;
    source = EventSource::key;
  }
  if (m.next_pace < t) {
    t = m.next_pace;
    source = EventSource::pace;
  }
  if (m.halt_at < t) {
    t = m.halt_at;
    source = EventSource::halt;
  }
  return t;
}

void deliver_key(Machine& m) {
  SystemBoard& b = m.board;
  b.keyboard_data = b.keys[b.key_head].code;
  b.key_head = (b.key_head + 1) % keyboard_queue_size;
  --b.key_count;
  pic_raise(m.pic, 1);
}

void run_event(Machine& m, EventSource source) {
  switch (source) {
    case EventSource::vga: {
      if (vga_run_event(m.vga) && m.host.frame) {
        m.host.frame(m.host.frame_context, vga_frame_buffer(m.vga));
      }
      VgaBeam& beam = m.vga.beam;
      if (beam.next_line == 0 && m.host.want_frame) {
        vga_want_pixels(m.vga, m.host.want_frame(m.host.frame_context, beam.frames_shown + 1));
      }
      return;
    }
    case EventSource::timer0: {
      PitChannel& ch = m.pit.channel[0];
      const bool was_high = ch.output;
      pit_take_change(ch);
      if ((!was_high || ch.only_rising_edges) && ch.output) pic_raise(m.pic, 0);
      return;
    }
    case EventSource::key:
      deliver_key(m);
      return;
    case EventSource::pace:
      m.next_pace += m.host.pace_interval;
      if (m.host.pace) m.host.pace(m.host.pace_context, m);
      return;
    case EventSource::halt:
      throw MachineHalt("emulated time limit reached");
  }
}

// Timer 2's output changes up to `until`, applied in order, each edge to the speaker at its
// own time.
[[gnu::noinline]] void apply_timer2_changes(Machine& m, EmuTime until) {
  PitChannel& ch = m.pit.channel[2];
  while (ch.next_change <= until) {
    const EmuTime at = ch.next_change;
    pit_take_change(ch);
    board_update_speaker(m, at);
  }
}

inline void timer2_catch_up(Machine& m, EmuTime until) {
  if (m.pit.channel[2].next_change <= until) apply_timer2_changes(m, until);
}

// A device's next event moved to `at`: the machine looks no later than that. An event that
// moved later only costs one look that finds nothing due.
void bring_forward(Machine& m, EmuTime at) {
  if (at < m.next_event) m.next_event = at;
}

// After a change that may let an interrupt through: take it at the next operation.
void take_pending_soon(Machine& m) {
  if (m.cpu.interrupts_enabled && pic_pending(m.pic) >= 0) m.next_event = m.now;
}

const HandlerEntry* find_handler(const Machine& m, FarPtr address) {
  for (int i = 0; i < m.handler_count; ++i) {
    if (m.handlers[i].address == address) return &m.handlers[i];
  }
  return nullptr;
}

// `next_event` is the earliest device event, for the handler's operations to look at.
void take_interrupt(Machine& m, int irq, EmuTime next_event) {
  const std::uint8_t vector = pic_acknowledge(m.pic, irq);
  m.now += cost::interrupt_entry;
  ++m.cpu.interrupts_taken;
  const FarPtr target = {
      static_cast<std::uint16_t>(m.low_memory[vector * 4 + 2] | m.low_memory[vector * 4 + 3] << 8),
      static_cast<std::uint16_t>(m.low_memory[vector * 4] | m.low_memory[vector * 4 + 1] << 8)};
  const HandlerEntry* entry = find_handler(m, target);
  if (!entry) {
    char text[80];
    std::snprintf(text, sizeof text, "interrupt %02Xh jumps to %04X:%04X, where there is no code",
                  vector, target.segment, target.offset);
    throw MachineHalt(text);
  }
  const bool flag_before = m.cpu.interrupts_enabled;
  m.cpu.interrupts_enabled = false;
  m.next_event = next_event;  // the handler's own operations look for events only when due
  entry->handler(m, entry->context);
  m.now += cost::interrupt_return;
  m.cpu.interrupts_enabled = flag_before;  // IRET pops the flags
}

}  // namespace

void machine_reschedule(Machine& m) {
  EventSource source;
  m.next_event = earliest_event(m, source);
  if (m.cpu.interrupts_enabled && pic_pending(m.pic) >= 0) m.next_event = m.now;
}

void machine_service(Machine& m) {
  timer2_catch_up(m, m.now);
  for (;;) {
    EventSource source;
    EmuTime next = earliest_event(m, source);
    while (next <= m.now) {
      run_event(m, source);
      next = earliest_event(m, source);
    }
    if (m.cpu.interrupts_enabled) {
      const int irq = pic_pending(m.pic);
      if (irq >= 0) {
        take_interrupt(m, irq, next);
        continue;
      }
    }
    m.next_event = next;
    return;
  }
}

void machine_idle_until(Machine& m, EmuTime until) {
  while (m.now < until) {
    m.now = std::min(until, std::max(m.now, m.next_event));
    if (m.now >= m.next_event) machine_service(m);
  }
}

bool keyboard_send(Machine& m, EmuTime at, std::uint8_t code) {
  SystemBoard& b = m.board;
  if (b.key_count == keyboard_queue_size) return false;
  at = std::max(at, m.now);
  if (b.key_count > 0) {
    const int last = (b.key_head + b.key_count - 1) % keyboard_queue_size;
    at = std::max(at, b.keys[last].at);
  }
  b.keys[(b.key_head + b.key_count) % keyboard_queue_size] = {at, code};
  ++b.key_count;
  machine_reschedule(m);
  return true;
}

void board_update_speaker(Machine& m, EmuTime at) {
  const bool line = (m.board.port61 & 0x02) != 0 && m.pit.channel[2].output;
  if (line == m.board.speaker_line) return;
  m.board.speaker_line = line;
  if (m.host.speaker.edge) m.host.speaker.edge(m.host.speaker.context, at, line);
}

FarPtr machine_register_handler(Machine& m, InterruptHandler handler, void* context) {
  if (m.handler_count == max_handlers) throw MachineHalt("too many handlers registered");
  const FarPtr address = {program_code_segment,
                          static_cast<std::uint16_t>(0x0100 + 0x10 * m.handler_count)};
  m.handlers[m.handler_count++] = {address, handler, context};
  return address;
}

std::uint8_t machine_port_read(Machine& m, std::uint16_t port) {
  if (port == 0x61 || (port >= 0x40 && port <= 0x43)) timer2_catch_up(m, m.now);
  switch (port) {
    case 0x20:
    case 0x21:
      return pic_read(m.pic, port);
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43:
      return pit_read(m.pit, m.now, port);
    case 0x60:
      return m.board.keyboard_data;
    case 0x61: {
      // Bit 4 toggles with each memory refresh request (timer 1, every 18 clocks); bit 5 is
      // timer 2's output.
      const bool refresh = (pit_clocks_at(m.now) / 18) & 1;
      return static_cast<std::uint8_t>((m.board.port61 & 0x0F) | (refresh ? 0x10 : 0) |
                                       (m.pit.channel[2].output ? 0x20 : 0));
    }
    case 0x64:
      return 0x1C;  // keyboard controller status: input buffer empty, system flag set
    default:
      if (port >= 0x3B0 && port <= 0x3DF) return vga_port_read(m.vga, port, m.now);
      return 0xFF;
  }
}

void machine_port_write(Machine& m, std::uint16_t port, std::uint8_t value) {
  if (m.host.port_write) m.host.port_write(m.host.port_write_context, m.now, port, value);
  switch (port) {
    case 0x20:
    case 0x21:
      pic_write(m.pic, port, value);
      take_pending_soon(m);
      return;
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43: {
      timer2_catch_up(m, m.now);
      const bool timer0_was_high = m.pit.channel[0].output;
      const PitChannel& speaker = m.pit.channel[2];
      const bool completes = port == 0x42 && (speaker.access != 3 || speaker.write_high_next);
      pit_write(m.pit, m.now, port, value);
      if (!timer0_was_high && m.pit.channel[0].output) pic_raise(m.pic, 0);
      if (completes && m.host.speaker.count)
        m.host.speaker.count(m.host.speaker.context, m.now, speaker.mode, speaker.count);
      board_update_speaker(m, m.now);
      bring_forward(m, m.pit.channel[0].next_change);
      take_pending_soon(m);
      return;
    }
    case 0x61:
      timer2_catch_up(m, m.now);
      m.board.port61 = value & 0x0F;
      pit_set_gate(m.pit.channel[2], m.now, (value & 0x01) != 0);
      board_update_speaker(m, m.now);
      return;
    default:
      if (port >= 0x3B0 && port <= 0x3DF) {
        vga_catch_up(m.vga, m.now);
        vga_port_write(m.vga, port, value);
        bring_forward(m, vga_next_event(m.vga));  // a CRTC write may move the frame's events
      }
      return;
  }
}

void machine_power_on(Machine& m, const std::string& directory) {
  m.dos.directory = directory;
  pit_power_on(m.pit);
  vga_set_mode(m.vga, VideoMode::text_80x25, m.now);
  bios_install(m);
  machine_reschedule(m);
}

int machine_run(Machine& m, ProgramEntry entry, void* context) {
  if (m.host.pace_interval != never) m.next_pace = m.now + m.host.pace_interval;
  machine_reschedule(m);
  int code = 0;
  try {
    entry(m, context);
    throw MachineHalt("the program returned without terminating through DOS");
  } catch (const ProgramExit& exit) {
    code = exit.code;
  }
  timer2_catch_up(m, m.now);  // the speaker hears everything up to the end
  dos_close_all(m.dos);
  return code;
}

}  // namespace quimbel
