#include "host/outputs/wav.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace quimbel {
namespace {

// The data chunk's size field is 32 bits; the RIFF size adds the 36 header bytes before it.
constexpr std::uint64_t max_data_bytes = 0xFFFFFFFFull - 36;
// A stream that cannot go back to complete its header says "unknown" in both sizes, as the
// readers that take WAV from a pipe expect: they read to the end of the data.
constexpr std::uint32_t unknown_size = 0xFFFFFFFF;

void put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

std::array<std::uint8_t, 44> header(std::uint32_t rate_hz, std::uint32_t data_bytes) {
  std::array<std::uint8_t, 44> h{};
  std::memcpy(h.data(), "RIFF", 4);
  put32(h.data() + 4, data_bytes == unknown_size ? unknown_size : 36 + data_bytes);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put32(h.data() + 16, 16);           // fmt chunk size
  put16(h.data() + 20, 1);            // PCM
  put16(h.data() + 22, 1);            // mono
  put32(h.data() + 24, rate_hz);      // sample frames a second
  put32(h.data() + 28, rate_hz * 2);  // bytes a second
  put16(h.data() + 32, 2);            // bytes a sample frame
  put16(h.data() + 34, 16);           // bits a sample
  std::memcpy(h.data() + 36, "data", 4);
  put32(h.data() + 40, data_bytes);
  return h;
}

bool fail(WavWriter& w, const std::string& error) {
  if (w.error.empty()) w.error = error;
  wav_abandon(w);
  return false;
}

}  // namespace

bool wav_open(WavWriter& w, const std::string& path, std::uint32_t rate_hz) {
  w = WavWriter{};
  w.rate_hz = rate_hz;
  if (!io::output_open(w.file, path)) return fail(w, w.file.error);
  const auto h = header(rate_hz, w.file.seekable ? 0 : unknown_size);
  if (!io::output_write(w.file, h)) return fail(w, w.file.error);
  return true;
}

bool wav_write(WavWriter& w, const std::int16_t* samples, std::size_t count) {
  if (w.file.fd < 0) return false;
  // A file that can go back needs its sizes in 32 bits; a stream says "read to the end".
  if (w.file.seekable && (w.samples + count) * 2 > max_data_bytes)
    return fail(w, "cannot write " + io::output_display_name(w.file.path) +
                       ": too long for a WAV file (4 GB)");
  std::array<std::uint8_t, 4096> bytes{};
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min(count - done, bytes.size() / 2);
    for (std::size_t i = 0; i < n; ++i) {
      put16(bytes.data() + 2 * i, static_cast<std::uint16_t>(samples[done + i]));
    }
    if (!io::output_write(w.file, std::span(bytes.data(), 2 * n))) return fail(w, w.file.error);
    done += n;
  }
  w.samples += count;
  return true;
}

bool wav_finish(WavWriter& w) {
  if (w.file.fd < 0) return false;
  const auto h = header(w.rate_hz, static_cast<std::uint32_t>(w.samples * 2));
  if ((w.file.seekable && !io::output_write_at(w.file, 0, h)) || !io::output_commit(w.file))
    return fail(w, w.file.error);
  return true;
}

void wav_abandon(WavWriter& w) {
  io::output_abandon(w.file);
}

}  // namespace quimbel
