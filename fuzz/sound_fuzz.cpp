// The sample player over a sound file of any length and bytes: start reads it with the four
// overlapping reads, the timer ticks a while with the speaker synthesised, and stop gives
// the machine back.
#include <vector>

#include "demo/sample_player.h"
#include "fuzz_support.h"
#include "synth/speaker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quimbel;
  if (size < 4) return 0;
  // The file's length comes from the input (up to past the end of the last read), its bytes
  // from the rest of the input, repeated: every length the reads care about is reachable
  // with small inputs.
  constexpr std::size_t longest_file = 270'000;
  const std::size_t length = (data[0] | data[1] << 8 | data[2] << 16) % (longest_file + 1);
  const int ticks = 1 + data[3] % 200;
  data += 4;
  size -= 4;
  std::vector<std::uint8_t> file(length, 0x80);
  if (size) {
    for (std::size_t i = 0; i < length; ++i) file[i] = data[i % size];
  }
  fuzz::write_file(sound_file_name, file.data(), file.size());

  auto player = std::make_unique<SamplePlayer>();
  auto speaker = std::make_unique<Speaker>();
  speaker_init(*speaker, (ticks & 1) ? SpeakerModel::clean : SpeakerModel::line);
  fuzz::run_on_machine([&](Machine& m) {
    m.host.speaker = speaker_sink(*speaker);
    sound_control(m, *player, sound_start_mode);
    sti(m);
    machine_idle_until(m, m.now + ticks * tick_divisor * time_per_pit_clock);
    sound_control(m, *player, sound_stop_mode);
    std::int16_t samples[1024];
    while (speaker_render(*speaker, m.now, samples, std::size(samples)) == std::size(samples)) {
    }
  });
  return 0;
}
