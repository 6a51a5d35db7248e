// How clean the speaker sounds: the demo plays a 1 kHz sine from a test sound file through
// all four blocks, headless, into WAV files of both speaker models, and each block is measured
// over two steady seconds (Blackman-Harris window) against what the values themselves allow.
//
//   quimbel_sound_quality [--keep DIR]
//
// clean: SINAD 20 Hz-7 kHz, everything above 8.1 kHz, the strongest spur below 8 kHz; the
//        ideal is the tick values themselves taken as 16,124 Hz samples.
// line:  SINAD 20 Hz-7 kHz against the exact line (the same pulses at the timer's clock),
//        and the floor 20 Hz-7 kHz while a constant value plays.
// And the line model on an exactly periodic line (a small program on the machine that plays
// like the player with the CPU idle), against the same line box-averaged at the timer's clock
// and resampled by libsamplerate.
// The opening: from the first tick that sends a file value to where the sine is heard at
// full level (its RMS over the last millisecond within 1 dB of the steady level), and the
// first sample heard.
// The small cone (--cone small): the sine through block 1 (SINAD), and a file of four tones
// played with and without it, each tone's gain against the cone's documented filter.
#include <fftw3.h>
#include <samplerate.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "demo/sample_file.h"
#include "host/headless.h"
#include "host/options.h"
#include "host/run/run.h"
#include "platform/pc.h"
#include "synth/speaker.h"

