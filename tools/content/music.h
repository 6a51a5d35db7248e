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

#include "demo/sample_file.h"

namespace quimbel::content {

// The nearest whole rate for the WAV header of music at the tick rate.
inline constexpr int wav_rate = static_cast<int>(tick_rate_hz + 0.5);

// Blocks 1 to 4 back to back, 16-bit signed.
std::vector<std::int16_t> render_music();

// A mono 16-bit PCM WAV file.
std::vector<std::uint8_t> encode_wav(const std::int16_t* samples, std::size_t count, int rate);

}  // namespace quimbel::content
