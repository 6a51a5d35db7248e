// A value that threads share under one lock: reached only through an access that holds the
// lock for as long as it lives, so a field read or written without it does not compile.
#pragma once

#include <mutex>

namespace quimbel {

template <typename T>
class Guarded {
 public:
  class Access {
   public:
    explicit Access(Guarded& guarded) : hold(guarded.lock_), value_(guarded.value_) {}
    T* operator->() { return &value_; }
    T& operator*() { return value_; }
    // Held from the start; a condition variable's wait lets go of it and takes it again.
    std::unique_lock<std::mutex> hold;

   private:
    T& value_;
  };

  Access lock() { return Access(*this); }

 private:
  std::mutex lock_;
  T value_{};
};

}  // namespace quimbel
