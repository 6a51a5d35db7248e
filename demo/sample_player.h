// The sample player: plays the sound file through the PC speaker by pulse-width modulation
// from the timer interrupt.
//
// Start reads the file into sample_memory, takes over INT 8 and speeds timer channel 0 up to
// one interrupt every 74 clocks. Each tick then loads the next sample byte as a mode-0 count
// into channel 2, whose output drives the speaker: the line stays low for value + 1 clocks of
// the tick and is high for the rest, so the byte sets the tick's pulse width. The four blocks
// of sample_memory are played in the order of block_sequence, without end. Stop gives the
// timer, the speaker port, the interrupt mask and the vector back as start found them.
#pragma once

#include <array>
#include <cstdint>

#include "demo/sample_file.h"
#include "platform/machine.h"

namespace quimbel {

// Where sample_memory sits in the program's data: a real-mode paragraph address. The player
// addresses its blocks by paragraph, as the program does on the CPU. The program's code is
// at 1000h and its data from 2000h; the 13,538 paragraphs end well below display memory.
inline constexpr std::uint16_t sample_memory_segment = 0x2000;
static_assert(sample_memory_segment + sample_memory_size / 16 <= 0xA000);
static_assert(sample_memory_segment > block_paragraphs);  // the block base stays above 0

// sound_control's modes: 1 starts the player; any other value stops it, and the demo passes 2.
inline constexpr std::uint16_t sound_start_mode = 1;
inline constexpr std::uint16_t sound_stop_mode = 2;

struct SamplePlayer {
  // The block (1-4) each entry plays. Entry 0 is played once, from start; entries 1-31 repeat.
  static constexpr std::array<std::uint16_t, 32> block_sequence = {
      1, 2, 3, 4, 1, 1, 3, 4,  //
      2, 4, 1, 2, 1, 4, 2, 3,  //
      2, 3, 4, 4, 1, 4, 3, 2,  //
      1, 2, 3, 2, 3, 4, 1, 2,  //
  };

  std::uint16_t seq_cursor = 0;    // the entry whose block is playing
  std::uint16_t sample_index = 0;  // offset in the block of the byte sent on the latest tick
  std::uint16_t block_segment = sample_memory_segment;  // paragraph of the block's first byte
  std::uint8_t saved_pic_mask = 0;
  std::uint8_t saved_speaker_control = 0;
  FarPtr saved_timer_vector;
  bool timer_installed = false;  // start took over INT 8; only then has stop anything to undo
  alignas(16) std::array<std::uint8_t, sample_memory_size> sample_memory{};
};

// Mode 1 starts the player, any other mode stops it. Start returns with interrupts disabled
// whether or not the sound file could be read; stop returns with them enabled.
void sound_control(Machine& m, SamplePlayer& player, std::uint16_t mode);

// The INT 8 handler while the player runs; `context` is the SamplePlayer.
void timer_tick(Machine& m, void* context);

}  // namespace quimbel
