// The window's sound device as its callback plays: the level never jumps (a volume change, a
// pause, a frame step, the start, a resumption after an underrun), a pause ends the sound
// exactly where the machine held and stops the sound clock there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "host/window/sound_output.h"

namespace quimbel::test {
namespace {

constexpr std::int16_t level = 20000;  // a held line: the worst case for a jump
constexpr std::size_t chunk = 512;

struct Device {
  std::unique_ptr<SoundOutput> sound = std::make_unique<SoundOutput>();
  std::vector<std::int16_t> heard;
  std::int64_t pushed = 0;  // samples the "machine" has made

  void make(std::size_t count) {
    const std::vector<std::int16_t> samples(count, level);
    ASSERT_EQ(sound->ring.push(samples.data(), count), count);
    pushed += static_cast<std::int64_t>(count);
  }
  void play(std::size_t chunks) {
    for (std::size_t i = 0; i < chunks; ++i) {
      std::int16_t out[chunk];
      sound_fill(*sound, out, chunk, static_cast<std::int64_t>(heard.size()) * 20'834);
      heard.insert(heard.end(), out, out + chunk);
    }
  }
  void hold_at(std::int64_t end) { sound->end_sample.store(end); }
};

// The largest change from one sample heard to the next, from `from` on.
int largest_jump(const std::vector<std::int16_t>& heard, std::size_t from = 0) {
  int jump = 0;
  for (std::size_t i = from + 1; i < heard.size(); ++i)
    jump = std::max(jump, std::abs(heard[i] - heard[i - 1]));
  return jump;
}

TEST(SoundOutput, PauseStepVolumeAndUnderrunChangeTheLevelOnlyByRamps) {
  // One ramp step of the full level, and a little for rounding.
  const int ramp_step = level / level_ramp_samples + 2;
  Device d;
  d.make(4 * chunk);
  d.play(2);  // starts faded in
  EXPECT_LE(std::abs(d.heard[0]), ramp_step);
  EXPECT_EQ(d.heard[level_ramp_samples + 10], level);

  // Paused: the machine has made all it will; the sound fades out and ends exactly there.
  const std::int64_t end = d.pushed;
  d.hold_at(end);
  d.play(4);
  ASSERT_EQ(d.sound->taken, end);
  EXPECT_EQ(d.heard[static_cast<std::size_t>(end) - level_ramp_samples - 1], level);
  EXPECT_LE(std::abs(d.heard[static_cast<std::size_t>(end) - 1]), ramp_step);
  for (std::size_t i = static_cast<std::size_t>(end); i < d.heard.size(); ++i)
    ASSERT_EQ(d.heard[i], 0) << i;
  // The clock stands at the end while paused: the machine is not paced on silence.
  EXPECT_EQ(d.sound->clock.position(static_cast<std::int64_t>(d.heard.size()) * 20'834), end);
  EXPECT_EQ(d.sound->underruns.load(), 0u);

  // A frame step: its sound alone, faded in and out, then silence again.
  const std::size_t step_from = d.heard.size();
  d.make(700);
  d.hold_at(d.pushed);
  d.play(3);
  EXPECT_EQ(d.sound->taken, d.pushed);
  EXPECT_EQ(d.heard[step_from + 350], level);

  // Going on, at 50 % and then muted: the sound fades in, and each level is reached by a ramp.
  d.hold_at(sound_unbounded);
  d.make(6 * chunk);
  d.play(1);
  d.sound->volume_percent.store(50);
  d.play(1);
  EXPECT_EQ(d.heard.back(), level / 2);
  d.sound->volume_percent.store(0);
  d.play(1);
  EXPECT_EQ(d.heard.back(), 0);
  d.sound->volume_percent.store(100);
  d.play(2);
  EXPECT_EQ(d.heard.back(), level);
  EXPECT_EQ(d.sound->underruns.load(), 0u);

  EXPECT_LE(largest_jump(d.heard), ramp_step);

  // The machine falls behind: an underrun, counted, where the last sample fades out, and the
  // sound comes back faded in.
  const std::size_t playing = d.heard.size() + chunk;  // the ring holds a chunk, and half another
  d.make(chunk / 2);
  d.play(2);
  EXPECT_EQ(d.sound->underruns.load(), 1u);
  EXPECT_EQ(d.heard[playing + chunk / 2 - 1], level);
  EXPECT_EQ(d.heard[playing + chunk / 2 + underrun_fade_samples], 0);
  const std::size_t gap_end = d.heard.size();
  d.make(2 * chunk);
  d.play(2);
  EXPECT_LE(std::abs(d.heard[gap_end]), ramp_step);
  EXPECT_LE(largest_jump(d.heard, playing), level / underrun_fade_samples * 2);
  EXPECT_EQ(d.sound->taken, d.pushed);
}

}  // namespace
}  // namespace quimbel::test
