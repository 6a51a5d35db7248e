#include "platform/pc.h"

namespace quimbel {
namespace {

// A DOS call: INT 21h, DOS's entry code enables interrupts, the work takes `duration`,
// and the call returns with interrupts enabled.
void dos_call(Machine& m, EmuTime duration) {
  advance(m, cost::dos_call);
  m.cpu.interrupts_enabled = true;
  machine_reschedule(m);
  machine_idle_until(m, m.now + duration);
}

std::size_t linear(std::uint16_t segment, std::uint16_t offset) {
  return static_cast<std::size_t>(segment) * 16 + offset;
}

// Lets emulated time pass, as a loop spinning on the input status register would, until the
// bits of `mask` differ from those of `seen`; events and interrupts that fall due run on the
// way. Afterwards the next read of the register (costing `read_cost`) sees the change.
void skip_status_polling(Machine& m, std::uint8_t seen, std::uint8_t mask, EmuTime read_cost) {
  for (;;) {
    // The beam's timing is fixed until the CRTC is reprogrammed, so the change is found
    // once; the events before it run as the loop would have let them.
    const std::uint32_t timing = m.vga.beam.timing_changes;
    EmuTime change = m.now;
    while (!((vga_status(m.vga, change) ^ seen) & mask)) {
      change = vga_status_change_after(m.vga, change, mask);
    }
    while (m.next_event < change && m.vga.beam.timing_changes == timing) {
      m.now = std::max(m.now, m.next_event);
      machine_service(m);
    }
    if (m.vga.beam.timing_changes == timing) {
      // The read that follows completes at the change (an event there runs first).
      m.now = std::max(m.now, change - read_cost);
      return;
    }
  }
}

}  // namespace

std::uint8_t in8_until(Machine& m, std::uint16_t port, std::uint8_t mask, std::uint8_t expected) {
  const EmuTime cost = port_cost(port);
  const bool watched = port == 0x3DA && m.host.cpu_state;
  if (watched) m.host.cpu_state(m.host.watch_context, m.now, CpuState::waiting);
  for (;;) {
    const std::uint8_t value = in8(m, port);
    if ((value & mask) == expected) {
      if (watched) m.host.cpu_state(m.host.watch_context, m.now, CpuState::running);
      return value;
    }
    // Only the bits the loop tests can end it, so on the status register time passes to
    // their next change, not to every change of the others.
    if (port == 0x3DA) skip_status_polling(m, value, mask, cost);
  }
}

void out16(Machine& m, std::uint16_t port, std::uint16_t value) {
  // One bus operation on the local-bus VGA; two byte cycles elsewhere.
  advance(m, is_vga_port(port) ? cost::vga_port_word : 2 * port_cost(port));
  machine_port_write(m, port, static_cast<std::uint8_t>(value));
  machine_port_write(m, static_cast<std::uint16_t>(port + 1),
                     static_cast<std::uint8_t>(value >> 8));
}

std::uint16_t peek16(Machine& m, std::uint16_t segment, std::uint16_t offset) {
  advance(m, cost::memory_word);
  const std::size_t a = linear(segment, offset);
  if (a + 1 >= m.low_memory.size()) throw MachineHalt("read outside emulated low memory");
  return static_cast<std::uint16_t>(m.low_memory[a] | m.low_memory[a + 1] << 8);
}

void poke16(Machine& m, std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
  advance(m, cost::memory_word);
  const std::size_t a = linear(segment, offset);
  if (a + 1 >= m.low_memory.size()) throw MachineHalt("write outside emulated low memory");
  m.low_memory[a] = static_cast<std::uint8_t>(value);
  m.low_memory[a + 1] = static_cast<std::uint8_t>(value >> 8);
}

DosResult dos_open(Machine& m, const char* name, std::uint8_t access) {
  dos_call(m, cost::dos_open);
  return dos_file_open(m.dos, name, access);
}

DosResult dos_read(Machine& m, std::uint16_t handle, std::uint16_t count,
                   std::span<std::uint8_t> destination) {
  const std::size_t room = std::min<std::size_t>(count, destination.size());
  dos_call(m, cost::dos_read + static_cast<EmuTime>(room) * cost::dos_read_per_byte);
  return dos_file_read(m.dos, handle, count, destination);
}

FarPtr dos_get_vector(Machine& m, std::uint8_t vector) {
  dos_call(m, 0);
  return ivt_read(m, vector);
}

void dos_set_vector(Machine& m, std::uint8_t vector, FarPtr handler) {
  dos_call(m, 0);
  // DOS writes both words with interrupts off, so no interrupt sees half a vector.
  ivt_write(m, vector, handler);
}

void dos_terminate(Machine& m, std::uint8_t exit_code) {
  advance(m, cost::dos_call);
  dos_close_all(m.dos);
  throw ProgramExit{exit_code};
}

}  // namespace quimbel
