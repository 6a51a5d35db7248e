// A fixed ring between exactly one producer thread and one consumer thread, without locks:
// each side owns one index and only reads the other's. Used for key codes (a host thread to
// the machine) and, in the window, for sound samples (the machine to the audio device).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>

namespace quimbel {

template <typename T, std::size_t Capacity>
class SpscRing {
  static_assert((Capacity & (Capacity - 1)) == 0, "the capacity must be a power of two");

 public:
  // Producer side. Returns how many of `count` items fitted.
  std::size_t push(const T* items, std::size_t count) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    const std::size_t n = std::min(count, Capacity - (head - tail));
    for (std::size_t i = 0; i < n; ++i) slots_[(head + i) & (Capacity - 1)] = items[i];
    head_.store(head + n, std::memory_order_release);
    return n;
  }
  bool push(const T& item) { return push(&item, 1) == 1; }

  // Consumer side. Returns how many items were taken, at most `count`.
  std::size_t pop(T* items, std::size_t count) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t head = head_.load(std::memory_order_acquire);
    const std::size_t n = std::min(count, head - tail);
    for (std::size_t i = 0; i < n; ++i) items[i] = slots_[(tail + i) & (Capacity - 1)];
    tail_.store(tail + n, std::memory_order_release);
    return n;
  }
  bool pop(T& item) { return pop(&item, 1) == 1; }

  // The consumer's next item without taking it.
  bool peek(T& item) const {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (head_.load(std::memory_order_acquire) == tail) return false;
    item = slots_[tail & (Capacity - 1)];
    return true;
  }

  // Producer side: how many items have been pushed in all, to name a point in the stream.
  std::size_t pushed() const { return head_.load(std::memory_order_relaxed); }
  // Consumer side: drops what waits before the point `pushed()` named (none if already taken).
  void drop_before(std::size_t position) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t head = head_.load(std::memory_order_acquire);
    if (position - tail <= head - tail) tail_.store(position, std::memory_order_release);
  }
  // Either side: how many items are waiting (a snapshot).
  std::size_t size() const {
    return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire);
  }

 private:
  std::array<T, Capacity> slots_{};
  alignas(64) std::atomic<std::size_t> head_{0};  // written by the producer
  alignas(64) std::atomic<std::size_t> tail_{0};  // written by the consumer
};

}  // namespace quimbel
