// The window's sound device as its callback plays: the level never jumps (a volume change, a
// pause, a frame step, the start, a resumption after an underrun), a pause ends the sound
// exactly where the machine held and stops the sound clock there; the machine's sound joins the
// device at a given sample, faded in, once the device is called at its pace.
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

  explicit Device(bool joined = true) {
    if (joined) sound_join(*sound, 0);
  }
  void make(std::size_t count, std::int16_t value = level) {
    const std::vector<std::int16_t> samples(count, value);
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

TEST(SoundOutput, TheSoundJoinsAtItsSampleFadedInOnceAWholeChunkIsThere) {
  Device d(false);
  // Called at once and then not for a second (as a sound server may start): not yet at its
  // pace; two calls a chunk apart are. Before a join it plays silence and its clock stands.
  d.play(1);
  EXPECT_FALSE(d.sound->ready.load());
  d.heard.resize(48000);
  d.play(1);
  EXPECT_FALSE(d.sound->ready.load());
  d.play(1);
  EXPECT_TRUE(d.sound->ready.load());
  EXPECT_FALSE(d.sound->clock.started());
  for (std::int16_t v : d.heard) ASSERT_EQ(v, 0);

  // What was sent before the join is dropped; less than a chunk of the joined sound waits.
  d.make(300, -level);
  const std::uint64_t serial = sound_join(*d.sound, 96000);
  d.make(chunk - 1);
  std::size_t from = d.heard.size();
  d.play(1);
  EXPECT_FALSE(sound_join_playing(*d.sound, serial));
  EXPECT_FALSE(d.sound->clock.started());
  for (std::size_t i = from; i < d.heard.size(); ++i) ASSERT_EQ(d.heard[i], 0) << i;

  // A whole chunk: played from the joined sample on, faded in, and the clock runs from there.
  d.make(2 * chunk);
  from = d.heard.size();
  const std::int64_t at_ns = static_cast<std::int64_t>(from) * 20'834;
  d.play(1);
  EXPECT_TRUE(sound_join_playing(*d.sound, serial));
  EXPECT_EQ(d.sound->clock.position(at_ns), 96000);
  d.play(2);
  EXPECT_EQ(d.sound->taken, 96000 + 3 * static_cast<std::int64_t>(chunk) - 1);
  const int ramp_step = level / level_ramp_samples + 2;
  EXPECT_LE(std::abs(d.heard[from]), ramp_step);
  EXPECT_EQ(d.heard[from + level_ramp_samples + 10], level);
  for (std::size_t i = from; i < d.heard.size(); ++i) ASSERT_GE(d.heard[i], 0) << i;
  EXPECT_LE(largest_jump(d.heard, from), level / underrun_fade_samples * 2);

  // Joined again at an earlier sample while it plays: the queued sound is dropped, what was
  // playing fades out, the clock stands until the new sound comes, and it comes faded in.
  d.make(2 * chunk - 1);
  d.play(1);
  const std::int64_t playing_at = d.sound->taken;
  d.make(chunk, -level);
  const std::uint64_t again = sound_join(*d.sound, 4800);
  d.make(chunk);
  const std::size_t fading = d.heard.size();
  d.play(1);
  EXPECT_FALSE(sound_join_playing(*d.sound, again));
  EXPECT_EQ(d.sound->clock.position(static_cast<std::int64_t>(d.heard.size()) * 20'834),
            playing_at);
  EXPECT_EQ(d.heard[fading + underrun_fade_samples], 0);
  from = d.heard.size();
  d.play(1);
  EXPECT_TRUE(sound_join_playing(*d.sound, again));
  EXPECT_EQ(d.sound->clock.position(static_cast<std::int64_t>(from) * 20'834), 4800);
  for (std::size_t i = from; i < d.heard.size(); ++i) ASSERT_GE(d.heard[i], 0) << i;
  EXPECT_LE(largest_jump(d.heard, fading - 1), level / underrun_fade_samples * 2);
  EXPECT_EQ(d.sound->underruns.load(), 1u);  // the first join's sound ran out, by a sample
}

}  // namespace
}  // namespace quimbel::test
