// The default music: four blocks of one tempo and key, rendered by a small synthesizer
// (band-limited oscillators, envelopes, a drum voice) at the player's tick rate.
//
// The player chains the blocks in a fixed order in which every block follows every other,
// so each block is a whole number of bars (two bars of 4/4 at 161 beats a minute), opens on
// a chord that follows the dominant and closes on one that leads back, and is rendered from
// silence: nothing rings from one block into the next.
#pragma once

#include <cstdint>
#include <vector>

namespace quimbel::content {

inline constexpr double tick_rate = 1'193'182.0 / 74.0;  // values a second, 16,124.08
inline constexpr int block_ticks = 47'984;
inline constexpr int music_blocks = 4;
inline constexpr int wav_rate = 16'124;  // the nearest whole rate for the WAV header
// Block 1's values begin at its offset 90: the player's first read lands there, and the
// offsets before it stay zero, which holds the speaker line low. Block 1's downbeat starts
// there, so that low stretch sounds as the first half-wave of its kick.
inline constexpr double first_block_opening = 90.0;

// Blocks 1 to 4 back to back, 16-bit signed.
std::vector<std::int16_t> render_music();

// A mono 16-bit PCM WAV file.
std::vector<std::uint8_t> encode_wav(const std::int16_t* samples, std::size_t count, int rate);

}  // namespace quimbel::content
