// The BIOS's own code: its hardware interrupt handlers and the pieces of POST the machine
// needs. The video services the program calls are declared in pc.h.
#pragma once

#include <cstdint>

namespace quimbel {

struct Machine;

// BIOS data area locations (segment 0040h).
inline constexpr std::uint16_t bda_segment = 0x0040;
inline constexpr std::uint16_t bda_video_mode = 0x0049;      // byte
inline constexpr std::uint16_t bda_timer_count = 0x006C;     // dword: ticks since midnight
inline constexpr std::uint16_t bda_timer_rollover = 0x0070;  // byte: midnight passed
inline constexpr std::uint32_t ticks_per_day = 0x1800B0;

// Fills the vector table and registers the BIOS handlers (timer at F000:FEA5, keyboard at
// F000:E987, a plain IRET for everything else).
void bios_install(Machine& m);

// Time of day as the BIOS timer handler has counted it.
std::uint32_t bios_timer_count(const Machine& m);

}  // namespace quimbel
