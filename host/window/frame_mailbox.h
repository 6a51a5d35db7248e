// Hands finished frames from the machine thread to the main thread without locks: a ring of
// frame buffers. The main thread takes either the newest frame (older ones are skipped:
// dropped) or the next in order (to show each at its own time, while the machine runs a
// few frames ahead), and may look at the next before it takes it. The frame it holds stays
// untouched until its next take; when every other buffer is waiting to be taken, the
// machine's new frame is dropped instead.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "host/inspect/panel.h"
#include "platform/vga.h"

namespace quimbel {

template <typename Slot>
class Mailbox {
 public:
  static constexpr std::uint64_t slots = 8;

  // Machine thread: the buffer to fill, then publish() it.
  Slot& back() {
    full_ = head_ - released_.load(std::memory_order_acquire) >= slots;
    return full_ ? spare_ : buffers_[head_ % slots];
  }
  void publish() {
    if (full_) return;
    published_.store(++head_, std::memory_order_release);
  }

  // Main thread: the newest frame published since the last take, or null.
  const Slot* take_newest() {
    const std::uint64_t published = published_.load(std::memory_order_acquire);
    if (taken_ == published) return nullptr;
    return hold(published - 1);
  }
  // Main thread: the oldest frame not taken yet, left in the mailbox, or null.
  const Slot* peek_next() const {
    if (taken_ == published_.load(std::memory_order_acquire)) return nullptr;
    return &buffers_[taken_ % slots];  // published: the machine writes it no more
  }
  // Main thread: the oldest frame not taken yet, or null.
  const Slot* take_next() {
    if (taken_ == published_.load(std::memory_order_acquire)) return nullptr;
    return hold(taken_);
  }

 private:
  const Slot* hold(std::uint64_t index) {
    released_.store(index, std::memory_order_release);  // every buffer before it is free
    taken_ = index + 1;
    return &buffers_[index % slots];
  }

  std::array<Slot, slots> buffers_{};
  Slot spare_;                               // where a frame that finds no room goes
  std::uint64_t head_ = 0;                   // machine thread: frames published
  bool full_ = false;                        // machine thread: back() found no room
  std::atomic<std::uint64_t> published_{0};  // = head_, for the main thread
  std::atomic<std::uint64_t> released_{0};   // buffers before this one are free
  std::uint64_t taken_ = 0;                  // main thread: frames taken or skipped
};

using FrameMailbox = Mailbox<Frame>;

// What the window shows of one frame: its pixels and, while the inspector is open, what the
// main thread draws its panel from (handed over once the frame has ended).
struct ShownFrame {
  Frame frame;
  std::int64_t due_sample = 0;  // the sound device's sample that its sound ends at
  bool has_panel = false;
  bool fast = false;  // made while fast-forwarding: its time is not its sound's
  FrameRecord record;
  std::shared_ptr<const PanelPicture> picture;
};

}  // namespace quimbel
