// Scan codes on their way from the host's keyboard to the emulated one, and the one rule for
// when each goes out on port 60h.
//
// A host reports a key's press and its release as they happen, and a quick tap can be
// released a few milliseconds after it was pressed. The demo looks at port 60h once a frame
// (every 14 ms), so it would miss such a tap: a break code goes out at least `key_hold_time`
// after that key's own make code, as a real key is held that long. Bytes go out at least
// `key_byte_time` apart, as on the keyboard's serial line, so each one is on the port for a
// while before the next replaces it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "host/run/spsc_ring.h"
#include "platform/machine.h"

namespace quimbel {

inline constexpr EmuTime key_hold_time = from_ms(40);
inline constexpr EmuTime key_byte_time = from_ms(1);
inline constexpr std::size_t key_queue_bytes = 256;

struct KeyQueue {
  SpscRing<std::uint8_t, key_queue_bytes> waiting;  // set-1 bytes, pushed by one host thread
  // The machine thread's: when the last byte went out, and when each key's last make did.
  EmuTime last_sent_at = -key_byte_time;
  std::array<EmuTime, 128> made_at{};
};

// The host side (one thread at a time): queues a set-1 byte; false when the queue is full.
bool key_queue_push(KeyQueue& q, std::uint8_t code);

// The machine thread: sends the waiting bytes, each at the time the rule gives, as far as
// the keyboard controller takes them (the rest wait for the next call).
void key_queue_deliver(KeyQueue& q, Machine& m);

// The machine thread: sends `code` by the same rule, ahead of any waiting bytes; false when
// the keyboard controller's queue is full.
bool key_send_now(KeyQueue& q, Machine& m, std::uint8_t code);

// While no machine runs: drops the waiting bytes and the timing, for a fresh machine.
void key_queue_reset(KeyQueue& q);

}  // namespace quimbel
