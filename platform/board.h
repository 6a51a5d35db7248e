// The system board's glue logic: port 61h (timer 2 gate, speaker data, status bits), the
// keyboard controller (data port 60h, status port 64h, IRQ1), and the speaker line itself.
#pragma once

#include <array>
#include <cstdint>

#include "platform/emu_time.h"
#include "platform/pit.h"

namespace quimbel {

struct Machine;

// A byte the keyboard sends at a given emulated time (set-1 scan codes: make, or make | 80h).
struct KeyEvent {
  EmuTime at = 0;
  std::uint8_t code = 0;
};

inline constexpr int keyboard_queue_size = 64;

struct SystemBoard {
  std::uint8_t port61 = 0x00;                        // bits 0-3 as last written
  std::uint8_t keyboard_data = 0x00;                 // the last byte the keyboard sent
  bool speaker_line = false;                         // port 61h bit 1 AND timer 2's output
  std::array<KeyEvent, keyboard_queue_size> keys{};  // ring, in time order
  int key_head = 0;
  int key_count = 0;
};

// The speaker line goes to whoever listens, with the exact time of each change. `count`, if
// set, also hears every count loaded into timer 2 (the write to port 42h that completes it),
// with the channel's mode and the count (1 to 65,536): a PWM player shows itself there.
// `connect`, if set, hears port 61h bit 1 change: the speaker connected to timer 2 or not.
// A sink put in front of another (to watch the speaker) passes all three on.
struct SpeakerSink {
  void (*edge)(void* context, EmuTime at, bool high) = nullptr;
  void* context = nullptr;
  void (*count)(void* context, EmuTime at, PitMode mode, std::uint32_t count) = nullptr;
  void (*connect)(void* context, EmuTime at, bool connected) = nullptr;
};

// The keyboard sends `code` at emulated time `at` (not before now): port 60h takes it and
// IRQ1 is raised. Events must be sent in time order; the queue holds 64.
bool keyboard_send(Machine& m, EmuTime at, std::uint8_t code);

// When the next key byte arrives on port 60h; never without one.
inline EmuTime keyboard_next_time(const SystemBoard& b) {
  return b.key_count > 0 ? b.keys[b.key_head].at : never;
}

// The next key byte arrives now: port 60h takes it, IRQ1 is raised.
void keyboard_deliver(Machine& m);

// Ports 60h, 61h and 64h; timer 2 must be up to date (its output shows in 61h, its gate is
// set there). Other ports read FFh and ignore writes.
std::uint8_t board_port_read(const Machine& m, std::uint16_t port);
void board_port_write(Machine& m, std::uint16_t port, std::uint8_t value);

}  // namespace quimbel
