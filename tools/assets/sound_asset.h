// The sound file: one unsigned byte per timer tick, laid out so that the player's four
// overlapping reads put each block's values at its block offsets.
//
// Block k (1-4) plays offsets 1 to 47,983, one a tick; offset 0 is never sent (its tick goes
// to the block switch), and offsets 1-89 of block 1 lie before the first read's destination
// and always stay zero.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "demo/sample_file.h"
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
  std::size_t clipped = 0;  // samples read past full scale, clipped to it
};
Audio read_audio(const std::string& path);
void write_audio(const std::string& path, const Audio& audio,
                 ReadOnly read_only = ReadOnly::refused);
std::vector<float> resample(const Audio& audio, double rate, const std::string& source);

// How a recording becomes the four blocks.
//
// The player does not play the blocks in order: block 1, then 2 3 4 1 1 3 4 2 4 1 2 1 4 2 3
// 2 3 4 4 1 4 3 2 1 2 3 2 3 4 1 2 again and again. Of the 31 seams of that cycle, 12 join
// blocks that follow each other in the recording (1-2, 2-3, 3-4) and 4 join its end to its
// start (4-1); the other 15 (1-1, 1-3, 1-4, 2-1, 2-2, 2-4, 3-2, 4-2, 4-3, 4-4) join moments
// that never met, where the level jumps. So by default every block fades in and out, and no
// seam clicks. Unfaded seams keep the recording whole where it runs on (for sound made for
// the player, whose blocks start and end as they should); `loop` also cross-fades its end
// into its start, for a part that loops: 16 seams seamless, the 15 others a step.
//
// What no file can change: each switch sends the new block's number as its count, one tick
// near the top of the range (the ticks beside it are lowered to make up for it), and block 1
// always opens with 89 ticks (5.5 ms) of the line held low, before the first read's bytes.
struct SoundSettings {
  // The part's time runs with the blocks' ticks from block 1's first (one recording), or from
  // each block's first: its first 90 ticks (5.6 ms) fall where block 1 sends no file byte.
  double start_seconds = 0;   // where the part begins in the recording
  double length_seconds = 0;  // how long it is; 0: as long as the blocks hold
  bool faded_seams = true;    // every block faded in and out
  bool loop = false;          // one recording, unfaded, its end cross-faded into its start
  bool repeat = false;        // a part shorter than the blocks repeats, instead of silence
  bool auto_gain = true;      // the loudest tick at the edge of the PWM's range
  double gain_db = 0;         // else this gain
};

inline constexpr double fade_seconds = 0.010;       // at a cut and a block's edges
inline constexpr double crossfade_seconds = 0.030;  // where the end of a part flows into a start

// What the converter tells of its work, one line each: its progress (what it read, the gain
// it chose), and notices of what a listener will hear that was not asked for (the part ends
// before the blocks do and silence follows; a loop that could not be cross-faded).
enum class NoteKind { progress, notice };
using Notes = std::function<void(NoteKind, const std::string&)>;

// The values each block is meant to play: one recording cut into four blocks, or four
// recordings, one a block. Only the part heard (and a little around it) is read and
// resampled, so a long recording costs no more than a short one.
Blocks sound_blocks(const std::vector<std::string>& inputs, const SoundSettings& settings,
                    Warnings& warnings, const Notes& notes = {});
// Those blocks laid out as the sound file.
std::vector<std::uint8_t> encode_sound(const std::vector<std::string>& inputs,
                                       const SoundSettings& settings, Warnings& warnings,
                                       const Notes& notes = {});
// The four blocks in order, offset 0 to 47,983 each (offset 0 as the switch sends it).
Audio decode_sound(std::span<const std::uint8_t> file);

}  // namespace quimbel::assets
