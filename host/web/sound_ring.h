// The sound ring in the module's shared memory, as the machine thread fills it and the
// AudioWorklet empties it: counters, then the samples. The page's scripts find the counters
// by the indices page_facts.cpp writes out from this layout.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace quimbel {

inline constexpr std::uint32_t ring_samples = 16'384;  // a power of two: indices wrap freely

// Counters count samples ever written or taken and wrap at 2^32; the ring index is the count
// modulo its size. Only the machine thread moves `written`, `held` and `end`, only the worklet
// the others.
struct SoundRing {
  std::atomic<std::uint32_t> written{0};
  std::atomic<std::uint32_t> taken{0};
  std::atomic<std::uint32_t> pulled{0};        // every sample the worklet played, silence included
  std::atomic<std::uint32_t> short_quanta{0};  // underruns: sound was flowing and ran out
  // While the machine is paused its sound ends at `end` (all of it written when it held): the
  // worklet plays up to there, fading out before it, and a frame step moves it on.
  std::atomic<std::uint32_t> held{0};
  std::atomic<std::uint32_t> end{0};
  std::array<std::int16_t, ring_samples> samples{};
};

// A script reads the counters as 32-bit words (page_facts.cpp checks each lies before the
// samples, on a word of its own).
static_assert(sizeof(std::atomic<std::uint32_t>) == 4);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

}  // namespace quimbel
