#include "tools/assets/sound_asset.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include <samplerate.h>
#include <sndfile.h>

#include "platform/emu_time.h"

namespace quimbel::assets {

namespace {

constexpr int longest_input_seconds = 600;
constexpr std::uint8_t middle_value = (lowest_value + highest_value) / 2;

std::uint32_t block_start(int k) {  // k from 0
  return static_cast<std::uint32_t>(k) * block_length;
}

}  // namespace

std::vector<std::uint8_t> lay_out_sound(const Blocks& blocks) {
  // Where each file byte lands, read by read; a later read's byte wins where they overlap,
  // and gets the same value, so the order of filling does not matter.
  std::uint32_t file_size = 0;
  {
    std::uint32_t at = 0;
    for (const SoundRead& r : sound_reads) {
      if (r.destination < block_count * block_length)
        file_size =
            at + std::min<std::uint32_t>(r.count, block_count * block_length - r.destination);
      at += r.count;
    }
  }
  std::vector<std::uint8_t> file(file_size, middle_value);
  std::uint32_t at = 0;
  for (const SoundRead& r : sound_reads) {
    for (std::uint32_t i = 0; i < r.count && at + i < file_size; ++i) {
      const std::uint32_t memory = r.destination + i;
      if (memory >= block_count * block_length) break;
      const std::uint32_t k = memory / block_length;
      const std::uint32_t offset = memory % block_length;
      if (offset != 0 && offset < blocks[k].size()) file[at + i] = blocks[k][offset];
    }
    at += r.count;
  }
  return file;
}

std::vector<std::uint8_t> sample_memory_from_file(std::span<const std::uint8_t> file) {
  std::vector<std::uint8_t> memory(sample_memory_size, 0);
  std::size_t at = 0;
  for (const SoundRead& r : sound_reads) {
    // A read never writes past the end of sample memory, as the player's do not.
    const std::size_t room =
        sample_memory_size - std::min<std::size_t>(r.destination, sample_memory_size);
    const std::size_t n = std::min(
        {static_cast<std::size_t>(r.count), room, file.size() - std::min(at, file.size())});
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(std::min(at, file.size())), n,
                memory.begin() + r.destination);
    at += r.count;
  }
  return memory;
}

Blocks blocks_from_file(std::span<const std::uint8_t> file) {
  const auto memory = sample_memory_from_file(file);
  Blocks blocks;
  for (int k = 0; k < block_count; ++k)
    blocks[k].assign(memory.begin() + block_start(k), memory.begin() + block_start(k + 1));
  return blocks;
}

Block values_from_samples(std::span<const float> samples, std::uint32_t seed) {
  // Level s maps to u = middle - s * half range; the value is u rounded after triangular
  // dither, with the rounding error fed back through a second-order filter that moves the
  // noise away from the low frequencies where the ear hears it best.
  constexpr double centre = (lowest_value + highest_value) / 2.0;
  constexpr double half_range = (highest_value - lowest_value) / 2.0;
  constexpr double feedback1 = 1.5;
  constexpr double feedback2 = -0.6;
  std::mt19937 random(seed);
  const auto uniform = [&] { return static_cast<double>(random()) / 4294967296.0 - 0.5; };
  Block values(samples.size());
  double error1 = 0;
  double error2 = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double s = std::clamp(static_cast<double>(samples[i]), -1.0, 1.0);
    const double wanted = centre - s * half_range - (feedback1 * error1 + feedback2 * error2);
    const double dithered = wanted + uniform() + uniform();
    const double value =
        std::clamp(std::round(dithered), double{lowest_value}, double{highest_value});
    error2 = error1;
    error1 = std::clamp(value - wanted, -2.0, 2.0);  // a clipped peak must not run away
    values[i] = static_cast<std::uint8_t>(value);
  }
  return values;
}

float level_of_value(std::uint8_t value) {
  // The line is high for the clocks after the count ran out; 0 and 73 or more hold it low
  // for the whole tick.
  const int high_clocks =
      value == 0 ? 0 : std::max(0, static_cast<int>(tick_divisor) - (static_cast<int>(value) + 1));
  constexpr double centre = (lowest_value + highest_value) / 2.0;
  constexpr double half_range = (highest_value - lowest_value) / 2.0;
  // The inverse of the encoder's mapping, where high_clocks = 73 - u.
  const double u = (tick_divisor - 1) - high_clocks;
  return static_cast<float>(std::clamp((centre - u) / half_range, -1.0, 1.0));
}

