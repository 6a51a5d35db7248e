// The operations a DOS program of the VGA era performs, and the only way the demo touches
// the machine: port I/O, display memory in the window at A000h, the interrupt flag, the
// BIOS video services, the DOS services, and words of low memory.
//
// Each operation first charges its cost to emulated time (which may run device events and
// interrupts that became due), then takes effect. The display memory and flag operations
// are inline: they are the demo's hot path.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/costs.h"
#include "platform/machine.h"

namespace quimbel {

inline void advance(Machine& m, EmuTime cost) {
  m.now += cost;
  if (m.now >= m.next_event) machine_service(m);
}

// A point in the program where all it keeps lives in the machine and in its own data, none on
// its stack, so that it can be resumed from there (machine_resume): the host may save the run.
// No operation of the CPU: it costs nothing and changes nothing.
inline void program_checkpoint(Machine& m) {
  if (m.host.checkpoint) m.host.checkpoint(m.host.checkpoint_context, m);
}

// --- Ports -----------------------------------------------------------------------------

// What one byte cycle to `port` costs. Inline with in8 and out8: the demo's ports are
// constants, so the cost is known where it calls.
constexpr EmuTime port_cost(std::uint16_t port) {
  if (is_vga_port(port)) return cost::vga_port_byte;
  if (port < 0x100) return cost::board_port;
  return cost::unclaimed_port;
}

inline std::uint8_t in8(Machine& m, std::uint16_t port) {
  advance(m, port_cost(port));
  return machine_port_read(m, port);
}

inline void out8(Machine& m, std::uint16_t port, std::uint8_t value) {
  advance(m, port_cost(port));
  machine_port_write(m, port, value);
}

// Reads `port` until (value & mask) == expected, as a tight IN / TEST / Jcc loop does, and
// returns the value that ended the loop. On the input status register, the reads in between
// cost no host time: the machine knows which bits end the loop, so it lets time pass to their
// next change (running events and interrupts on the way) and the read there sees it, as the
// spinning loop would have. A plain in8 is always one read.
std::uint8_t in8_until(Machine& m, std::uint16_t port, std::uint8_t mask, std::uint8_t expected);
// A word write to an index port: the low byte goes to `port`, the high byte to `port` + 1.
void out16(Machine& m, std::uint16_t port, std::uint16_t value);

// --- Display memory (the 64 KB window at A000h) ----------------------------------------

// A watcher hears each operation's writes as one (HostLink::vram_writes); the bus_ forms
// below are the operations' writes unheard, for the operations built of them.
inline void machine_watch_vram(Machine& m, EmuTime first, std::uint16_t offset,
                               std::uint32_t count) {
  if (m.host.vram_writes) [[unlikely]]
    m.host.vram_writes(m.host.watch_context, {first, m.now, offset, count});
}

inline void vram_bus_write(Machine& m, std::uint16_t offset, std::uint8_t value) {
  advance(m, cost::vram_write);
  Vga& vga = m.vga;
  // The beam shows the lines it has passed with memory as it was.
  if (m.now >= vga.slow_writes_from) {
    if (m.host.vram_tags) vram_tags_write(*m.host.vram_tags, vga.seq.reg[2] & 0x0Fu, offset);
    vga_write_slow(vga, m.now, offset, value);
    return;
  }
  vga_plain_write(vga, offset, value);
}

// What the next display memory writes carry, for a host that keeps track of who wrote each
// byte (vram_tags.h): the program's own words. No operation of the CPU: it costs nothing and
// changes nothing.
inline void vram_source(Machine& m, std::uint32_t source, std::uint16_t detail = 0) {
  if (m.host.vram_tags) vram_tags_declare(*m.host.vram_tags, source, detail);
}

// REP MOVSB into display memory: `count` bytes from `source` to `offset` on, each one bus
// write of its own cost, exactly as that many vram_write calls. While nothing can happen
// in between (no event due, no line to draw, plain writes) the bytes go straight in.
inline void vram_bus_copy(Machine& m, std::uint16_t offset, const std::uint8_t* source, int count) {
  Vga& vga = m.vga;
  const EmuTime quiet_until = std::min(m.next_event, vga.slow_writes_from);
  const EmuTime end = m.now + count * cost::vram_write;
  if (end >= quiet_until) {  // something happens on the way: byte by byte
    for (int i = 0; i < count; ++i)
      vram_bus_write(m, static_cast<std::uint16_t>(offset + i), source[i]);
    return;
  }
  m.now = end;
  const int plane = vga.write_plane;
  if (plane < 0 || offset + count > 0x10000) {  // several planes, or the window wraps
    for (int i = 0; i < count; ++i)
      vga_plain_write(vga, static_cast<std::uint16_t>(offset + i), source[i]);
    return;
  }
  // One plane, as the demo's routines have it: the bytes are a run of that plane.
  std::memcpy(&vga.planes[plane][offset], source, static_cast<std::size_t>(count));
}

// A blit's rows, as its loop writes them: `rows` times, REP MOVSB of a row of `width` bytes
// of `source` (its rows back to back) to display memory from `offset` on, then STOSB of
// `clear` zero bytes after it; each row `pitch` bytes below the one before. The same bus
// writes at the same times as vram_copy and vram_write row by row; the rows that end before
// anything can happen (an event, a line to draw) go straight in. Inline: with the blit's
// constant width each such row is a few plain stores.
inline void vram_bus_copy_rows(Machine& m, std::uint16_t offset, std::uint16_t pitch,
                               const std::uint8_t* source, int width, int clear, int rows) {
  const int row_writes = width + clear;
  const EmuTime row_time = row_writes * cost::vram_write;
  Vga& vga = m.vga;
  int r = 0;
  while (r < rows) {
    // Rows whose last write still comes before the first moment anything can happen, and
    // that stay inside the window, into one plane: the order of their bytes cannot show.
    const EmuTime quiet_until = std::min(m.next_event, vga.slow_writes_from);
    std::int64_t quiet_rows = quiet_until > m.now ? (quiet_until - m.now - 1) / row_time : 0;
    if (vga.write_plane < 0) quiet_rows = 0;
    const int last_row = rows - 1;
    if (offset + static_cast<std::int64_t>(last_row) * pitch + row_writes > 0x10000) quiet_rows = 0;
    const int n = static_cast<int>(std::min<std::int64_t>(quiet_rows, rows - r));
    if (n > 0) {
      std::uint8_t* const plane = vga.planes[static_cast<std::size_t>(vga.write_plane)].data();
      for (int end = r + n; r < end; ++r) {
        std::uint8_t* const row = plane + offset + static_cast<std::size_t>(r) * pitch;
        std::memcpy(row, source + static_cast<std::ptrdiff_t>(r) * width,
                    static_cast<std::size_t>(width));
        std::memset(row + width, 0, static_cast<std::size_t>(clear));
      }
      m.now += n * row_time;
      continue;
    }
    // Something happens during this row: its writes one at a time.
    const auto at = static_cast<std::uint16_t>(offset + r * pitch);
    vram_bus_copy(m, at, source + static_cast<std::ptrdiff_t>(r) * width, width);
    for (int i = width; i < row_writes; ++i)
      vram_bus_write(m, static_cast<std::uint16_t>(at + i), 0);
    ++r;
  }
}

inline void vram_write(Machine& m, std::uint16_t offset, std::uint8_t value) {
  vram_bus_write(m, offset, value);
  machine_watch_vram(m, m.now, offset, 1);
}

inline void vram_copy(Machine& m, std::uint16_t offset, const std::uint8_t* source, int count) {
  const EmuTime first = m.now + cost::vram_write;
  vram_bus_copy(m, offset, source, count);
  machine_watch_vram(m, first, offset, static_cast<std::uint32_t>(count));
}

inline void vram_copy_rows(Machine& m, std::uint16_t offset, std::uint16_t pitch,
                           const std::uint8_t* source, int width, int clear, int rows) {
  const EmuTime first = m.now + cost::vram_write;
  vram_bus_copy_rows(m, offset, pitch, source, width, clear, rows);
  machine_watch_vram(m, first, offset, static_cast<std::uint32_t>((width + clear) * rows));
}

inline std::uint8_t vram_read(Machine& m, std::uint16_t offset) {
  advance(m, cost::vram_read);
  return vga_read(m.vga, offset);
}

// --- Interrupt flag --------------------------------------------------------------------

inline void cli(Machine& m) {
  advance(m, cost::interrupt_flag);
  m.cpu.interrupts_enabled = false;
}

inline void sti(Machine& m) {
  advance(m, cost::interrupt_flag);
  m.cpu.interrupts_enabled = true;
  m.next_event = m.now;  // a pending request is taken at the next operation
}

// --- Low memory (interrupt vector table, BIOS data area) -------------------------------

std::uint16_t peek16(Machine& m, std::uint16_t segment, std::uint16_t offset);
void poke16(Machine& m, std::uint16_t segment, std::uint16_t offset, std::uint16_t value);

// --- BIOS video services, interrupt 10h ------------------------------------------------

std::uint8_t bios_set_mode(Machine& m, std::uint8_t mode);  // AH=00h; returns AL
void bios_teletype(Machine& m, char character);             // AH=0Eh; 07h sounds the bell
void bios_set_palette_register(Machine& m, std::uint8_t reg, std::uint8_t value);  // AX=1000h
void bios_set_dac_register(Machine& m, std::uint8_t reg, std::uint8_t red, std::uint8_t green,
                           std::uint8_t blue);  // AX=1010h

// --- DOS services, interrupt 21h -------------------------------------------------------
// DOS enables interrupts while it works and returns with them enabled.

DosResult dos_open(Machine& m, const char* name, std::uint8_t access);  // AH=3Dh
// AH=3Fh: reads up to `count` bytes into `destination` (never past its end).
DosResult dos_read(Machine& m, std::uint16_t handle, std::uint16_t count,
                   std::span<std::uint8_t> destination);
FarPtr dos_get_vector(Machine& m, std::uint8_t vector);                // AH=35h
void dos_set_vector(Machine& m, std::uint8_t vector, FarPtr handler);  // AH=25h
[[noreturn]] void dos_terminate(Machine& m, std::uint8_t exit_code);   // AH=4Ch

}  // namespace quimbel
