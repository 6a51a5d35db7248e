// The sound file: one unsigned byte per timer tick, laid out so that the player's four
// overlapping reads put each block's values at its block offsets.
//
// Block k (1-4) plays offsets 1 to 47,983, one a tick; offset 0 is never sent (its tick goes
// to the block switch), and offsets 1-89 of block 1 lie before the first read's destination
// and always stay zero.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sound/sample_file.h"
#include "tools/assets/asset_io.h"

namespace quimbel::assets {

// PWM values: v holds the speaker line low for v + 1 of the 74 clocks of a tick, so the
// line's level falls as v rises. 1-72 keep both edges inside the tick.
inline constexpr std::uint8_t lowest_value = 1;
inline constexpr std::uint8_t highest_value = 72;

// The values of one block: index j is block offset j (index 0 is never sent).
using Block = std::vector<std::uint8_t>;
using Blocks = std::array<Block, block_count>;

// The file whose four reads put the blocks' values at their offsets. The bytes that land on
// an offset 0, are overwritten by a later read, or land past block 4 hold a middle value.
std::vector<std::uint8_t> lay_out_sound(const Blocks& blocks);

// What the player's reads put in sample memory, and the blocks it then plays.
std::vector<std::uint8_t> sample_memory_from_file(std::span<const std::uint8_t> file);
Blocks blocks_from_file(std::span<const std::uint8_t> file);

// Sound at the tick rate, -1 to 1 (positive: line high), to PWM values with noise-shaped
// dither; and back, by the line's mean level over each tick.
Block values_from_samples(std::span<const float> samples, std::uint32_t seed);
float level_of_value(std::uint8_t value);

// Audio files through libsndfile, mixed to one channel.
struct Audio {
  double rate = 0;
  std::vector<float> samples;
};
Audio read_audio(const std::string& path);
void write_audio(const std::string& path, const Audio& audio);
std::vector<float> resample(const Audio& audio, double rate, const std::string& source);

// The values each block is meant to play: one recording cut into four blocks, or four
// recordings, one a block.
Blocks sound_blocks(const std::vector<std::string>& inputs, Warnings& warnings);
// Those blocks laid out as the sound file.
std::vector<std::uint8_t> encode_sound(const std::vector<std::string>& inputs, Warnings& warnings);
// The four blocks in order, offset 0 to 47,983 each (offset 0 as the switch sends it).
Audio decode_sound(std::span<const std::uint8_t> file);

}  // namespace quimbel::assets
