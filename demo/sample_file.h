// The sound file and the sample memory it is read into: the layout the player and the tool
// that prepares sound files share.
//
// The file is raw unsigned bytes, one per timer tick, read by four reads of 65,535 bytes to
// fixed places in sample_memory that overlap; four blocks of 47,984 bytes (2,999 paragraphs)
// are played from the first 191,936 bytes of it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "demo/data_files.h"
#include "platform/emu_time.h"

namespace quimbel {

inline constexpr std::uint16_t tick_divisor = 74;  // timer clocks a tick
inline constexpr double tick_rate_hz =
    static_cast<double>(pit_clock_hz) / tick_divisor;  // 16,124.08
inline constexpr std::uint32_t block_length = 47'984;  // bytes and ticks a block; 2,999 paragraphs
inline constexpr std::uint16_t block_paragraphs = 2'999;
inline constexpr int block_count = 4;
inline constexpr std::uint32_t sample_memory_size = 216'608;
static_assert(block_length == block_paragraphs * 16u);

struct SoundRead {
  std::uint32_t destination;  // byte offset in sample_memory
  std::uint16_t count;        // bytes asked
};

// The reads are 4,095 paragraphs apart; the first three go to offset 90 of their paragraph.
inline constexpr std::array<SoundRead, 4> sound_reads = {{
    {90, 65'535},
    {65'610, 65'535},
    {131'130, 65'535},
    {196'560, 65'535},
}};

// Block 1's offsets below the first read's destination stay zero: its first 89 ticks send 0,
// which holds the speaker line low.
inline constexpr std::uint32_t first_block_first_offset = sound_reads[0].destination;  // 90

// The most the reads take from the file: the last one stops at the end of sample_memory.
inline constexpr std::uint32_t sound_file_read_size = [] {
  std::uint32_t total = 0;
  for (const SoundRead& r : sound_reads)
    if (r.destination < sample_memory_size)
      total += std::min<std::uint32_t>(r.count, sample_memory_size - r.destination);
  return total;
}();
static_assert(sound_file_read_size == 216'653);

}  // namespace quimbel
