// Hands finished frames from the machine thread to the main thread without locks: three
// buffers, one being written, one being shown, and one in between. Publishing swaps the
// written buffer with the one in between, so the newest finished frame always wins and a
// frame the main thread never took counts as dropped.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/vga.h"

namespace quimbel {

class FrameMailbox {
 public:
  // Machine thread: the buffer to fill, then publish() it.
  Frame& back() { return buffers_[back_]; }
  void publish() {
    const std::uint8_t old = middle_.exchange(back_ | fresh_bit, std::memory_order_acq_rel);
    back_ = old & index_mask;
  }

  // Main thread: the newest published frame if one arrived since the last take, else null.
  // The frame stays valid and unchanged until the next take.
  const Frame* take() {
    if ((middle_.load(std::memory_order_relaxed) & fresh_bit) == 0) return nullptr;
    const std::uint8_t old = middle_.exchange(front_, std::memory_order_acq_rel);
    front_ = old & index_mask;
    return &buffers_[front_];
  }

 private:
  static constexpr std::uint8_t fresh_bit = 0x80;
  static constexpr std::uint8_t index_mask = 0x03;
  std::array<Frame, 3> buffers_{};
  std::uint8_t back_ = 0;                // owned by the machine thread
  std::atomic<std::uint8_t> middle_{1};  // shared; fresh_bit: published and not yet taken
  std::uint8_t front_ = 2;               // owned by the main thread
};

}  // namespace quimbel
