// The tool's sound input with any file bytes: read, resampled to the tick rate and turned
// into PWM values (the start of it: the rest of a block goes the same way and only costs
// time), and the same bytes as a sound file to decode.
#include <algorithm>

#include "fuzz_support.h"
#include "tools/assets/sound_asset.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quimbel;
  using namespace quimbel::assets;
  const std::string path = fuzz::scratch_dir() + "/in.wav";
  fuzz::write_file("in.wav", data, size);
  try {
    const auto samples = resample(read_audio(path), tick_rate_hz, path);
    values_from_samples(std::span(samples).first(std::min<std::size_t>(samples.size(), 4096)), 1);
  } catch (const InputError&) {
  }
  decode_sound({data, size});
  return 0;
}
