// What each operation costs in emulated time.
//
// The model is a fast 486 (66 MHz) with a local-bus VGA and the system-board chips on the ISA
// bus. Each cost covers the operation and the few instructions around it in a typical loop
// (address arithmetic, loop counter), so the demo's routines need no separate instruction
// accounting. With these figures one frame's foreground work (about 5,600 display writes)
// takes about 0.5 ms, well inside the 1.2 ms between the start of vertical retrace and the
// first displayed line.
#pragma once

#include "platform/emu_time.h"

namespace quimbel::cost {

// Display memory through the local bus: writes are posted, reads wait for the adapter.
inline constexpr EmuTime vram_write = from_ns(80);
inline constexpr EmuTime vram_read = from_ns(120);

// VGA register ports (3C0h-3DAh), on the local bus.
inline constexpr EmuTime vga_port_byte = from_ns(150);
inline constexpr EmuTime vga_port_word = from_ns(200);

// System-board ports (20h/21h, 40h-43h, 60h, 61h): one ISA bus cycle at 8 MHz, with wait states.
inline constexpr EmuTime board_port = from_ns(800);

// Any other port: an ISA cycle that nobody answers.
inline constexpr EmuTime unclaimed_port = from_ns(800);

// Flag instructions.
inline constexpr EmuTime interrupt_flag = from_ns(15);

// Hardware interrupt: acknowledge cycle, pushes, vector fetch; and the IRET at its end.
inline constexpr EmuTime interrupt_entry = from_ns(900);
inline constexpr EmuTime interrupt_return = from_ns(400);

// Memory word access to low memory (interrupt vector table, BIOS data area).
inline constexpr EmuTime memory_word = from_ns(30);

// BIOS video services. A mode set reprograms every register and clears 256 KB of planes.
inline constexpr EmuTime bios_set_mode = from_us(1500);
inline constexpr EmuTime bios_palette_call = from_us(8);
inline constexpr EmuTime bios_teletype = from_us(20);
inline constexpr EmuTime bios_bell_duration = from_ms(500);

// DOS services. Files come from a disk cache: an open is a directory look-up in memory,
// a read copies at about 4 MB/s.
inline constexpr EmuTime dos_call = from_us(30);
inline constexpr EmuTime dos_open = from_us(400);
inline constexpr EmuTime dos_read = from_us(100);
inline constexpr EmuTime dos_read_per_byte = from_ns(250);

}  // namespace quimbel::cost
