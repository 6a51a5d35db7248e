// The sound file's layout against the player's four overlapping reads, and the PWM values.
#include "tools/assets/sound_asset.h"

#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <vector>

#include "demo/sample_file.h"
#include "demo/sample_player.h"
#include "platform/pc.h"
#include "test_support.h"

namespace quimbel::test {
namespace {

using assets::Blocks;

// A value for every block offset that tells block and offset apart.
std::uint8_t marker(int block, std::uint32_t offset) {
  return static_cast<std::uint8_t>(1 + (block * 37 + offset * 7 + offset / 251) % 72);
}

Blocks marked_blocks() {
  Blocks blocks;
  for (int k = 0; k < block_count; ++k) {
    blocks[k].assign(block_length, 0);
    for (std::uint32_t j = 1; j < block_length; ++j) blocks[k][j] = marker(k, j);
  }
  return blocks;
}

TEST(SoundLayout, FileBytesLandOnTheBlockOffsetsOfThePlayersReadTable) {
  const auto file = assets::lay_out_sound(marked_blocks());
  EXPECT_EQ(file.size(), 191'876u);
  // Block, first and last offset, and the file byte that the player sends at the first.
  struct Stretch {
    int block;
    std::uint32_t first, last, file_byte;
  };
  const Stretch table[] = {
      {0, 90, 47'983, 0},     {1, 1, 17'625, 47'895},       {1, 17'626, 47'983, 65'535},
      {2, 1, 35'161, 95'894}, {2, 35'162, 47'983, 131'070}, {3, 1, 47'983, 143'893},
  };
  for (const Stretch& s : table)
    for (std::uint32_t j = s.first; j <= s.last; ++j)
      ASSERT_EQ(file[s.file_byte + (j - s.first)], marker(s.block, j))
          << "block " << s.block + 1 << " offset " << j;
}

TEST(SoundLayout, ReadsOfTheFileGiveEveryBlockOffsetItsValue) {
  const Blocks wanted = marked_blocks();
  const Blocks played = assets::blocks_from_file(assets::lay_out_sound(wanted));
  for (int k = 0; k < block_count; ++k)
    for (std::uint32_t j = 1; j < block_length; ++j) {
      const std::uint8_t expected = k == 0 && j < first_block_first_offset ? 0 : wanted[k][j];
      ASSERT_EQ(played[k][j], expected) << "block " << k + 1 << " offset " << j;
    }
}

TEST(SoundValues, StayInsideTheTickAndFollowTheLinesPolarity) {
  // Given silence, a loud positive and a loud negative stretch,
  std::vector<float> samples(30'000, 0.0f);
  std::fill(samples.begin() + 10'000, samples.begin() + 20'000, 0.9f);
  std::fill(samples.begin() + 20'000, samples.end(), -0.9f);
  const auto values = assets::values_from_samples(samples, 1);
  const auto mean = [&](std::size_t from) {
    return std::accumulate(values.begin() + from + 1000, values.begin() + from + 10'000, 0.0) /
           9000;
  };
  for (const auto v : values) {
    ASSERT_GE(v, assets::lowest_value);
    ASSERT_LE(v, assets::highest_value);
  }
  // silence sits in the middle, and a high level means a short low pulse (a small value).
  EXPECT_NEAR(mean(0), 36.5, 0.1);
  EXPECT_NEAR(mean(10'000), 36.5 - 0.9 * 35.5, 0.1);
  EXPECT_NEAR(mean(20'000), 36.5 + 0.9 * 35.5, 0.1);
  EXPECT_FLOAT_EQ(assets::level_of_value(1), 1.0f);
  EXPECT_FLOAT_EQ(assets::level_of_value(72), -1.0f);
  EXPECT_FLOAT_EQ(assets::level_of_value(0), -1.0f);
}

TEST(SoundValues, NoiseShapingKeepsTheLowFrequenciesClean) {
  // A slow sine, coded and read back: averaged over 16 ticks (a low-pass near 1 kHz), the
  // error is far below one value's step.
  std::vector<float> samples(20'000);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<float>(0.7 * std::sin(2 * M_PI * 200 * i / tick_rate_hz));
  const auto values = assets::values_from_samples(samples, 3);
  double error = 0;
  int windows = 0;
  for (std::size_t i = 0; i + 16 <= samples.size(); i += 16, ++windows) {
    double in = 0, out = 0;
    for (std::size_t k = i; k < i + 16; ++k)
      in += samples[k], out += assets::level_of_value(values[k]);
    error += std::pow((in - out) / 16, 2);
  }
  EXPECT_LT(std::sqrt(error / windows), 0.25 / 35.5);
}

TEST(SoundTool, EncodesOneRecordingAndDecodesTheFourBlocks) {
  TempDir dir;
  assets::Audio audio;
  audio.rate = 8000;
  audio.samples.resize(static_cast<std::size_t>(12.0 * audio.rate));
  for (std::size_t i = 0; i < audio.samples.size(); ++i)
    audio.samples[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 300 * i / audio.rate));
  assets::write_audio(dir.str() + "/in.wav", audio);
  const std::string cd = "cd '" + dir.str() + "' && '" QUIMBEL_BINARY_DIR "/bin/quimbel-assets' ";
  ASSERT_EQ(std::system((cd + "sound encode in.wav quimbel.snd 2>/dev/null").c_str()), 0);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "quimbel.snd"), 191'876u);
  ASSERT_EQ(std::system((cd + "sound decode quimbel.snd out.wav").c_str()), 0);
  const auto back = assets::read_audio(dir.str() + "/out.wav");
  EXPECT_EQ(back.samples.size(), block_count * block_length);
  EXPECT_EQ(back.rate, 16'124);
  // Block 3's middle plays the recording's middle: the same sine, at the tick rate, brought
  // up to the edge of the PWM's range.
  const std::size_t at = 2 * block_length + 20'000;
  double peak = 0;
  for (std::size_t i = at; i < at + 1000; ++i) peak = std::max(peak, double{back.samples[i]});
  EXPECT_NEAR(peak, 0.97, 0.05);
}

// A recording, written by libsndfile in any format it writes.
void write_recording(const std::string& path, int format, double rate, int channels, double seconds,
                     const std::function<double(double)>& level) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> samples(frames * channels);
  for (std::size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      samples[i * channels + c] = static_cast<float>(level(i / rate));
  // In pieces: libvorbis fails on a large write.
  for (std::size_t at = 0; at < frames; at += 4096) {
    const auto n = static_cast<sf_count_t>(std::min<std::size_t>(4096, frames - at));
    ASSERT_EQ(sf_writef_float(f, samples.data() + at * channels, n), n);
  }
  sf_close(f);
}

// The level the four blocks play from `tick` on, averaged over `ticks` (which hides the
// dither), and the largest step between two ticks there.
double mean_level(const assets::Audio& decoded, std::size_t tick, std::size_t ticks = 400) {
  double sum = 0;
  for (std::size_t i = tick; i < tick + ticks; ++i) sum += decoded.samples[i];
  return sum / ticks;
}

assets::Audio encode_and_decode(const std::vector<std::string>& inputs,
                                const assets::SoundSettings& settings, assets::Warnings& warnings,
                                std::vector<std::string>* notes = nullptr) {
  // Notices marked, to tell them from progress.
  const auto file = assets::encode_sound(
      inputs, settings, warnings, [&](assets::NoteKind kind, const std::string& line) {
        if (notes) notes->push_back((kind == assets::NoteKind::notice ? "notice: " : "") + line);
      });
  return assets::decode_sound(file);
}

bool any_holds(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

TEST(SoundTool, ThePartFromStartIsWhatTheBlocksPlayInAnyFormat) {
  // Given a slow ramp of 35 s, in the formats libsndfile reads, in stereo,
  TempDir dir;
  const auto ramp = [](double t) { return -0.8 + 1.6 * t / 35; };
  struct Format {
    const char* name;
    int format;
  };
  const Format formats[] = {
      {"in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
      {"in.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
  };
  for (const Format& f : formats) {
    SCOPED_TRACE(f.name);
    const std::string path = dir.str() + "/" + f.name;
    write_recording(path, f.format, 22'050, 2, 35, ramp);
    // when the part from 20 s is encoded at its own level,
    assets::SoundSettings settings;
    settings.start_seconds = 20;
    settings.auto_gain = false;
    assets::Warnings warnings;
    const assets::Audio decoded = encode_and_decode({path}, settings, warnings);
    EXPECT_TRUE(warnings.empty());
    // each block's middle plays the recording at 20 s plus the blocks' time there.
    for (int k = 0; k < block_count; ++k) {
      const std::size_t tick = k * block_length + 20'000;
      EXPECT_NEAR(mean_level(decoded, tick), ramp(20 + (tick + 200) / tick_rate_hz), 0.01)
          << "block " << k + 1;
    }
  }
}

// What a phone or a browser records, made by the ffmpeg program from a WAV: FFmpeg's
// libraries read what libsndfile does not.
TEST(SoundTool, ReadsWhatPhonesAndBrowsersRecordAndRefusesItDamaged) {
  // Given a 200 Hz tone that swells over 35 s, as AAC in M4A and as Opus in WebM,
  TempDir dir;
  const double pi = std::acos(-1.0);
  const auto amplitude = [](double t) { return 0.1 + 0.7 * t / 35; };
  write_recording(dir.str() + "/in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48'000, 2, 35,
                  [&](double t) { return amplitude(t) * std::sin(2 * pi * 200 * t); });
  ASSERT_EQ(std::system(("cd '" + dir.str() +
                         "' && ffmpeg -v error -i in.wav -c:a aac -movflags +faststart in.m4a && "
                         "ffmpeg -v error -i in.wav -c:a libopus in.webm")
                            .c_str()),
            0);
  for (const char* name : {"in.wav", "in.m4a", "in.webm"}) {
    SCOPED_TRACE(name);
    // when the part from 20 s is encoded at its own level,
    assets::SoundSettings settings;
    settings.start_seconds = 20;
    settings.auto_gain = false;
    assets::Warnings warnings;
    const assets::Audio decoded = encode_and_decode({dir.str() + "/" + name}, settings, warnings);
    EXPECT_TRUE(warnings.empty());
    // each block's middle plays the tone at its strength at 20 s plus the blocks' time there.
    for (int k = 0; k < block_count; ++k) {
      const std::size_t tick = k * block_length + 20'000;
      double power = 0;
      const std::size_t ticks = 806;  // ten periods of the tone
      for (std::size_t i = tick; i < tick + ticks; ++i)
        power += decoded.samples[i] * decoded.samples[i];
      EXPECT_NEAR(std::sqrt(power / ticks),
                  amplitude(20 + (tick + 200) / tick_rate_hz) / std::sqrt(2.0), 0.03)
          << "block " << k + 1;
    }
  }
  // A recording cut short where the part needs it, and a file that is no recording, are
  // refused in one line.
  const auto m4a = assets::read_file(dir.str() + "/in.m4a", assets::sound_source);
  dir.write("cut.m4a", std::vector<std::uint8_t>(m4a.begin(), m4a.begin() + m4a.size() / 2));
  const auto webm = assets::read_file(dir.str() + "/in.webm", assets::sound_source);
  dir.write("cut.webm", std::vector<std::uint8_t>(webm.begin(), webm.begin() + webm.size() / 2));
  dir.write("notes.txt", "not a recording\n");
  const struct {
    const char* name;
    const char* error;
  } refused[] = {
      {"cut.m4a", "cut.m4a: damaged"},
      {"cut.webm", "cut.webm: damaged"},
      {"notes.txt",
       "notes.txt: not a sound file that can be read: format not recognised (the formats read: "
       "WAV, AIFF, FLAC, Ogg (Vorbis, Opus), MP3, M4A/AAC, WebM"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    assets::SoundSettings settings;
    settings.start_seconds = 10;
    assets::Warnings warnings;
    try {
      encode_and_decode({dir.str() + "/" + r.name}, settings, warnings);
      FAIL() << "accepted";
    } catch (const assets::InputError& e) {
      EXPECT_NE(std::string(e.what()).find(r.error), std::string::npos) << e.what();
    }
  }
}

TEST(SoundTool, AShortPartRepeatsOrIsFollowedBySilence) {
  TempDir dir;
  const std::string path = dir.str() + "/in.wav";
  write_recording(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22'050, 1, 4.0,
                  [](double t) { return 0.6 * std::sin(2 * M_PI * 200 * t); });
  const auto loudness = [](const assets::Audio& a, std::size_t tick) {
    double sum = 0;
    for (std::size_t i = tick; i < tick + 1000; ++i) sum += a.samples[i] * a.samples[i];
    return std::sqrt(sum / 1000);
  };
  const std::size_t in_block_3 = 2 * block_length + 20'000;  // 7.2 s into the blocks
  for (const bool repeat : {false, true}) {
    SCOPED_TRACE(repeat ? "repeat" : "silence");
    assets::SoundSettings settings;
    settings.repeat = repeat;
    assets::Warnings warnings;
    std::vector<std::string> notes;
    const assets::Audio decoded = encode_and_decode({path}, settings, warnings, &notes);
    EXPECT_GT(loudness(decoded, 20'000), 0.3);
    if (repeat) {
      EXPECT_GT(loudness(decoded, in_block_3), 0.3);
      EXPECT_TRUE(any_holds(notes, path + ": 4.000 s of sound, played 3 times over"))
          << notes.back();
    } else {
      EXPECT_LT(loudness(decoded, in_block_3), 0.05);
      EXPECT_TRUE(any_holds(
          notes, "notice: " + path + ": 4.000 s of sound; the 7.904 s after it are silent"))
          << notes.back();
    }
  }
}

TEST(SoundTool, ANearlySilentPartIsToldOfItsGain) {
  TempDir dir;
  const std::string path = dir.str() + "/in.wav";
  for (const double level : {0.6, 0.0003}) {
    SCOPED_TRACE(level);
    write_recording(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22'050, 1, 12.0,
                    [&](double t) { return level * std::sin(2 * M_PI * 200 * t); });
    assets::Warnings warnings;
    std::vector<std::string> notes;
    encode_and_decode({path}, assets::SoundSettings{}, warnings, &notes);
    EXPECT_EQ(any_holds(notes, "notice: the part is nearly silent"), level < 0.01);
  }
}

TEST(SoundTool, EverySeamTheOrderPlaysIsFadedUnlessJoined) {
  // A steady loud tone: faded, each block begins and ends at the middle level; joined, the
  // tone runs through the seams that follow the recording.
  TempDir dir;
  const std::string path = dir.str() + "/in.wav";
  write_recording(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48'000, 1, 20,
                  [](double t) { return 0.8 * std::sin(2 * M_PI * 150 * t); });
  const auto swing = [](const assets::Audio& a, std::size_t tick, std::size_t ticks) {
    float most = 0;
    for (std::size_t i = tick; i < tick + ticks; ++i) most = std::max(most, std::abs(a.samples[i]));
    return most;
  };
  for (const bool faded : {true, false}) {
    SCOPED_TRACE(faded ? "faded" : "joined");
    assets::SoundSettings settings;
    settings.faded_seams = faded;
    assets::Warnings warnings;
    const assets::Audio decoded = encode_and_decode({path}, settings, warnings);
    for (int k = 1; k < block_count; ++k) {
      const std::size_t seam = k * block_length;
      EXPECT_GT(swing(decoded, seam - 2000, 1000), 0.8);
      // the last 8 ticks of the block before and the 8 after the switch
      const float edge = std::max(swing(decoded, seam - 8, 7), swing(decoded, seam + 2, 8));
      if (faded) {
        EXPECT_LT(edge, 0.15) << "seam into block " << k + 1;
      } else {
        EXPECT_GT(edge, 0.3) << "seam into block " << k + 1;
      }
    }
  }
}

TEST(SoundTool, LoopCrossFadesTheEndIntoTheStart) {
  // Given a tone longer than the blocks, whose phase after 11.904 s differs from its start,
  TempDir dir;
  const std::string path = dir.str() + "/in.wav";
  const auto tone = [](double t) { return 0.7 * std::sin(2 * M_PI * 400 * t); };
  write_recording(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48'000, 1, 14, tone);
  assets::SoundSettings settings;
  settings.loop = true;
  settings.auto_gain = false;
  assets::Warnings warnings;
  const assets::Audio decoded = encode_and_decode({path}, settings, warnings);
  // block 1's first heard ticks go on from where block 4 ended, not from the recording's
  // start: it flows on across the seam.
  const auto correlation = [&](double from_seconds) {
    double dc = 0, dd = 0, cc = 0;
    for (std::size_t j = first_block_first_offset; j < first_block_first_offset + 100; ++j) {
      const double d = decoded.samples[j], c = tone(from_seconds + j / tick_rate_hz);
      dc += d * c, dd += d * d, cc += c * c;
    }
    return dc / std::sqrt(dd * cc);
  };
  EXPECT_GT(correlation(block_count * block_length / tick_rate_hz), 0.9);
  EXPECT_LT(correlation(0), 0.5);
}

TEST(SoundTool, TicksBesideEachSwitchMakeUpForTheBlockNumberItSends) {
  // Silence: what is heard around a switch is the switching tick's spike and the ticks that
  // make up for it, whose sum leaves the seam's mean level where it was.
  TempDir dir;
  const std::string path = dir.str() + "/in.wav";
  write_recording(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16'000, 1, 12,
                  [](double) { return 0.0; });
  assets::Warnings warnings;
  const assets::Audio decoded = encode_and_decode({path}, {}, warnings);
  for (int k = 1; k < block_count; ++k) {
    const std::size_t seam = k * block_length;
    EXPECT_GT(decoded.samples[seam], 0.9);  // the switch sends the new block's number
    const double sum =
        decoded.samples[seam - 1] + decoded.samples[seam] + decoded.samples[seam + 1];
    EXPECT_NEAR(sum, 0.0, 0.12) << "switch to block " << k + 1;
  }
}

// Whether a recording is too long is judged in seconds whatever the rate: at 4 MHz the
// limit in frames is past what an int holds, and a short file must still read whole.
TEST(SoundTool, ReadsAShortRecordingAtAVeryHighRate) {
  TempDir dir;
  assets::Audio audio;
  audio.rate = 4'000'000;
  audio.samples.assign(100'000, 0.25f);
  assets::write_audio(dir.str() + "/in.wav", audio);
  const auto back = assets::read_audio(dir.str() + "/in.wav");
  EXPECT_EQ(back.rate, 4'000'000);
  EXPECT_EQ(back.samples.size(), 100'000u);
}

// A mono 32-bit float WAV at 8,000 Hz, written byte by byte (libsndfile would scale).
std::vector<std::uint8_t> float_wav(const std::vector<float>& samples) {
  std::vector<std::uint8_t> wav;
  const auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) wav.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const auto tag = [&](const char* t) {
    for (int i = 0; i < 4; ++i) wav.push_back(static_cast<std::uint8_t>(t[i]));
  };
  const auto size = static_cast<std::uint32_t>(samples.size() * sizeof(float));
  tag("RIFF"), put(36 + size, 4), tag("WAVE");
  tag("fmt "), put(16, 4), put(3, 2), put(1, 2), put(8000, 4), put(32000, 4), put(4, 2), put(32, 2);
  tag("data"), put(size, 4);
  for (const float v : samples) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    put(bits, 4);
  }
  return wav;
}

// A 32-bit float WAV may hold values that are no level at all: refused, naming the sample.
TEST(SoundTool, RefusesAFloatRecordingThatHoldsNotANumber) {
  TempDir dir;
  for (const float bad : {std::nanf(""), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(bad);
    assets::write_file(dir.str() + "/nan.wav", float_wav({0.5f, -0.5f, bad, 0.25f}));
    try {
      assets::read_audio(dir.str() + "/nan.wav");
      FAIL() << "read";
    } catch (const assets::InputError& e) {
      EXPECT_STREQ(e.what(), (dir.str() + "/nan.wav: sample 2 is not a number").c_str());
    }
  }
}

// Values far past full scale (3.4e38, near the largest float) are clipped to it, with a
// warning: the sound file is the one made from the same recording at full scale.
TEST(SoundTool, ClipsAFloatRecordingPastFullScale) {
  TempDir dir;
  std::vector<float> huge, full;
  for (int i = 0; i < 8000; ++i) {
    const bool high = (i / 20) % 2 == 0;
    const bool past = i % 7 != 0;  // most past full scale, some at a level inside it
    huge.push_back(past ? (high ? 3.4e38f : -3.4e38f) : 0.25f);
    full.push_back(past ? (high ? 1.0f : -1.0f) : 0.25f);
  }
  dir.write("huge.wav", float_wav(huge));
  dir.write("full.wav", float_wav(full));
  const CommandResult clipped =
      run_command(dir.str(), "quimbel-assets", "sound encode huge.wav huge.snd");
  ASSERT_EQ(clipped.status, 0) << clipped.err;
  EXPECT_NE(clipped.err.find("warning: huge.wav: 6,857 samples lie past full scale and are "
                             "clipped to it"),
            std::string::npos)
      << clipped.err;
  const CommandResult plain =
      run_command(dir.str(), "quimbel-assets", "sound encode full.wav full.snd");
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err.find("full scale"), std::string::npos) << plain.err;
  const auto made = assets::read_data_file(dir.str() + "/huge.snd", 1 << 20);
  EXPECT_EQ(made, assets::read_data_file(dir.str() + "/full.snd", 1 << 20));
  // and every tick the player sends from the file is a PWM value, none silent.
  const assets::Blocks blocks = assets::blocks_from_file(made);
  for (int k = 0; k < 4; ++k)
    for (std::size_t j = k == 0 ? first_block_first_offset : 1; j < blocks[k].size(); ++j)
      ASSERT_TRUE(blocks[k][j] >= 1 && blocks[k][j] <= 72) << k << " " << j;
}

// The low byte of every count written to timer channel 2: one a tick.
struct SentValues {
  std::vector<std::uint8_t> values;
  bool low_byte_next = true;
};

void record_count(void* context, EmuTime, std::uint16_t port, std::uint8_t value) {
  if (port != 0x42) return;
  auto& sent = *static_cast<SentValues*>(context);
  if (sent.low_byte_next) sent.values.push_back(value);
  sent.low_byte_next = !sent.low_byte_next;
}

struct PlayRun {
  SamplePlayer player;
  SentValues sent;
  std::size_t ticks = 0;
};

TEST(SoundTool, EncodedFilePlaysEveryBlockOffsetThroughTheSamplePlayer) {
  // Given four recordings coded by the tool into the demo's folder,
  TempDir dir;
  std::vector<std::string> inputs;
  for (int k = 0; k < block_count; ++k) {
    assets::Audio audio;
    audio.rate = 11'025;
    audio.samples.resize(static_cast<std::size_t>(3.0 * audio.rate));
    for (std::size_t i = 0; i < audio.samples.size(); ++i)
      audio.samples[i] =
          static_cast<float>(0.8 * std::sin(2 * M_PI * 110 * (k + 1) * i / audio.rate));
    inputs.push_back(dir.str() + "/block" + std::to_string(k + 1) + ".wav");
    assets::write_audio(inputs.back(), audio);
  }
  const std::string command = "'" QUIMBEL_BINARY_DIR "/bin/quimbel-assets' sound encode '" +
                              inputs[0] + "' '" + inputs[1] + "' '" + inputs[2] + "' '" +
                              inputs[3] + "' '" + dir.str() + "/" + sound_file_name +
                              "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  assets::Warnings warnings;
  const Blocks wanted = assets::sound_blocks(inputs, {}, warnings);

  // when the player plays blocks 1, 2, 3 and 4 (the first three switches),
  auto m = std::make_unique<Machine>();
  auto run = std::make_unique<PlayRun>();
  run->ticks = 47'983 + 3 * block_length;
  machine_power_on(*m, dir.str());
  m->host.port_write = record_count;
  m->host.port_write_context = &run->sent;
  machine_run(
      *m,
      [](Machine& mm, void* context) {
        auto& r = *static_cast<PlayRun*>(context);
        sound_control(mm, r.player, sound_start_mode);
        sti(mm);
        while (r.sent.values.size() < r.ticks)
          machine_idle_until(mm, mm.now + tick_divisor * time_per_pit_clock);
        sound_control(mm, r.player, sound_stop_mode);
        dos_terminate(mm, 0);
      },
      run.get());

  // every tick sends the intended value of its block offset: block 1 from offset 2 (offsets
  // below 90 zero), each switching tick the new block's number, then offsets 1 to 47,983.
  const std::vector<std::uint8_t>& sent = run->sent.values;
  ASSERT_GE(sent.size(), run->ticks);
  std::size_t tick = 0;
  for (int k = 0; k < block_count; ++k) {
    if (k > 0) {
      ASSERT_EQ(sent[tick++], k + 1) << "switch to block " << k + 1;
    }
    for (std::uint32_t j = k == 0 ? 2 : 1; j < block_length; ++j, ++tick) {
      const std::uint8_t expected = k == 0 && j < first_block_first_offset ? 0 : wanted[k][j];
      ASSERT_EQ(sent[tick], expected) << "block " << k + 1 << " offset " << j;
    }
  }
}

}  // namespace
}  // namespace quimbel::test
