// The tool's sound input with any file bytes: read, cut, resampled to the tick rate, joined
// or faded as the settings say and turned into the four blocks' PWM values; and the same
// bytes as a sound file to decode.
#include "fuzz_support.h"
#include "tools/assets/sound_asset.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quimbel;
  using namespace quimbel::assets;
  const std::string path = fuzz::scratch_dir() + "/in.wav";
  fuzz::write_file("in.wav", data, size);
  // The settings from the input's length, so the file's own bytes stay as the fuzzer made them.
  SoundSettings settings;
  settings.loop = size & 1;
  settings.repeat = size & 2;
  settings.faded_seams = size & 4;
  settings.auto_gain = !(size & 8);
  settings.gain_db = 30;
  settings.length_seconds = size & 16 ? 0.05 : 0;
  Warnings warnings;
  try {
    encode_sound({path}, settings, warnings);
  } catch (const InputError&) {
  }
  decode_sound({data, size});
  return 0;
}
