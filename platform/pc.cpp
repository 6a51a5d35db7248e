#include "platform/pc.h"

namespace quimbel {
namespace {

EmuTime port_cost(std::uint16_t port) {
  if (port >= 0x3B0 && port <= 0x3DF) return cost::vga_port_byte;
  if (port < 0x100) return cost::board_port;
  return cost::unclaimed_port;
}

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

// The first time after `from` at which the status changes in a way the polling loop has not
// shown it ignores, given that it last read `seen`; `never` if none comes before `limit`.
EmuTime next_relevant_status_change(const Machine& m, EmuTime from, std::uint8_t seen,
                                    EmuTime limit) {
  const StatusPoll& poll = m.status_poll;
  EmuTime t = from;
  std::uint8_t value = seen;
  for (;;) {
    const std::uint8_t now_value = vga_status(m.vga, t);
    const unsigned rises = now_value & ~value & ~poll.ignored_rises;
    const unsigned falls = value & ~now_value & ~poll.ignored_falls;
    if (rises | falls) return t;
    value = now_value;
    t = vga_status_change_after(m.vga, t);
    if (t >= limit) return never;
  }
}

// A loop that polls the input status register would read the same value again and again
// until the beam changes it. Once a read follows the previous read directly (no other
// operation of the program in between), the machine lets time pass, running any events and
// interrupts that fall due, until the status changes in a way that could end the loop: bits
// the loop has already polled through as they rose or fell are not waited for. A read that
// does not follow another stays exact.
void skip_idle_polling(Machine& m, std::uint8_t value, EmuTime read_cost) {
  StatusPoll& poll = m.status_poll;
  const bool polling = poll.last_read_operation + 1 == m.cpu.operations;
  if (!polling) {
    poll.ignored_rises = 0;
    poll.ignored_falls = 0;
    poll.have_value_before = false;
  } else {
    if (poll.have_value_before) {
      // The loop read value_before, then last_value, and still polled again.
      poll.ignored_rises |= static_cast<std::uint8_t>(poll.last_value & ~poll.value_before);
      poll.ignored_falls |= static_cast<std::uint8_t>(poll.value_before & ~poll.last_value);
    }
    poll.value_before = poll.last_value;
    poll.have_value_before = true;
    if (value == poll.last_value) {
      for (;;) {
        const EmuTime change = next_relevant_status_change(m, m.now, value, m.next_event);
        if (change != never) {
          m.now = std::max(m.now, change - read_cost);
          break;
        }
        m.now = m.next_event;  // an event comes first: run it as if the loop were spinning
        machine_service(m);
      }
    }
  }
  poll.last_value = value;
  poll.last_read_operation = m.cpu.operations;
}

}  // namespace

std::uint8_t in8(Machine& m, std::uint16_t port) {
  const EmuTime cost = port_cost(port);
  advance(m, cost);
  const std::uint8_t value = machine_port_read(m, port);
  if (port == 0x3DA) skip_idle_polling(m, value, cost);
  return value;
}

void out8(Machine& m, std::uint16_t port, std::uint8_t value) {
  advance(m, port_cost(port));
  machine_port_write(m, port, value);
}

void out16(Machine& m, std::uint16_t port, std::uint16_t value) {
  // One bus operation on the local-bus VGA; two byte cycles elsewhere.
  const bool vga = port >= 0x3B0 && port <= 0x3DF;
  advance(m, vga ? cost::vga_port_word : 2 * port_cost(port));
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
  const auto offset = static_cast<std::uint16_t>(vector * 4);
  return {static_cast<std::uint16_t>(m.low_memory[offset + 2] | m.low_memory[offset + 3] << 8),
          static_cast<std::uint16_t>(m.low_memory[offset] | m.low_memory[offset + 1] << 8)};
}

void dos_set_vector(Machine& m, std::uint8_t vector, FarPtr handler) {
  dos_call(m, 0);
  const auto offset = static_cast<std::size_t>(vector) * 4;
  // DOS writes both words with interrupts off, so no interrupt sees half a vector.
  m.low_memory[offset] = static_cast<std::uint8_t>(handler.offset);
  m.low_memory[offset + 1] = static_cast<std::uint8_t>(handler.offset >> 8);
  m.low_memory[offset + 2] = static_cast<std::uint8_t>(handler.segment);
  m.low_memory[offset + 3] = static_cast<std::uint8_t>(handler.segment >> 8);
}

void dos_terminate(Machine& m, std::uint8_t exit_code) {
  advance(m, cost::dos_call);
  dos_close_all(m.dos);
  throw ProgramExit{exit_code};
}

}  // namespace quimbel
