// What `sound encode` costs against the length of the recording: only the part heard is
// read and resampled, so a 120 s recording should cost what a 12 s one does.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "tools/assets/sound_asset.h"

namespace {

namespace assets = quimbel::assets;

// A stereo 44.1 kHz 16-bit WAV of a chord, `seconds` long, made once.
std::string recording(int seconds) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("quimbel-sound-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string path = (folder / (std::to_string(seconds) + "s.wav")).string();
  if (std::filesystem::exists(path)) return path;
  assets::Audio audio;
  audio.rate = 44'100;
  audio.samples.resize(static_cast<std::size_t>(seconds * audio.rate));
  for (std::size_t i = 0; i < audio.samples.size(); ++i) {
    const double t = i / audio.rate;
    audio.samples[i] =
        static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 330 * t));
  }
  assets::write_audio(path, audio);
  return path;
}

void encode(benchmark::State& state) {
  const std::string path = recording(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    assets::Warnings warnings;
    benchmark::DoNotOptimize(assets::encode_sound({path}, {}, warnings));
  }
  state.SetLabel(std::to_string(state.range(0)) + " s recording");
}
BENCHMARK(encode)->Arg(12)->Arg(120)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                              ("quimbel-sound-bench-" + std::to_string(::getpid())));
  return 0;
}
