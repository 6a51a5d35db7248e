#include "host/window/recorder.h"

#include <filesystem>

#include "host/capture_folder.h"
#include "platform/speaker.h"

namespace quimbel {
namespace {

bool stop_sound(Recorder& r, std::string& line) {
  std::unique_ptr<WavWriter> wav;
  {
    std::lock_guard<std::mutex> hold(r.lock);
    wav = std::move(r.sound);
  }
  if (!wav_finish(*wav)) {
    line = wav->error;
    return false;
  }
  line = "recorded the sound in " + r.sound_path;
  return true;
}

}  // namespace

void recorder_sound(Recorder& r, const std::int16_t* samples, std::size_t count) {
  std::lock_guard<std::mutex> hold(r.lock);
  if (r.sound) wav_write(*r.sound, samples, count);
}

bool recorder_toggle_sound(Recorder& r, const std::string& folder, std::string& line) {
  if (r.sound) return stop_sound(r, line);
  std::string stem;
  if (!make_capture_folder(folder, line) || !next_capture_stem(folder, stem, line)) return false;
  const std::string path = (std::filesystem::path(folder) / (stem + ".wav")).string();
  auto wav = std::make_unique<WavWriter>();
  if (!wav_open(*wav, path, speaker_rate_hz)) {
    line = wav->error;
    return false;
  }
  r.sound_path = path;
  {
    std::lock_guard<std::mutex> hold(r.lock);
    r.sound = std::move(wav);
  }
  line = "recording the sound to " + path + " (F10 stops)";
  return true;
}

bool recorder_active(const Recorder& r) {
  return r.sound != nullptr;
}

bool recorder_finish(Recorder& r, std::string& lines) {
  lines.clear();
  if (!r.sound) return true;
  return stop_sound(r, lines);
}

}  // namespace quimbel
