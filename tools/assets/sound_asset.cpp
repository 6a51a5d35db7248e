#include "tools/assets/sound_asset.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>

#include <samplerate.h>
#include <sndfile.h>

#include "platform/emu_time.h"
#include "tools/assets/audio_decode.h"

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

namespace {

// One frame mixed to one channel. A float recording may hold any value: past full scale it
// is clipped to it, as every conversion to whole-number samples does (the resampler and the
// dither would otherwise carry a huge value into infinity and NaN), and a frame that is no
// number at all (NaN, infinity) is refused, naming the sample.
float mixed_frame(const float* frame, int channels, const std::string& path, long long at,
                  std::size_t& clipped) {
  double sum = 0;
  for (int c = 0; c < channels; ++c) {
    const float v = frame[c];
    if (!std::isfinite(v)) throw InputError(path + ": sample " + grouped(at) + " is not a number");
    if (v > 1.0f || v < -1.0f) ++clipped;
    sum += std::clamp(v, -1.0f, 1.0f);
  }
  return static_cast<float>(sum / channels);
}

}  // namespace

Audio read_audio(const std::string& path) {
  check_size(path, sound_source);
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
      try {
        audio.samples.push_back(mixed_frame(&interleaved[i * info.channels], info.channels, path,
                                            static_cast<long long>(audio.samples.size()),
                                            audio.clipped));
      } catch (const InputError&) {
        sf_close(f);
        throw;
      }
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

void write_audio(const std::string& path, const Audio& audio, ReadOnly read_only) {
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
  write_file(path, memory.bytes, read_only);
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

namespace {

constexpr double highest_rate = 768'000;  // past any recording's rate; bounds what a part costs
constexpr double context_seconds = 0.1;   // read around the part: for the resampler and joins
// The loudest tick of an automatic gain: one value short of either end of the range, which
// leaves the dither its room.
constexpr double auto_peak = 1.0 - 1.0 / ((highest_value - lowest_value) / 2.0);
// Above this automatic gain (+40 dB) the part is told to be nearly silent.
constexpr double quiet_part_gain = 100.0;

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

// A stretch of a recording at the tick rate: the part itself from index `start`, with what
// the recording holds just before it and just after.
struct Part {
  std::vector<float> ticks;
  std::size_t start = 0;    // where the part begins in `ticks`
  std::size_t length = 0;   // how much of it the recording held
  std::size_t clipped = 0;  // samples read past full scale
  std::size_t before() const { return start; }
  std::size_t after() const { return ticks.size() - start - length; }
  float at(std::size_t i) const { return ticks[start + i]; }
};

// Adds `count` interleaved frames to `audio`, mixed to one channel by their mean; `first` is
// the recording's frame number of audio's first sample.
void mix_into(Audio& audio, const float* interleaved, std::size_t count, int channels,
              long long first, const std::string& path) {
  for (std::size_t i = 0; i < count; ++i)
    audio.samples.push_back(mixed_frame(interleaved + i * channels, channels, path,
                                        first + static_cast<long long>(audio.samples.size()),
                                        audio.clipped));
}

// A recording's shape, as its reader finds it.
struct Recording {
  double rate = 0;
  int channels = 0;
  double seconds = 0;
};

void check_recording(const std::string& path, const Recording& r, double start_seconds,
                     const Notes& notes) {
  if (r.rate > highest_rate)
    throw InputError(path + ": a sample rate of " + grouped(std::llround(r.rate)) +
                     " Hz; at most " + grouped(static_cast<long long>(highest_rate)) +
                     " Hz can be used");
  if (notes)
    notes(NoteKind::progress,
          path + ": " + grouped(std::llround(r.rate)) + " Hz, " + std::to_string(r.channels) +
              (r.channels == 1 ? " channel, " : " channels, ") + seconds_text(r.seconds));
  if (std::llround(start_seconds * r.rate) >= std::llround(r.seconds * r.rate))
    throw InputError(path + ": the part would start at " + seconds_text(start_seconds) +
                     ", past the recording's end at " + seconds_text(r.seconds));
}

// The part of `audio` (which starts at the recording's frame `first`) from `start_frame`,
// resampled to the tick rate.
Part part_of(const Audio& audio, long long first, long long start_frame, double start_seconds,
             double seconds, const std::string& path, const Notes& notes) {
  const double rate = audio.rate;
  const double ratio = tick_rate_hz / rate;
  if (notes) {
    const double got =
        std::max(0.0, (static_cast<double>(audio.samples.size()) - (start_frame - first)) / rate);
    notes(NoteKind::progress, path + ": the part from " + seconds_text(start_seconds) + " to " +
                                  seconds_text(start_seconds + std::min(seconds, got)));
  }
  Part part;
  part.clipped = audio.clipped;
  part.ticks = resample(audio, tick_rate_hz, path);
  part.start = std::min(part.ticks.size(),
                        static_cast<std::size_t>(std::lround((start_frame - first) * ratio)));
  const auto in_part = static_cast<std::size_t>(std::lround(seconds * tick_rate_hz));
  part.length = std::min(in_part, part.ticks.size() - part.start);
  return part;
}

// A recording that libsndfile does not read, through FFmpeg: decoded from its start up to the
// part's end and its context.
Part read_decoded_part(const std::string& path, double start_seconds, double seconds,
                       const Notes& notes, const std::string& libsndfile_says) {
  const auto bytes = read_file(path, sound_source);
  const auto sound = decode_sound_file(path, bytes, start_seconds + seconds + 2 * context_seconds);
  if (!sound) {
    // libsndfile's word, as part of a line: "Format not recognised." as "format not recognised".
    std::string why = libsndfile_says;
    if (!why.empty() && why.back() == '.') why.pop_back();
    if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    throw InputError(path + ": not a sound file that can be read: " + why +
                     " (the formats read: " + sound_formats_read + ")");
  }
  check_recording(path, {sound->rate, sound->channels, sound->seconds}, start_seconds, notes);
  const auto start_frame = std::llround(start_seconds * sound->rate);
  const long long first =
      std::max<long long>(0, start_frame - std::llround(std::ceil(context_seconds * sound->rate)));
  const auto frames = static_cast<long long>(sound->interleaved.size()) / sound->channels;
  Audio audio;
  audio.rate = sound->rate;
  if (frames > first)
    mix_into(audio, sound->interleaved.data() + first * sound->channels,
             static_cast<std::size_t>(frames - first), sound->channels, first, path);
  return part_of(audio, first, start_frame, start_seconds, seconds, path, notes);
}

// Reads `seconds` of `path` from `start_seconds` (and the context around them), mixed to one
// channel, and resamples only that to the tick rate.
Part read_part(const std::string& path, double start_seconds, double seconds, const Notes& notes) {
  check_size(path, sound_source);
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return read_decoded_part(path, start_seconds, seconds, notes, sf_strerror(nullptr));
  struct Closer {
    SNDFILE* f;
    ~Closer() { sf_close(f); }
  } closer{f};
  if (info.channels < 1 || info.channels > 64 || info.samplerate < 1 || info.frames < 0)
    throw InputError(path + ": not a sound file that can be used");
  const double rate = info.samplerate;
  check_recording(path, {rate, info.channels, static_cast<double>(info.frames) / rate},
                  start_seconds, notes);
  const auto start_frame = static_cast<sf_count_t>(std::llround(start_seconds * rate));
  const auto context = static_cast<sf_count_t>(std::ceil(context_seconds * rate));
  const sf_count_t first = std::max<sf_count_t>(0, start_frame - context);
  const auto wanted =
      static_cast<sf_count_t>(std::ceil(seconds * rate)) + (start_frame - first) + context;
  if (first > 0 && sf_seek(f, first, SEEK_SET) != first) {
    // Not seekable: read up to it.
    std::vector<float> skip(static_cast<std::size_t>(16'384) * info.channels);
    for (sf_count_t left = first; left > 0;) {
      const sf_count_t got = sf_readf_float(f, skip.data(), std::min<sf_count_t>(left, 16'384));
      if (got <= 0) throw InputError(path + ": cannot read up to " + seconds_text(start_seconds));
      left -= got;
    }
  }
  Audio audio;
  audio.rate = rate;
  constexpr sf_count_t piece_frames = 16'384;
  std::vector<float> interleaved(static_cast<std::size_t>(piece_frames) * info.channels);
  while (static_cast<sf_count_t>(audio.samples.size()) < wanted) {
    const sf_count_t got = sf_readf_float(
        f, interleaved.data(),
        std::min(piece_frames, wanted - static_cast<sf_count_t>(audio.samples.size())));
    if (got <= 0) break;
    mix_into(audio, interleaved.data(), static_cast<std::size_t>(got), info.channels, first, path);
  }
  return part_of(audio, first, start_frame, start_seconds, seconds, path, notes);
}

// Raised-cosine fades and equal-power cross-fades over n ticks; u runs from 0 to 1.
double fade_in_gain(std::size_t t, std::size_t n) {
  return 0.5 - 0.5 * std::cos(std::numbers::pi * (t + 0.5) / n);
}
double cross_in_gain(std::size_t t, std::size_t n) {
  return std::sin(0.5 * std::numbers::pi * (t + 0.5) / n);
}
double cross_out_gain(std::size_t t, std::size_t n) {
  return std::cos(0.5 * std::numbers::pi * (t + 0.5) / n);
}

void fade_edges(std::vector<float>& s, std::size_t from, std::size_t to, std::size_t n) {
  n = std::min(n, (to - from) / 2);
  for (std::size_t t = 0; t < n; ++t) {
    const auto g = static_cast<float>(fade_in_gain(t, n));
    s[from + t] *= g;
    s[to - 1 - t] *= g;
  }
}

// The stream of `length` ticks made of `part`: the part, repeated or followed by silence
// (faded out) when shorter; with `loop`, its last tick flowing into its first. The stream's
// own edges are left to the caller.
std::vector<float> stream_of(const Part& part, std::size_t length, const SoundSettings& settings,
                             const std::string& source, const Notes& notes) {
  const std::size_t fade = std::lround(fade_seconds * tick_rate_hz);
  const std::size_t cross = std::lround(crossfade_seconds * tick_rate_hz);
  const std::size_t held = std::min(part.length, length);
  std::vector<float> s(length, 0.0f);
  if (held == 0) return s;
  const bool runs_on = part.after() >= cross;  // the recording goes on past the part
  const bool led_in = part.before() >= cross;  // ... and came from somewhere before it
  // Where one pass of the part ends and the next begins (`at`, or the stream's wrap when
  // `at` is 0), the end flows into the start: what followed the end in the recording,
  // cross-faded into the start; else the end cross-faded into what came before the start;
  // else a fade out and in.
  const auto join = [&](std::size_t at) {
    const std::size_t end = at == 0 ? length : at;
    if (runs_on) {
      for (std::size_t t = 0; t < cross && at + t < length; ++t)
        s[at + t] = static_cast<float>(s[at + t] * cross_in_gain(t, cross) +
                                       part.at(held + t) * cross_out_gain(t, cross));
    } else if (led_in && end >= cross) {
      for (std::size_t t = 0; t < cross; ++t)
        s[end - cross + t] =
            static_cast<float>(s[end - cross + t] * cross_out_gain(t, cross) +
                               part.ticks[part.start - cross + t] * cross_in_gain(t, cross));
    } else {
      for (std::size_t t = 0; t < fade && t < end && at + t < length; ++t) {
        const auto g = static_cast<float>(fade_in_gain(t, fade));
        s[at + t] *= g;
        s[end - 1 - t] *= g;
      }
      return false;
    }
    return true;
  };
  const auto stretch = [](std::size_t ticks) { return seconds_text(ticks / tick_rate_hz); };
  if (held < length && settings.repeat) {
    int passes = 0;
    for (std::size_t at = 0; at < length; at += held, ++passes) {
      std::copy_n(part.ticks.begin() + static_cast<std::ptrdiff_t>(part.start),
                  std::min(held, length - at), s.begin() + static_cast<std::ptrdiff_t>(at));
      if (at > 0) join(at);
    }
    if (notes)
      notes(NoteKind::progress, source + ": " + stretch(held) + " of sound, played " +
                                    std::to_string(passes) + " times over to fill " +
                                    stretch(length));
    // The stream ends inside a pass; its wrap joins like any other pass.
    if (settings.loop && length % held != 0) {
      for (std::size_t t = 0; t < cross; ++t)
        s[t] = static_cast<float>(s[t] * cross_in_gain(t, cross) +
                                  part.at((length + t) % held) * cross_out_gain(t, cross));
      return s;
    }
  } else {
    std::copy_n(part.ticks.begin() + static_cast<std::ptrdiff_t>(part.start), held, s.begin());
    if (held < length) {
      fade_edges(s, 0, held, fade);
      if (notes)
        notes(NoteKind::notice, source + ": " + stretch(held) + " of sound; the " +
                                    stretch(length - held) +
                                    " after it are silent (--repeat plays it over)");
      return s;
    }
  }
  if (settings.loop && !join(0) && notes)
    notes(NoteKind::notice,
          source +
              ": the recording holds nothing beyond the part to cross-fade its end with; "
              "it fades out and in");
  return s;
}

// Where the part was cut out of a recording that goes on, it fades; where it is the
// recording's own start or end, that stays as recorded.
void cut_fades(std::vector<float>& s, const Part& part, bool repeated, std::size_t first,
               std::size_t fade) {
  if (part.before() > 0)
    for (std::size_t t = 0; t < fade && first + t < s.size(); ++t)
      s[first + t] *= static_cast<float>(fade_in_gain(t, fade));
  const bool ends_inside = repeated ? s.size() % std::max<std::size_t>(1, part.length) != 0
                                    : part.after() > 0 && part.length >= s.size();
  if (ends_inside)
    for (std::size_t t = 0; t < fade && t < s.size(); ++t)
      s[s.size() - 1 - t] *= static_cast<float>(fade_in_gain(t, fade));
}

// The player sends the new block's number on each switching tick: a spike near the top of
// the range. Lowering the ticks either side by half of it leaves the seam's mean level as
// meant, so what remains is at the highest frequencies, where the speaker's filter takes it.
void make_up_for_switches(std::array<std::vector<float>, block_count>& parts) {
  float mean_switch = 0;
  for (int k = 0; k < block_count; ++k)
    mean_switch += level_of_value(static_cast<std::uint8_t>(k + 1)) / block_count;
  for (int k = 0; k < block_count; ++k) {
    std::vector<float>& p = parts[k];
    // What the sound means at the switch is taken as what it means on the tick beside it.
    if (k > 0) {  // block 1 opens after its silent stretch, not after a switch
      const float spike = level_of_value(static_cast<std::uint8_t>(k + 1)) - p[1];
      p[1] = std::clamp(p[1] - spike / 2, -1.0f, 1.0f);
    }
    const float spike = mean_switch - p[block_length - 1];
    p[block_length - 1] = std::clamp(p[block_length - 1] - spike / 2, -1.0f, 1.0f);
  }
}

}  // namespace

void warn_clipped(const Part& part, const std::string& path, Warnings& warnings) {
  if (part.clipped)
    warnings.push_back(path + ": " + grouped(static_cast<long long>(part.clipped)) +
                       " samples lie past full scale and are clipped to it");
}

Blocks sound_blocks(const std::vector<std::string>& inputs, const SoundSettings& settings,
                    Warnings& warnings, const Notes& notes) {
  std::array<std::vector<float>, block_count> parts;
  const std::size_t fade = std::lround(fade_seconds * tick_rate_hz);
  const bool faded = settings.faded_seams && !settings.loop;
  // The tick of each block where the file's sound begins: the switch takes offset 0, and
  // block 1's offsets below the first read stay zero.
  const auto first_heard = [](int k) -> std::size_t {
    return k == 0 ? first_block_first_offset : 1;
  };
  const auto ticks_of = [&](std::size_t most) {
    return settings.length_seconds > 0
               ? std::min<std::size_t>(most, std::lround(settings.length_seconds * tick_rate_hz))
               : most;
  };
  if (inputs.size() == 1) {
    // The recording's time runs with the four blocks' ticks, from block 1's first tick.
    const std::size_t total = block_count * block_length;
    const Part part =
        read_part(inputs[0], settings.start_seconds, ticks_of(total) / tick_rate_hz, notes);
    warn_clipped(part, inputs[0], warnings);
    std::vector<float> s = stream_of(part, total, settings, inputs[0], notes);
    if (!faded && !settings.loop) cut_fades(s, part, settings.repeat, first_heard(0), fade);
    for (int k = 0; k < block_count; ++k) {
      parts[k].assign(s.begin() + static_cast<std::ptrdiff_t>(k * block_length),
                      s.begin() + static_cast<std::ptrdiff_t>((k + 1) * block_length));
      // Faded in and out, so that no seam of the player's order clicks.
      if (faded) fade_edges(parts[k], first_heard(k), block_length, fade);
    }
  } else {
    SoundSettings each = settings;
    each.loop = false;
    for (int k = 0; k < block_count; ++k) {
      const Part part = read_part(inputs[k], settings.start_seconds,
                                  ticks_of(block_length) / tick_rate_hz, notes);
      warn_clipped(part, inputs[k], warnings);
      parts[k] = stream_of(part, block_length, each, inputs[k], notes);
      if (faded)
        fade_edges(parts[k], first_heard(k), block_length, fade);
      else
        cut_fades(parts[k], part, settings.repeat, first_heard(k), fade);
    }
  }
  // What the player never sends, or sends of its own, is no part of the sound.
  for (int k = 0; k < block_count; ++k) std::fill_n(parts[k].begin(), first_heard(k), 0.0f);

  float peak = 0;
  for (const auto& p : parts)
    for (const float v : p) peak = std::max(peak, std::abs(v));
  double gain = std::pow(10.0, settings.gain_db / 20);
  if (settings.auto_gain) gain = peak > 0 ? auto_peak / peak : 1.0;
  std::size_t clipped = 0;
  for (auto& p : parts)
    for (float& v : p) {
      v = static_cast<float>(v * gain);
      if (std::abs(v) > 1) ++clipped, v = std::clamp(v, -1.0f, 1.0f);
    }
  const auto db = [](double g) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f dB", 20 * std::log10(std::max(g, 1e-9)));
    return std::string(text);
  };
  if (notes) notes(NoteKind::progress, "gain " + db(gain) + (settings.auto_gain ? " (auto)" : ""));
  // A part that is nearly silent (a fade's tail, a pause in the music) is brought up to the
  // PWM's range like any other, and its hiss and dither with it: say so, since that is seldom
  // what was meant.
  if (notes && settings.auto_gain && peak > 0 && gain > quiet_part_gain)
    notes(NoteKind::notice, "the part is nearly silent (its peak at " + db(peak) +
                                " of full scale): the automatic gain of " + db(gain) +
                                " raises its noise with it; --gain DB sets another");
  if (clipped)
    warnings.push_back(grouped(static_cast<long long>(clipped)) + " ticks clip at a gain of " +
                       db(gain) + "; --gain auto would be " + db(auto_peak / peak));
  make_up_for_switches(parts);
  Blocks blocks;
  for (int k = 0; k < block_count; ++k)
    blocks[k] = values_from_samples(parts[k], static_cast<std::uint32_t>(k + 1));
  return blocks;
}

std::vector<std::uint8_t> encode_sound(const std::vector<std::string>& inputs,
                                       const SoundSettings& settings, Warnings& warnings,
                                       const Notes& notes) {
  return lay_out_sound(sound_blocks(inputs, settings, warnings, notes));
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
