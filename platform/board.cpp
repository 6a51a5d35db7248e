/*
 * Queues timed keyboard bytes and handles the keyboard and speaker ports. Bytes wait in a ring
 * until keyboard_deliver moves the oldest into the port 60h latch and raises IRQ1. Writes to port
 * 61h set timer 2's gate and then update the speaker line.
 */
#include "platform/board.h"

#include <algorithm>

#include "platform/machine.h"

namespace quimbel {

bool keyboard_send(Machine& m, EmuTime at, std::uint8_t code) {
  SystemBoard& b = m.board;
  if (b.key_count == keyboard_queue_size) return false;
  at = std::max(at, m.now);
  // Moving the time up to the last queued byte's keeps the ring ordered: a byte sent for 5 behind
  // one at 9 also arrives at 9.
  if (b.key_count > 0) {
    const int last = (b.key_head + b.key_count - 1) % keyboard_queue_size;
    at = std::max(at, b.keys[last].at);
  }
  b.keys[(b.key_head + b.key_count) % keyboard_queue_size] = {at, code};
  ++b.key_count;
  machine_reschedule(m);
  return true;
}

// Call only with a byte queued, since the head and count move unconditionally.
void keyboard_deliver(Machine& m) {
  SystemBoard& b = m.board;
  b.keyboard_data = b.keys[b.key_head].code;
  b.key_head = (b.key_head + 1) % keyboard_queue_size;
  --b.key_count;
  machine_update_host_event(m);
  pic_raise(m.pic, 1);
}

std::uint8_t board_port_read(const Machine& m, std::uint16_t port) {
  switch (port) {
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
      return 0xFF;
  }
}

void board_port_write(Machine& m, std::uint16_t port, std::uint8_t value) {
  if (port != 0x61) return;
  const bool was_connected = (m.board.port61 & 0x02) != 0;
  m.board.port61 = value & 0x0F;
  const bool connected = (m.board.port61 & 0x02) != 0;
  // Listeners hear only changes of bit 1, not repeated writes of the same value.
  if (connected != was_connected && m.host.speaker.connect)
    m.host.speaker.connect(m.host.speaker.context, m.now, connected);
  pit_set_gate(m.pit.channel[2], m.now, (value & 0x01) != 0);
  board_update_speaker(m, m.now);
}

}  // namespace quimbel