Audio read_audio(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) throw InputError(path + ": cannot read the sound: " + sf_strerror(nullptr));
  if (info.channels < 1 || info.channels > 64 || info.samplerate < 1 || info.frames < 0) {
    sf_close(f);
    throw InputError(path + ": not a sound file that can be used");
  }
  // The header's length is only a claim: the frames are read in pieces, so a file that
  // claims far more than it holds costs no more memory than what it holds.
  const double longest_frames = static_cast<double>(longest_input_seconds) * info.samplerate;
  const auto too_long = [&] {
    sf_close(f);
    return InputError(path + ": longer than " + std::to_string(longest_input_seconds) +
                      " s; the four blocks take 12 s");
  };
  if (static_cast<double>(info.frames) > longest_frames) throw too_long();
  Audio audio;
  audio.rate = info.samplerate;
  constexpr sf_count_t piece_frames = 16'384;
  std::vector<float> interleaved(static_cast<std::size_t>(piece_frames) * info.channels);
  for (;;) {
    const sf_count_t got = sf_readf_float(f, interleaved.data(), piece_frames);
    if (got <= 0) break;
    if (static_cast<double>(audio.samples.size() + got) > longest_frames) throw too_long();
    for (sf_count_t i = 0; i < got; ++i) {
      double sum = 0;
      for (int c = 0; c < info.channels; ++c) sum += interleaved[i * info.channels + c];
      // A float file may hold NaN or infinity, which no level means; the resampler would
      // smear it over its neighbours and the dither's feedback over the rest of the block.
      if (!std::isfinite(sum)) {
        sf_close(f);
        throw InputError(path + ": sample " +
                         grouped(static_cast<long long>(audio.samples.size())) +
                         " is not a number");
      }
      audio.samples.push_back(static_cast<float>(sum / info.channels));
    }
    if (got < piece_frames) break;
  }
  sf_close(f);
  return audio;
}

namespace {

// libsndfile writes the WAV into memory; the bytes then go out as every other output does.
struct MemoryFile {
  std::vector<std::uint8_t> bytes;
  sf_count_t position = 0;
};

SF_VIRTUAL_IO memory_io() {
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* m) {
    return static_cast<sf_count_t>(static_cast<MemoryFile*>(m)->bytes.size());
  };
  io.seek = [](sf_count_t offset, int whence, void* m) {
    auto& f = *static_cast<MemoryFile*>(m);
    const sf_count_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? f.position
                                                 : static_cast<sf_count_t>(f.bytes.size());
    f.position = std::max<sf_count_t>(0, base + offset);
    return f.position;
  };
  io.read = [](void* out, sf_count_t count, void* m) {
    auto& f = *static_cast<MemoryFile*>(m);
    const sf_count_t size = static_cast<sf_count_t>(f.bytes.size());
    const sf_count_t n = std::clamp<sf_count_t>(size - f.position, 0, count);
    std::copy_n(f.bytes.data() + f.position, n, static_cast<std::uint8_t*>(out));
    f.position += n;
    return n;
  };
  io.write = [](const void* in, sf_count_t count, void* m) {
    auto& f = *static_cast<MemoryFile*>(m);
    const auto end = static_cast<std::size_t>(f.position + count);
    if (end > f.bytes.size()) f.bytes.resize(end);
    std::copy_n(static_cast<const std::uint8_t*>(in), count, f.bytes.data() + f.position);
    f.position += count;
    return count;
  };
  io.tell = [](void* m) { return static_cast<MemoryFile*>(m)->position; };
  return io;
}

}  // namespace

void write_audio(const std::string& path, const Audio& audio) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(std::lround(audio.rate));
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  MemoryFile memory;
  SF_VIRTUAL_IO io = memory_io();
  SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
  if (!f) throw InputError(path + ": cannot make the sound: " + sf_strerror(nullptr));
  const auto n = static_cast<sf_count_t>(audio.samples.size());
  const bool ok = sf_writef_float(f, audio.samples.data(), n) == n;
  if (sf_close(f) != 0 || !ok) throw InputError(path + ": cannot make the sound");
  write_file(path, memory.bytes);
}

