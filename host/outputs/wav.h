// A 48 kHz, 16-bit mono WAV file written as the samples come, through io/output_file.h: a
// failed run never leaves a half-written file under the target's name. The header's sizes
// are completed last, so such a file holds at most 4 GB of samples; a pipe, FIFO or standard
// output, which cannot go back, gets the streaming header instead (both sizes 0xFFFFFFFF:
// read to the end), and goes on for as long as the run.
#pragma once

#include <cstdint>
#include <string>

#include "io/output_file.h"

namespace quimbel {

struct WavWriter {
  io::OutputFile file;
  std::uint32_t rate_hz = 0;
  std::uint64_t samples = 0;
  std::string error;  // the first failure, as "cannot write FILE: reason"
};

// Creates the temporary file and writes a header; false with w.error set on failure.
bool wav_open(WavWriter& w, const std::string& path, std::uint32_t rate_hz);
// Appends samples; false (and nothing more is written) once anything has failed.
bool wav_write(WavWriter& w, const std::int16_t* samples, std::size_t count);
// Completes the header, closes and renames; false with w.error set on failure. The temporary
// file is removed whenever the result is false.
bool wav_finish(WavWriter& w);
// Gives up: closes and removes the temporary file.
void wav_abandon(WavWriter& w);

}  // namespace quimbel
