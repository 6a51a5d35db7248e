#include "platform/pic.h"

namespace quimbel {

void pic_write_general(Pic& pic, std::uint16_t port, std::uint8_t value) {
  if ((port & 1) == 0) {
    if (value & 0x10) {  // ICW1: start of initialisation
      pic.init_step = 2;
      pic.icw4_expected = (value & 0x01) != 0;
      pic.mask = 0;
      pic.in_service = 0;
      pic.request = 0;
      pic.read_in_service = false;
      return;
    }
    if ((value & 0x18) == 0x08) {  // OCW3
      if (value & 0x02) pic.read_in_service = (value & 0x01) != 0;
      return;
    }
    // OCW2
    const unsigned command = value >> 5;
    if (command == 1) {
      // Non-specific EOI: clears the highest-priority in-service bit, the lowest one set.
      pic.in_service &= static_cast<std::uint8_t>(pic.in_service - 1);
    } else if (command == 3) {  // specific EOI
      pic.in_service &= static_cast<std::uint8_t>(~(1u << (value & 7)));
    }
    return;
  }
  switch (pic.init_step) {
    case 2:
      pic.vector_base = value & 0xF8;
      pic.init_step = 3;  // a single master is still sent ICW3 by the BIOS's cascade setup
      return;
    case 3:
      pic.init_step = pic.icw4_expected ? 4 : 0;
      return;
    case 4:
      pic.init_step = 0;
      return;
    default:
      pic.mask = value;
  }
}

std::uint8_t pic_read(const Pic& pic, std::uint16_t port) {
  if (port & 1) return pic.mask;
  return pic.read_in_service ? pic.in_service : pic.request;
}

}  // namespace quimbel