std::vector<float> resample(const Audio& audio, double rate, const std::string& source) {
  if (audio.samples.empty()) return {};
  const double ratio = rate / audio.rate;
  if (ratio < 1.0 / 256 || ratio > 256)
    throw InputError(source + ": a sample rate of " + std::to_string(audio.rate) +
                     " Hz cannot be converted");
  std::vector<float> out(static_cast<std::size_t>(std::ceil(audio.samples.size() * ratio)) + 16);
  SRC_DATA data{};
  data.data_in = audio.samples.data();
  data.input_frames = static_cast<long>(audio.samples.size());
  data.data_out = out.data();
  data.output_frames = static_cast<long>(out.size());
  data.src_ratio = ratio;
  const int error = src_simple(&data, SRC_SINC_BEST_QUALITY, 1);
  if (error) throw InputError(source + ": resampling failed: " + src_strerror(error));
  out.resize(static_cast<std::size_t>(data.output_frames_gen));
  return out;
}

Blocks sound_blocks(const std::vector<std::string>& inputs, Warnings& warnings) {
  const double rate = tick_rate_hz;
  const double block_seconds = block_length / rate;
  std::array<std::vector<float>, block_count> parts;
  std::array<std::string, block_count> names;
  if (inputs.size() == 1) {
    const Audio audio = read_audio(inputs[0]);
    const auto all = resample(audio, rate, inputs[0]);
    const std::size_t wanted = block_count * block_length;
    if (all.size() < wanted - block_length / 100)
      warnings.push_back(inputs[0] + ": " + std::to_string(audio.samples.size() / audio.rate) +
                         " s long; four blocks take " +
                         std::to_string(block_count * block_seconds) +
                         " s, and the rest is silent");
    else if (all.size() > wanted + block_length / 100)
      warnings.push_back(inputs[0] + ": the sound after " +
                         std::to_string(block_count * block_seconds) + " s is left out");
    for (int k = 0; k < block_count; ++k) {
      const std::size_t from = std::min(all.size(), static_cast<std::size_t>(block_start(k)));
      const std::size_t to = std::min(all.size(), static_cast<std::size_t>(block_start(k + 1)));
      parts[k].assign(all.begin() + from, all.begin() + to);
      names[k] = inputs[0];
    }
  } else {
    for (int k = 0; k < block_count; ++k) {
      const Audio audio = read_audio(inputs[k]);
      parts[k] = resample(audio, rate, inputs[k]);
      names[k] = inputs[k];
      const double seconds = audio.samples.size() / audio.rate;
      if (parts[k].size() < block_length - block_length / 100)
        warnings.push_back(inputs[k] + ": " + std::to_string(seconds) + " s long; a block takes " +
                           std::to_string(block_seconds) + " s, and the rest is silent");
      else if (parts[k].size() > block_length + block_length / 100)
        warnings.push_back(inputs[k] + ": the sound after " + std::to_string(block_seconds) +
                           " s is left out");
      parts[k].resize(std::min<std::size_t>(parts[k].size(), block_length));
    }
  }
  Blocks blocks;
  for (int k = 0; k < block_count; ++k) {
    // Tick j of a block's time plays its offset j; the switching tick takes offset 0.
    parts[k].resize(block_length, 0.0f);
    blocks[k] = values_from_samples(parts[k], static_cast<std::uint32_t>(k + 1));
  }
  return blocks;
}

std::vector<std::uint8_t> encode_sound(const std::vector<std::string>& inputs, Warnings& warnings) {
  return lay_out_sound(sound_blocks(inputs, warnings));
}

Audio decode_sound(std::span<const std::uint8_t> file) {
  const Blocks blocks = blocks_from_file(file);
  std::array<float, 256> level{};
  for (int v = 0; v < 256; ++v) level[v] = level_of_value(static_cast<std::uint8_t>(v));
  Audio audio;
  audio.rate = tick_rate_hz;
  audio.samples.resize(static_cast<std::size_t>(block_count) * block_length);
  float* out = audio.samples.data();
  for (int k = 0; k < block_count; ++k) {
    // The switching tick sends the new block's number as its count.
    *out++ = level[k + 1];
    for (std::uint32_t j = 1; j < block_length; ++j) *out++ = level[blocks[k][j]];
  }
  return audio;
}

}  // namespace quimbel::assets