namespace {

using quimbel::block_length;
using quimbel::EmuTime;

constexpr double pi = 3.14159265358979323846;
using quimbel::tick_rate_hz;
constexpr double pit_hz = quimbel::pit_clock_hz;
constexpr int rate_hz = static_cast<int>(quimbel::speaker_rate_hz);
constexpr double window_s = 2.0;
constexpr double skip_s = 0.45;  // from a block's start to its window: clear of the switch
constexpr int ticks_in_window = static_cast<int>(window_s * tick_rate_hz);  // 32,248
// The block offset the window starts at: 7,256.
constexpr int first_offset = static_cast<int>(skip_s * tick_rate_hz + 0.5);
constexpr std::uint32_t frames = 900;  // 12.8 s: the first four blocks and the start-up

// The value of a tick at block offset n.
int sine_value(int n) {
  return static_cast<int>(std::lround(36 + 35 * std::sin(2 * pi * 1000 * n / tick_rate_hz)));
}

// The file that puts `value(offset)` at every heard offset of every block: each byte goes
// where the last of the four overlapping reads puts it.
std::vector<std::uint8_t> sound_file(int (*value)(int)) {
  std::vector<std::uint8_t> file(quimbel::sound_reads[2].count * 3 + 1);
  std::uint32_t file_offset = 0;
  for (const auto& read : quimbel::sound_reads) {
    for (std::uint32_t i = 0; i < read.count; ++i, ++file_offset) {
      const std::uint32_t at = read.destination + i;
      if (at >= quimbel::block_count * block_length) break;
      if (file_offset >= file.size()) file.resize(file_offset + 1);
      file[file_offset] = static_cast<std::uint8_t>(value(static_cast<int>(at % block_length)));
    }
  }
  return file;
}

int constant_value(int) {
  return 36;
}

struct Spectrum {
  double bin_hz = 0;
  std::vector<double> power;  // |X|^2, bins 0 to N/2
};

// Blackman-Harris (4 terms), mean removed first.
Spectrum spectrum(std::vector<double> x, double rate) {
  const std::size_t n = x.size();
  double mean = 0;
  for (double v : x) mean += v;
  mean /= static_cast<double>(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double a = 2 * pi * static_cast<double>(i) / static_cast<double>(n);
    const double w =
        0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
    x[i] = (x[i] - mean) * w;
  }
  std::vector<fftw_complex> out(n / 2 + 1);
  fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), x.data(), out.data(), FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  Spectrum s;
  s.bin_hz = rate / static_cast<double>(n);
  s.power.resize(out.size());
  for (std::size_t k = 0; k < out.size(); ++k) {
    s.power[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
  }
  return s;
}

double band(const Spectrum& s, double from_hz, double to_hz) {
  double sum = 0;
  const auto lo = static_cast<std::size_t>(std::ceil(from_hz / s.bin_hz));
  const auto hi = std::min(s.power.size() - 1, static_cast<std::size_t>(to_hz / s.bin_hz));
  for (std::size_t k = lo; k <= hi; ++k) sum += s.power[k];
  return sum;
}

double db(double ratio) {
  return 10 * std::log10(std::max(ratio, 1e-30));
}

constexpr double fundamental_half_width_hz = 4;  // the window's main lobe, and a margin

struct Figures {
  double fundamental = 0;  // power
  double sinad_db = 0;     // fundamental against the rest of 20 Hz-7 kHz
  double above_db = 0;     // everything above 8.1 kHz, relative to the fundamental
  double spur_db = -300;   // the strongest other tone below 8 kHz
  double spur_hz = 0;
};

Figures measure(const Spectrum& s) {
  Figures f;
  f.fundamental = band(s, 1000 - fundamental_half_width_hz, 1000 + fundamental_half_width_hz);
  f.sinad_db = -db((band(s, 20, 7000) - f.fundamental) / f.fundamental);
  f.above_db = db(band(s, 8100, 1e9) / f.fundamental);
  // A tone's power is its main lobe: four bins either side.
  const int lobe = static_cast<int>(2 / s.bin_hz);
  for (int k = static_cast<int>(20 / s.bin_hz) + lobe; k * s.bin_hz <= 8000; ++k) {
    if (std::fabs(k * s.bin_hz - 1000) <= fundamental_half_width_hz + 2) continue;
    double sum = 0;
    for (int j = -lobe; j <= lobe; ++j) sum += s.power[static_cast<std::size_t>(k + j)];
    const double level = db(sum / f.fundamental);
    if (level > f.spur_db) {
      f.spur_db = level;
      f.spur_hz = k * s.bin_hz;
    }
  }
  return f;
}

// The ideal of the clean model: the tick values as samples at the tick rate.
Spectrum ideal_values() {
  std::vector<double> x(ticks_in_window);
  for (int i = 0; i < ticks_in_window; ++i) x[i] = sine_value(first_offset + i);
  return spectrum(x, tick_rate_hz);
}

// The ideal of the line model: the line itself at the timer's clock, where every edge of a
// tick falls (low for value + 2 clocks from the tick's first write, then high).
Spectrum ideal_line() {
  constexpr int clocks = quimbel::tick_divisor;
  std::vector<double> x(static_cast<std::size_t>(ticks_in_window) * clocks);
  for (int i = 0; i < ticks_in_window; ++i) {
    const int low = std::min(clocks, sine_value(first_offset + i) + 2);
    for (int c = 0; c < clocks; ++c) x[static_cast<std::size_t>(i) * clocks + c] = c >= low;
  }
  return spectrum(x, pit_hz);
}

struct Wav {
  std::vector<double> samples;
  bool ok = false;
};

Wav read_wav(const std::string& path) {
  Wav w;
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return w;
  for (std::size_t i = 44; i + 1 < bytes.size(); i += 2) {
    const auto lo = static_cast<std::uint8_t>(bytes[i]);
    const auto hi = static_cast<std::uint8_t>(bytes[i + 1]);
    w.samples.push_back(static_cast<std::int16_t>(lo | hi << 8));
  }
  w.ok = true;
  return w;
}

// A headless run's exit status and the WAV it wrote.
struct HeadlessWav {
  Wav wav;
  int status = 0;
};

HeadlessWav run(const std::string& dir, const std::string& wav, quimbel::SpeakerModel model,
                quimbel::SpeakerCone cone = quimbel::SpeakerCone::none) {
  quimbel::Options o;
  o.cone = cone;
  o.dir = dir;
  o.headless = true;
  o.frames_given = true;
  o.frames = frames;
  o.wav = wav;
  o.speaker = model;
  HeadlessWav r;
  r.status = quimbel::run_headless(o);
  if (!wav.empty()) r.wav = read_wav(wav);
  return r;
}

// Where each of the first four blocks' windows starts, in samples: from the first loud sample
// (the output stage fades the sound in over 3 ms from tick 89, the first to send a file
// value), blocks switch on tick 47,983 and every 47,984 ticks after. Block 1 sends offset j + 1 on
// tick j.
constexpr std::uint32_t first_loud_tick = quimbel::first_block_first_offset - 1;  // 89
std::vector<std::size_t> window_starts(const std::vector<double>& x) {
  double loudest = 0;
  for (double v : x) loudest = std::max(loudest, std::fabs(v));
  std::size_t onset = 0;
  while (onset < x.size() && std::fabs(x[onset]) < 0.3 * loudest) ++onset;
  std::vector<std::size_t> starts;
  for (int b = 0; b < quimbel::block_count; ++b) {
    const double block_tick =
        b == 0 ? 0.0 : static_cast<double>(block_length - 1 + (b - 1) * block_length);
    const double t = (block_tick - first_loud_tick) / tick_rate_hz + skip_s;
    starts.push_back(onset + static_cast<std::size_t>(std::lround(t * rate_hz)));
  }
  return starts;
}

std::vector<Figures> measure_blocks(const std::vector<double>& x,
                                    const std::vector<std::size_t>& starts) {
  std::vector<Figures> figures;
  const auto n = static_cast<std::size_t>(window_s * rate_hz);
  for (std::size_t start : starts) {
    if (start + n > x.size()) break;
    figures.push_back(
        measure(spectrum(std::vector<double>(x.begin() + static_cast<std::ptrdiff_t>(start),
                                             x.begin() + static_cast<std::ptrdiff_t>(start + n)),
                         rate_hz)));
  }
  return figures;
}

bool fails(const char* what, const HeadlessWav& r) {
  if (r.status == 0 && r.wav.ok) return false;
  std::fprintf(stderr, "quimbel_sound_quality: the %s run failed (status %d)\n", what, r.status);
  return true;
}

// A player stripped to its timing: a program on the machine that sends one value a tick from
// IRQ0 every 74 clocks, as the demo's player does, while the CPU idles. Its line is exactly
// periodic, so whatever the line model adds to it in the band is the synthesis's own.
struct Driver {
  int (*value)(int) = nullptr;
  int tick = 0;
  EmuTime length = 0;
};

void driver_tick(quimbel::Machine& m, void* context) {
  auto& d = *static_cast<Driver*>(context);
  quimbel::out8(m, 0x42, static_cast<std::uint8_t>(d.value(d.tick++ % block_length)));
  quimbel::out8(m, 0x42, 0);
  quimbel::out8(m, 0x20, 0x20);
}

void driver_main(quimbel::Machine& m, void* context) {
  auto& d = *static_cast<Driver*>(context);
  const quimbel::FarPtr handler = quimbel::machine_register_handler(m, driver_tick, context);
  quimbel::dos_set_vector(m, 8, handler);
  quimbel::cli(m);
  quimbel::out8(m, 0x43, 0x36);
  quimbel::out8(m, 0x40, quimbel::tick_divisor);
  quimbel::out8(m, 0x40, 0);
  quimbel::out8(m, 0x61, quimbel::in8(m, 0x61) | 0x03);
  quimbel::out8(m, 0x21, 0xFE);
  quimbel::out8(m, 0x43, 0xB0);
  quimbel::sti(m);
  quimbel::machine_idle_until(m, m.now + d.length);
  quimbel::dos_terminate(m, 0);
}

struct Tee {
  quimbel::Speaker* speaker = nullptr;
  std::vector<quimbel::SpeakerEdge> edges;
};

void tee_edge(void* context, EmuTime at, bool high) {
  auto& t = *static_cast<Tee*>(context);
  t.edges.push_back({at, high});
  quimbel::speaker_edge(*t.speaker, at, high);
}

void tee_count(void* context, EmuTime at, quimbel::PitMode mode, std::uint32_t count) {
  quimbel::speaker_count_write(*static_cast<Tee*>(context)->speaker, at, mode, count);
}

struct DriverRun {
  std::vector<double> samples;
  std::vector<quimbel::SpeakerEdge> edges;
  EmuTime end = 0;
};

DriverRun drive(int (*value)(int), quimbel::SpeakerModel model, double seconds) {
  auto m = std::make_unique<quimbel::Machine>();
  quimbel::machine_power_on(*m, ".");
  // The synthesis itself (no output stage), against the exact line at the same level.
  auto speaker = std::make_unique<quimbel::Speaker>();
  quimbel::speaker_init(*speaker, model, quimbel::SpeakerOutput::direct);
  Tee tee{speaker.get(), {}};
  m->host.speaker = {tee_edge, &tee, tee_count};
  Driver d{value, 0, static_cast<EmuTime>(seconds * quimbel::time_per_second)};
  quimbel::machine_run(*m, driver_main, &d);
  DriverRun r;
  std::vector<std::int16_t> buffer(4096);
  for (std::size_t n;
       (n = quimbel::speaker_render(*speaker, m->now, buffer.data(), buffer.size())) > 0;) {
    r.samples.insert(r.samples.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
  }
  r.edges = std::move(tee.edges);
  r.end = m->now;
  return r;
}

// The same line the way a resampling library would take it: the line's exact mean over each
// timer clock (box filter at 1,193,182 Hz), resampled to 48 kHz by libsamplerate at its best
// setting. Returns the samples and the host time it took.
std::vector<double> library_line(const DriverRun& r, double& host_s) {
  const auto start = std::chrono::steady_clock::now();
  const std::int64_t clocks = r.end / quimbel::time_per_pit_clock;
  std::vector<float> box(static_cast<std::size_t>(clocks), 0.0f);
  bool high = false;
  EmuTime from = 0;
  auto fill = [&](EmuTime to) {
    if (!high) return;
    for (EmuTime t = from; t < to;) {
      const std::int64_t c = t / quimbel::time_per_pit_clock;
      if (c >= clocks) break;
      const EmuTime edge = std::min(to, (c + 1) * quimbel::time_per_pit_clock);
      box[static_cast<std::size_t>(c)] += static_cast<float>(
          static_cast<double>(edge - t) / static_cast<double>(quimbel::time_per_pit_clock));
      t = edge;
    }
  };
  for (const auto& e : r.edges) {
    fill(e.at);
    from = e.at;
    high = e.high;
  }
  fill(r.end);
  std::vector<float> out(static_cast<std::size_t>(static_cast<double>(clocks) * rate_hz / pit_hz) +
                         16);
  SRC_DATA data{};
  data.data_in = box.data();
  data.data_out = out.data();
  data.input_frames = static_cast<long>(box.size());
  data.output_frames = static_cast<long>(out.size());
  data.src_ratio = rate_hz / pit_hz;
  const int error = src_simple(&data, SRC_SINC_BEST_QUALITY, 1);
  host_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::vector<double> samples;
  if (error) return samples;
  for (long i = 0; i < data.output_frames_gen; ++i) {
    samples.push_back(std::round(out[static_cast<std::size_t>(i)] * quimbel::speaker_full_level));
  }
  return samples;
}

// The emulated time of the first tick that sends a file value (the first mode-0 count below
// 65,536: the ticks before it hold the line low), from a run of the same files.
struct TickWatch {
  quimbel::SpeakerSink speaker;
  EmuTime first = 0;
};

EmuTime first_sound_tick(const std::string& dir) {
  quimbel::RunSetup setup;
  setup.directory = dir;
  setup.sound = true;
  setup.esc_after_frame = 20;
  auto r = std::make_unique<quimbel::Run>();
  quimbel::run_start(*r, setup, {});
  static TickWatch watch;
  watch = TickWatch{r->machine->host.speaker, 0};
  r->machine->host.speaker = {
      [](void* c, EmuTime at, bool high) {
        auto& w = *static_cast<TickWatch*>(c);
        w.speaker.edge(w.speaker.context, at, high);
      },
      &watch,
      [](void* c, EmuTime at, quimbel::PitMode mode, std::uint32_t count) {
        auto& w = *static_cast<TickWatch*>(c);
        if (w.first == 0 && mode == quimbel::PitMode::terminal_count && count < 65'536)
          w.first = at;
        if (w.speaker.count) w.speaker.count(w.speaker.context, at, mode, count);
      },
      [](void* c, EmuTime at, bool connected) {
        auto& w = *static_cast<TickWatch*>(c);
        w.speaker.connect(w.speaker.context, at, connected);
      }};
  quimbel::run_to_end(*r);
  return watch.first;
}

struct Opening {
  double first_heard_ms = 0;  // the first sample not zero, from the tick as heard
  double full_ms = 0;         // the first millisecond at full level ends here
};

// The sine heard from the tick's sample on (its time plus the synthesis's delay).
Opening opening(const std::vector<double>& x, EmuTime tick) {
  const auto at = static_cast<std::size_t>(quimbel::speaker_samples_before(tick) +
                                           quimbel::speaker_delay_samples);
  constexpr std::size_t ms = rate_hz / 1000;
  auto rms = [&](std::size_t end) {
    double sum = 0;
    for (std::size_t i = end - ms; i < end; ++i) sum += x[i] * x[i];
    return std::sqrt(sum / ms);
  };
  double steady = 0;
  for (std::size_t end = at + 100 * ms; end < at + 300 * ms; end += ms) steady += rms(end);
  steady /= 200;
  Opening o;
  std::size_t first = 0;
  while (first < x.size() && x[first] == 0) ++first;
  o.first_heard_ms = (static_cast<double>(first) - static_cast<double>(at)) / ms;
  std::size_t end = at + 1;
  while (end < at + 300 * ms && rms(end) < steady * std::pow(10, -1 / 20.0)) ++end;
  o.full_ms = static_cast<double>(end - at) / ms;
  return o;
}

// The small cone's gain at `hz`: second-order Butterworth sections at 120 Hz (high-pass) and
// 4.3 kHz (low-pass), each at r = tan(pi f / rate) / tan(pi corner / rate).
double cone_formula_db(double hz) {
  const double high = std::tan(pi * hz / rate_hz) / std::tan(pi * 120 / rate_hz);
  const double low = std::tan(pi * hz / rate_hz) / std::tan(pi * 4300 / rate_hz);
  return db(std::pow(high, 4) / (1 + std::pow(high, 4)) / (1 + std::pow(low, 4)));
}

constexpr double cone_tones_hz[] = {80, 300, 1500, 4300};

int tones_value(int n) {
  double sum = 0;
  for (double hz : cone_tones_hz) sum += std::sin(2 * pi * hz * n / tick_rate_hz);
  return static_cast<int>(std::lround(36 + 8.5 * sum));
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  fs::path dir;
  bool keep = false;
  if (argc == 3 && !std::strcmp(argv[1], "--keep")) {
    dir = argv[2];
    keep = true;
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: quimbel_sound_quality [--keep DIR]\n");
    return 2;
  } else {
    dir = fs::temp_directory_path() / ("quimbel-sound-" + std::to_string(::getpid()));
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  auto write = [&](const char* name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream f(dir / name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
  };
  using quimbel::sound_file_name;
  if (!write(quimbel::curve_file_name, {}) || !write(quimbel::font_file_name, {}) ||
      !write(quimbel::text_file_name, {}) || !write(sound_file_name, sound_file(sine_value))) {
    std::fprintf(stderr, "quimbel_sound_quality: cannot write the test files in %s\n", dir.c_str());
    return 1;
  }
  std::fprintf(stderr, "running the 1 kHz sine file, clean and line (%u frames each)...\n", frames);
  const HeadlessWav clean =
      run(dir.string(), (dir / "clean.wav").string(), quimbel::SpeakerModel::clean);
  const HeadlessWav line =
      run(dir.string(), (dir / "line.wav").string(), quimbel::SpeakerModel::line);
  const HeadlessWav coned = run(dir.string(), (dir / "clean-small-cone.wav").string(),
                                quimbel::SpeakerModel::clean, quimbel::SpeakerCone::small);
  const EmuTime sine_tick = first_sound_tick(dir.string());
  write(sound_file_name, sound_file(tones_value));
  std::fprintf(stderr, "running four tones, with and without the small cone...\n");
  const HeadlessWav tones =
      run(dir.string(), (dir / "tones.wav").string(), quimbel::SpeakerModel::clean);
  const HeadlessWav tones_coned = run(dir.string(), (dir / "tones-small-cone.wav").string(),
                                      quimbel::SpeakerModel::clean, quimbel::SpeakerCone::small);
  write(sound_file_name, sound_file(constant_value));
  std::fprintf(stderr, "running the constant file, line...\n");
  const HeadlessWav still =
      run(dir.string(), (dir / "constant.wav").string(), quimbel::SpeakerModel::line);
  if (fails("clean", clean) || fails("line", line) || fails("constant", still) ||
      fails("small cone", coned) || fails("tones", tones) ||
      fails("tones, small cone", tones_coned))
    return 1;

  const Figures values = measure(ideal_values());
  const Figures exact_line = measure(ideal_line());
  const auto starts = window_starts(clean.wav.samples);
  const auto c = measure_blocks(clean.wav.samples, starts);
  const auto l = measure_blocks(line.wav.samples, window_starts(line.wav.samples));
  // The constant file has no loud onset: its blocks sit where the sine file's did.
  const auto k = measure_blocks(still.wav.samples, window_starts(line.wav.samples));
  if (c.size() < 4 || l.size() < 4 || k.size() < 4) {
    std::fprintf(stderr, "quimbel_sound_quality: the runs are shorter than four blocks\n");
    return 1;
  }

  std::printf("sound quality, 1 kHz sine through blocks 1-4, 2 s each, Blackman-Harris\n");
  std::printf(
      "  clean  ideal (tick values as 16,124 Hz samples): SINAD %.2f dB, "
      "strongest spur %.1f dB at %.0f Hz\n",
      values.sinad_db, values.spur_db, values.spur_hz);
  for (std::size_t b = 0; b < c.size(); ++b) {
    std::printf(
        "  clean  block %zu: SINAD %.2f dB, above 8.1 kHz %.1f dB, "
        "strongest spur below 8 kHz %.1f dB at %.0f Hz\n",
        b + 1, c[b].sinad_db, c[b].above_db, c[b].spur_db, c[b].spur_hz);
  }
  std::printf(
      "  line   ideal (the exact line, ideally low-passed): SINAD %.2f dB\n"
      "         (the demo's own line: its writes wander with the foreground's instructions and a\n"
      "         count starts on the clock edge after its write, so its pulses vary by a clock)\n",
      exact_line.sinad_db);
  for (std::size_t b = 0; b < l.size(); ++b) {
    const double floor_db =
        db(band(spectrum(
                    std::vector<double>(
                        still.wav.samples.begin() + static_cast<std::ptrdiff_t>(starts[b]),
                        still.wav.samples.begin() + static_cast<std::ptrdiff_t>(starts[b] + 96000)),
                    rate_hz),
                20, 7000) /
           l[b].fundamental);
    std::printf(
        "  line   block %zu: SINAD %.2f dB (%+.2f dB from ideal); constant value: "
        "floor 20 Hz-7 kHz %.1f dB in all, strongest tone %.1f dB at %.0f Hz\n",
        b + 1, l[b].sinad_db, l[b].sinad_db - exact_line.sinad_db, floor_db,
        db(std::pow(10, k[b].spur_db / 10) * k[b].fundamental / l[b].fundamental), k[b].spur_hz);
  }
  std::fprintf(stderr, "driving the speaker directly: the sine and a constant value, line...\n");
  constexpr double drive_s = 2.9;  // within the first block's length: no jump in the sine
  const DriverRun exact_sine = drive(sine_value, quimbel::SpeakerModel::line, drive_s);
  const DriverRun exact_still = drive(constant_value, quimbel::SpeakerModel::line, drive_s);
  auto part = [](const std::vector<double>& x) {
    const auto from = static_cast<std::ptrdiff_t>(0.5 * rate_hz);
    return std::vector<double>(x.begin() + from, x.begin() + from + 2 * rate_hz);
  };
  // The floor of a constant value: all power 20 Hz-7 kHz, and the strongest tone, against the
  // sine's fundamental at the same gain.
  auto print_floor = [&](const char* what, const std::vector<double>& still_samples,
                         const Figures& sine) {
    const Spectrum still_spectrum = spectrum(part(still_samples), rate_hz);
    const Figures f = measure(still_spectrum);
    std::printf("%s: floor 20 Hz-7 kHz %.1f dB in all, strongest tone %.1f dB at %.0f Hz\n", what,
                db(band(still_spectrum, 20, 7000) / sine.fundamental),
                f.spur_db + db(f.fundamental / sine.fundamental), f.spur_hz);
  };
  const Figures exact = measure(spectrum(part(exact_sine.samples), rate_hz));
  std::printf(
      "  line   an exactly periodic line (a program on the machine, the CPU idle): SINAD %.2f dB "
      "(%+.2f dB from ideal)\n",
      exact.sinad_db, exact.sinad_db - exact_line.sinad_db);
  print_floor("  line   the same, constant value", exact_still.samples, exact);
  double library_s = 0;
  const std::vector<double> library = library_line(exact_still, library_s);
  if (library.size() >= static_cast<std::size_t>(2.5 * rate_hz)) {
    print_floor("  line   that line box-averaged at the timer clock, then libsamplerate (best)",
                library, exact);
    std::printf("         libsamplerate's cost: %.0f ms of host time per emulated second\n",
                library_s / drive_s * 1000);
  }
  for (const auto& [what, r] :
       {std::pair<const char*, const HeadlessWav&>{"clean", clean}, {"line ", line}}) {
    const Opening o = opening(r.wav.samples, sine_tick);
    std::printf(
        "  %s  opening: first sample heard %.2f ms after the first tick, full level (1 ms RMS "
        "within 1 dB) %.2f ms after it\n",
        what, o.first_heard_ms, o.full_ms);
  }
  const auto sc = measure_blocks(coned.wav.samples, starts);
  if (!sc.empty()) {
    std::printf("  clean, small cone  block 1: SINAD %.2f dB, 1 kHz %+.2f dB against none\n",
                sc[0].sinad_db, db(sc[0].fundamental / c[0].fundamental));
  }
  const std::size_t tones_from = starts[0];
  const std::size_t tones_to = tones_from + static_cast<std::size_t>(window_s * rate_hz);
  if (tones.wav.samples.size() >= tones_to && tones_coned.wav.samples.size() >= tones_to) {
    const Spectrum plain = spectrum(
        std::vector<double>(tones.wav.samples.begin() + static_cast<std::ptrdiff_t>(tones_from),
                            tones.wav.samples.begin() + static_cast<std::ptrdiff_t>(tones_to)),
        rate_hz);
    const Spectrum small =
        spectrum(std::vector<double>(
                     tones_coned.wav.samples.begin() + static_cast<std::ptrdiff_t>(tones_from),
                     tones_coned.wav.samples.begin() + static_cast<std::ptrdiff_t>(tones_to)),
                 rate_hz);
    std::printf("  clean, small cone  four tones, gain against none (the filter's own):");
    for (double hz : cone_tones_hz) {
      const double measured =
          db(band(small, hz - fundamental_half_width_hz, hz + fundamental_half_width_hz) /
             band(plain, hz - fundamental_half_width_hz, hz + fundamental_half_width_hz));
      std::printf(" %.0f Hz %+.2f dB (%+.2f)", hz, measured, cone_formula_db(hz));
    }
    std::printf("\n");
  }
  if (!keep) fs::remove_all(dir, ec);
  return 0;
}
