// 8259A programmable interrupt controller (master only: IRQ 0-7, ports 20h and 21h).
//
// Edge-triggered, as the PC BIOS programs it: a rising edge on an IRQ line sets its bit in
// the request register, where it stays until the CPU acknowledges it. Acknowledging moves it
// to the in-service register, which blocks that line and all lines of lower priority (higher
// number) until an end of interrupt clears it.
#pragma once

#include <cstdint>

namespace quimbel {

// The mask a typical AT BIOS leaves after POST: timer (0), keyboard (1), cascade (2) and
// floppy (6) enabled; everything else masked.
inline constexpr std::uint8_t pic_power_on_mask = 0xB8;

struct Pic {
  std::uint8_t mask = pic_power_on_mask;  // IMR, port 21h
  std::uint8_t request = 0;               // IRR
  std::uint8_t in_service = 0;            // ISR
  std::uint8_t vector_base = 0x08;        // ICW2: IRQ n is interrupt vector_base + n
  std::uint8_t init_step = 0;             // 0: operating; 2-4: next ICW expected on 21h
  bool icw4_expected = false;
  bool read_in_service = false;  // OCW3: what a read of 20h returns
};

inline void pic_raise(Pic& pic, int irq) {
  pic.request |= static_cast<std::uint8_t>(1u << irq);
}

// The line the CPU would be interrupted by now, or -1. Inline: the machine asks after every
// write that may let a request through.
inline int pic_pending(const Pic& pic) {
  const unsigned candidates = pic.request & ~pic.mask & 0xFFu;
  if (candidates == 0) return -1;
  const int irq = __builtin_ctz(candidates);
  // A line in service blocks itself and every line of lower priority (higher number).
  const unsigned blocking = pic.in_service & ((2u << irq) - 1);
  return blocking ? -1 : irq;
}

// Interrupt acknowledge: the request becomes in-service; returns the vector number.
inline std::uint8_t pic_acknowledge(Pic& pic, int irq) {
  const auto bit = static_cast<std::uint8_t>(1u << irq);
  pic.request &= static_cast<std::uint8_t>(~bit);
  pic.in_service |= bit;
  return static_cast<std::uint8_t>(pic.vector_base + irq);
}
constexpr bool is_pic_port(std::uint16_t port) {
  return port == 0x20 || port == 0x21;
}
// Port 20h and 21h writes (pic.cpp): initialisation, OCW2 and OCW3, the mask.
void pic_write_general(Pic& pic, std::uint16_t port, std::uint8_t value);

// Inline for the end of interrupt that every handler writes.
inline void pic_write(Pic& pic, std::uint16_t port, std::uint8_t value) {
  if (port == 0x20 && value == 0x20) {
    // Non-specific EOI (OCW2): clears the highest-priority in-service bit, the lowest one set.
    pic.in_service &= static_cast<std::uint8_t>(pic.in_service - 1);
    return;
  }
  pic_write_general(pic, port, value);
}
std::uint8_t pic_read(const Pic& pic, std::uint16_t port);

}  // namespace quimbel
