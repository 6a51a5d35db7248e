#include "host/run/keys.h"

#include <algorithm>

namespace quimbel {
namespace {

bool is_prefix(std::uint8_t code) {
  return code == 0xE0 || code == 0xE1;
}

// When `code` may go out: not before now, a byte time after the last byte, and a break
// not before its key has been held long enough. Prefix bytes carry no key of their own.
EmuTime send_time(const KeyQueue& q, const Machine& m, std::uint8_t code) {
  EmuTime at = std::max(m.now, q.last_sent_at + key_byte_time);
  if (!is_prefix(code) && (code & 0x80)) at = std::max(at, q.made_at[code & 0x7F] + key_hold_time);
  return at;
}

}  // namespace

bool key_queue_push(KeyQueue& q, std::uint8_t code) {
  return q.waiting.push(code);
}

bool key_send_now(KeyQueue& q, Machine& m, std::uint8_t code) {
  const EmuTime at = send_time(q, m, code);
  if (!keyboard_send(m, at, code)) return false;
  if (!is_prefix(code) && !(code & 0x80)) q.made_at[code] = at;
  q.last_sent_at = at;
  return true;
}

void key_queue_deliver(KeyQueue& q, Machine& m) {
  std::uint8_t code = 0;
  while (q.waiting.peek(code)) {
    if (!key_send_now(q, m, code)) return;  // the controller's queue is full: next time
    q.waiting.pop(code);
  }
}

void key_queue_reset(KeyQueue& q) {
  std::uint8_t code = 0;
  while (q.waiting.pop(code)) {
  }
  q.last_sent_at = -key_byte_time;
  q.made_at.fill(0);
}

}  // namespace quimbel
