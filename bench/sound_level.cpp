// The level of the speaker's sound as a listener gets it, from a WAV the headless runner
// wrote (48 kHz, 16-bit mono): the mean of every one-second window (an offset the coupling
// of a sound card would have taken out), the peak, and the band below 20 Hz (a thump) in the
// first and last 300 ms against the middle of the run.
//
//   quimbel_sound_level FILE.wav...
//
// Exits 1 when a file cannot be read, or when a figure misses its goal: every one-second mean
// within 1 % of full scale, no sample at full scale, and the band below 20 Hz no higher at
// either end than in the middle.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double full_scale = 32768;
constexpr int rate_hz = 48'000;
constexpr double edge_s = 0.3;
constexpr double band_hz = 20;

// The samples of a 16-bit PCM WAV, as fractions of full scale; empty if it is none.
bool read_wav(const std::string& path, std::vector<double>& out) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(&b[8], "WAVE", 4))
    return false;
  auto le = [&](std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(b[at + i]);
    return v;
  };
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::uint32_t size = le(at + 4, 4);
    if (std::memcmp(&b[at], "data", 4) == 0) {
      const std::size_t end = std::min(b.size(), at + 8 + static_cast<std::size_t>(size));
      for (std::size_t i = at + 8; i + 1 < end; i += 2)
        out.push_back(static_cast<std::int16_t>(le(i, 2)) / full_scale);
      return true;
    }
    at += 8 + size + (size & 1);
  }
  return false;
}

// A second-order Butterworth low-pass section (bilinear, prewarped).
struct Lowpass {
  double b0, b1, b2, a1, a2;
  double z1 = 0, z2 = 0;
  Lowpass(double hz, double q) {
    const double w = 2 * pi * hz / rate_hz;
    const double alpha = std::sin(w) / (2 * q);
    const double a0 = 1 + alpha;
    b0 = (1 - std::cos(w)) / 2 / a0;
    b1 = 2 * b0;
    b2 = b0;
    a1 = -2 * std::cos(w) / a0;
    a2 = (1 - alpha) / a0;
  }
  double operator()(double x) {
    const double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
};

// The band below 20 Hz: a fourth-order Butterworth low-pass.
std::vector<double> below_band(const std::vector<double>& x) {
  Lowpass first(band_hz, 0.5411961), second(band_hz, 1.3065630);
  std::vector<double> y(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) y[i] = second(first(x[i]));
  return y;
}

struct Peak {
  double value = 0;
  double at_s = 0;
};

Peak peak(const std::vector<double>& x, std::size_t from, std::size_t to) {
  Peak p;
  for (std::size_t i = from; i < to; ++i) {
    if (std::fabs(x[i]) > p.value) p = {std::fabs(x[i]), static_cast<double>(i) / rate_hz};
  }
  return p;
}

double db(double v) {
  return v > 0 ? 20 * std::log10(v) : -999;
}

bool report(const std::string& path) {
  std::vector<double> x;
  if (!read_wav(path, x) || x.empty()) {
    std::fprintf(stderr, "quimbel_sound_level: %s: not a 16-bit WAV with samples\n", path.c_str());
    return false;
  }
  bool ok = true;
  std::printf("%s: %.2f s\n", path.c_str(), static_cast<double>(x.size()) / rate_hz);

  double worst_mean = 0;
  std::size_t windows = 0;
  for (std::size_t at = 0; at + rate_hz <= x.size(); at += rate_hz, ++windows) {
    double sum = 0;
    for (std::size_t i = at; i < at + rate_hz; ++i) sum += x[i];
    const double mean = sum / rate_hz;
    if (std::fabs(mean) > std::fabs(worst_mean)) worst_mean = mean;
  }
  const bool mean_ok = std::fabs(worst_mean) <= 0.01;
  ok = ok && mean_ok;
  std::printf("  mean of each of the %zu one-second windows: at most %+.3f %% of full scale%s\n",
              windows, 100 * worst_mean, mean_ok ? "" : "  (goal: within 1 %)");

  const Peak top = peak(x, 0, x.size());
  const auto clipped = static_cast<std::size_t>(std::count_if(
      x.begin(), x.end(), [](double v) { return v >= 32767 / full_scale || v <= -1; }));
  const double minus_1_db = std::pow(10, -1 / 20.0);
  const auto past = static_cast<std::size_t>(
      std::count_if(x.begin(), x.end(), [&](double v) { return std::fabs(v) > minus_1_db; }));
  ok = ok && clipped == 0;
  std::printf("  peak %.1f dBFS (at %.3f s), %zu samples past -1 dBFS, %zu at full scale\n",
              db(top.value), top.at_s, past, clipped);

  const auto edge = static_cast<std::size_t>(edge_s * rate_hz);
  if (x.size() < 3 * edge) {
    std::printf("  too short for the band below 20 Hz at its ends\n");
    return ok;
  }
  const std::vector<double> low = below_band(x);
  const Peak first = peak(low, 0, edge);
  const Peak last = peak(low, x.size() - edge, x.size());
  const Peak middle = peak(low, edge, x.size() - edge);
  const bool ends_ok = first.value <= middle.value && last.value <= middle.value;
  ok = ok && ends_ok;
  std::printf(
      "  band below 20 Hz, peak: first 300 ms %.1f dBFS, last 300 ms %.1f dBFS, middle %.1f "
      "dBFS (at %.3f s)%s\n",
      db(first.value), db(last.value), db(middle.value), middle.at_s,
      ends_ok ? "" : "  (goal: the ends no higher)");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quimbel_sound_level FILE.wav...\n");
    return 2;
  }
  bool ok = true;
  for (int i = 1; i < argc; ++i) ok = report(argv[i]) && ok;
  return ok ? 0 : 1;
}
