#include "platform/machine.h"

#include <algorithm>
#include <cstring>

#include "platform/bios.h"
#include "platform/costs.h"
#include "platform/pc.h"

namespace quimbel {
namespace {

enum class EventSource : std::uint8_t { vga, timer0, host };

// The earliest device event and whose it is; interrupts are not events but are looked at
// after them. Timer 2 has no events: only the speaker listens to it, and its edges are
// passed on, each with its own time, before the next access to the timer or port 61h and
// before the host is called at a frame or a pace point (timer2_catch_up). The
// host's events (a key arriving, a pace point, the time limit) are rare and kept as one
// earliest time, so the machine looks at three sources, not five, at every event.
EmuTime earliest_event(const Machine& m, EventSource& source) {
  EmuTime t = vga_next_event(m.vga);
  source = EventSource::vga;
  if (m.pit.channel[0].next_change < t) {
    t = m.pit.channel[0].next_change;
    source = EventSource::timer0;
  }
  if (m.next_host_event < t) {
    t = m.next_host_event;
    source = EventSource::host;
  }
  return t;
}

void run_event(Machine& m, EventSource source) {
  switch (source) {
    case EventSource::vga: {
      if (vga_run_event(m.vga) && m.host.frame) {
        timer2_catch_up(m, m.now);  // the host may take the sound up to now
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
    case EventSource::host: {
      timer2_catch_up(m, m.now);  // the pace hook may take the sound up to now
      // At the same time a key comes before a pace point, and both before the limit.
      const EmuTime at = m.next_host_event;
      if (keyboard_next_time(m.board) == at) {
        keyboard_deliver(m);
        return;
      }
      if (m.next_pace == at) {
        m.next_pace += m.host.pace_interval;
        machine_update_host_event(m);
        if (m.host.pace) m.host.pace(m.host.pace_context, m);
        return;
      }
      throw MachineHalt("emulated time limit reached");
    }
  }
}

// A device's next event moved to `at`: the machine looks no later than that. An event that
// moved later only costs one look that finds nothing due.
void bring_forward(Machine& m, EmuTime at) {
  if (at < m.next_event) m.next_event = at;
}

// The handler at the address in the vector table's entry for `vector`. Registered handlers
// never move, so the entry's four bytes, once matched, name the same one again.
const HandlerEntry* find_handler(Machine& m, std::uint8_t vector) {
  std::uint32_t entry_bytes = 0;
  std::memcpy(&entry_bytes, &m.low_memory[ivt_entry(vector)], sizeof entry_bytes);
  if (m.last_handler >= 0 && entry_bytes == m.last_target) return &m.handlers[m.last_handler];
  const FarPtr address = ivt_read(m, vector);
  for (int i = 0; i < m.handler_count; ++i) {
    if (m.handlers[i].address == address) {
      m.last_target = entry_bytes;
      m.last_handler = i;
      return &m.handlers[i];
    }
  }
  return nullptr;
}

// The handler of the interrupt acknowledged at `vector`, entered and returned from.
// `next_event` is the earliest device event, for the handler's operations to look at.
inline void run_interrupt_handler(Machine& m, std::uint8_t vector, EmuTime next_event) {
  m.now += cost::interrupt_entry;
  ++m.cpu.interrupts_taken;
  const HandlerEntry* entry = find_handler(m, vector);
  if (!entry) {
    const FarPtr target = ivt_read(m, vector);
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

// A watcher hears the acknowledge and the IRET's end. Out of line, so the path without one
// is what it would be without watchers.
[[gnu::noinline]] void take_watched_interrupt(Machine& m, int irq, std::uint8_t vector,
                                              EmuTime next_event) {
  m.host.interrupt(m.host.watch_context, m.now, irq);
  run_interrupt_handler(m, vector, next_event);
  if (m.host.interrupt_return) m.host.interrupt_return(m.host.watch_context, m.now, irq);
}

void take_interrupt(Machine& m, int irq, EmuTime next_event) {
  const std::uint8_t vector = pic_acknowledge(m.pic, irq);
  if (m.host.interrupt) [[unlikely]] {
    take_watched_interrupt(m, irq, vector, next_event);
    return;
  }
  run_interrupt_handler(m, vector, next_event);
}

}  // namespace

void machine_reschedule(Machine& m) {
  machine_update_host_event(m);
  EventSource source;
  m.next_event = earliest_event(m, source);
  if (m.cpu.interrupts_enabled && pic_pending(m.pic) >= 0) m.next_event = m.now;
}

void machine_service(Machine& m) {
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
        // The handler's operations kept next_event no later than the earliest event, and
        // ran those that fell due on the way: unless the IRET finds one due or another
        // request, nothing is left to look at.
        if (m.next_event > m.now && !(m.cpu.interrupts_enabled && pic_pending(m.pic) >= 0)) return;
        continue;
      }
    }
    m.next_event = next;
    return;
  }
}

void machine_idle_until(Machine& m, EmuTime until) {
  if (m.now >= until) return;
  if (m.host.cpu_state) m.host.cpu_state(m.host.watch_context, m.now, CpuState::idle);
  while (m.now < until) {
    m.now = std::min(until, std::max(m.now, m.next_event));
    if (m.now >= m.next_event) machine_service(m);
  }
  if (m.host.cpu_state) m.host.cpu_state(m.host.watch_context, m.now, CpuState::running);
}

void machine_add_handler(Machine& m, FarPtr at, InterruptHandler handler, void* context) {
  if (m.handler_count == max_handlers) throw MachineHalt("too many handlers registered");
  m.handlers[m.handler_count++] = {at, handler, context};
}

FarPtr machine_register_handler(Machine& m, InterruptHandler handler, void* context) {
  const FarPtr address = {program_code_segment,
                          static_cast<std::uint16_t>(0x0100 + 0x10 * m.handler_count)};
  machine_add_handler(m, address, handler, context);
  return address;
}

FarPtr ivt_read(const Machine& m, std::uint8_t vector) {
  const std::size_t a = ivt_entry(vector);
  return {static_cast<std::uint16_t>(m.low_memory[a + 2] | m.low_memory[a + 3] << 8),
          static_cast<std::uint16_t>(m.low_memory[a] | m.low_memory[a + 1] << 8)};
}

void ivt_write(Machine& m, std::uint8_t vector, FarPtr handler) {
  const std::size_t a = ivt_entry(vector);
  m.low_memory[a] = static_cast<std::uint8_t>(handler.offset);
  m.low_memory[a + 1] = static_cast<std::uint8_t>(handler.offset >> 8);
  m.low_memory[a + 2] = static_cast<std::uint8_t>(handler.segment);
  m.low_memory[a + 3] = static_cast<std::uint8_t>(handler.segment >> 8);
}

std::uint8_t machine_port_read(Machine& m, std::uint16_t port) {
  if (port == 0x61 || is_pit_port(port)) timer2_catch_up(m, m.now);
  if (is_pic_port(port)) return pic_read(m.pic, port);
  if (is_pit_port(port)) return pit_read(m.pit, m.now, port);
  if (is_vga_port(port)) {
    const std::uint8_t value = vga_port_read(m.vga, port, m.now);
    if (port == 0x3DA && m.host.status_read) m.host.status_read(m.host.watch_context, m.now, value);
    return value;
  }
  return board_port_read(m, port);
}

void apply_timer2_changes(Machine& m, EmuTime until) {
  PitChannel& ch = m.pit.channel[2];
  while (ch.next_change <= until) {
    const EmuTime at = ch.next_change;
    pit_take_change(ch);
    board_update_speaker(m, at);
  }
}

void machine_timer_write(Machine& m, std::uint16_t port, std::uint8_t value) {
  if (port == 0x42) {
    machine_timer2_write(m, value);
    return;
  }
  timer2_catch_up(m, m.now);
  const bool timer0_was_high = m.pit.channel[0].output;
  pit_write(m.pit, m.now, port, value);
  if (!timer0_was_high && m.pit.channel[0].output) pic_raise(m.pic, 0);
  board_update_speaker(m, m.now);  // a control word drives channel 2's output too
  bring_forward(m, m.pit.channel[0].next_change);
  machine_take_pending_soon(m);
}

void machine_board_write(Machine& m, std::uint16_t port, std::uint8_t value) {
  timer2_catch_up(m, m.now);
  board_port_write(m, port, value);
}

void machine_vga_write(Machine& m, std::uint16_t port, std::uint8_t value) {
  const bool reaches_scan_out = vga_write_reaches_scan_out(m.vga, port);
  if (reaches_scan_out) vga_catch_up(m.vga, m.now);
  if (m.host.vga_write) {
    m.host.vga_write(m.host.watch_context, m.now, port, vga_register_of(m.vga, port, value), value);
  }
  vga_port_write(m.vga, port, value);
  if (reaches_scan_out)
    bring_forward(m, vga_next_event(m.vga));  // a CRTC write may move the frame's events
}

void machine_power_on(Machine& m, const std::string& directory) {
  m.dos.directory = directory;
  pit_power_on(m.pit);
  vga_set_mode(m.vga, VideoMode::text_80x25, m.now);
  bios_install(m);
  machine_reschedule(m);
}

void machine_tag_vram_writes(Machine& m, VramTags* tags) {
  m.host.vram_tags = tags;
  vga_tag_writes(m.vga, tags != nullptr);
}

namespace {

int run_program(Machine& m, ProgramEntry entry, void* context) {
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

}  // namespace

int machine_run(Machine& m, ProgramEntry entry, void* context) {
  if (m.host.pace_interval != never) m.next_pace = m.now + m.host.pace_interval;
  machine_reschedule(m);
  return run_program(m, entry, context);
}

int machine_resume(Machine& m, ProgramEntry entry, void* context) {
  return run_program(m, entry, context);
}

}  // namespace quimbel
