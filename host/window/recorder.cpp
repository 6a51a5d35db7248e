#include "host/window/recorder.h"

#include <filesystem>

#include "host/outputs/capture_folder.h"
#include "synth/speaker.h"

namespace quimbel {
namespace {

// Call only with a sound recording going: the writer is used without a null test.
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

// The film leaves the machine thread at once; ffmpeg finishes it on a thread of its own.
void stop_film(Recorder& r) {
  std::unique_ptr<VideoWriter> film;
  {
    std::lock_guard<std::mutex> hold(r.lock);
    film = std::move(r.film);
    r.film_fed = false;
  }
  // An earlier film may still be finishing, and assigning to a thread that is still joinable would
  // terminate the program. The join also comes before the stem is set, as the earlier thread
  // clears the stem when it ends.
  if (r.finishing.joinable()) r.finishing.join();
  {
    std::lock_guard<std::mutex> hold(r.finished_lock);
    r.finishing_stem = std::filesystem::path(r.film_path).stem().string();
  }
  // The thread owns the writer and a copy of the path, since `film_path` changes when another film
  // starts. It refers to `r` itself, so the Recorder has to outlive it; recorder_finish joins it.
  r.finishing = std::thread([&r, film = std::move(film), path = r.film_path]() mutable {
    const bool ok = video_finish(*film);
    // Taken only once ffmpeg is done, so that asking for news does not wait for it.
    std::lock_guard<std::mutex> hold(r.finished_lock);
    r.finished_ok = ok;
    r.finished_line = ok ? "recorded the film in " + path : film->error;
    r.finishing_stem.clear();
  });
}

// The machine thread stops feeding it first; it is taken away once its file is in place, so
// the title says "recording" until then.
bool stop_picture(Recorder& r, std::string& line) {
  {
    std::lock_guard<std::mutex> hold(r.lock);
    r.picture_full = true;
  }
  const bool ok = anim_finish(*r.picture);
  line = ok ? "recorded the picture in " + r.picture_path : r.picture->error;
  std::lock_guard<std::mutex> hold(r.lock);
  r.picture.reset();
  r.picture_full = false;
  return ok;
}

// A film or sound recording gets the capture folder's next number.
bool capture_path(Recorder& r, const std::string& folder, const char* suffix, std::string& path,
                  std::string& error) {
  std::string stem;
  // The folder has to exist before its next number is sought. The stems in use are passed along so
  // that a recording whose file is not there yet keeps its number.
  if (!make_capture_folder(folder, error) ||
      !next_capture_stem(folder, recorder_stems(r), stem, error)) {
    return false;
  }
  path = (std::filesystem::path(folder) / (stem + suffix)).string();
  return true;
}

}  // namespace

void recorder_frame(Recorder& r, const Frame& frame, std::int64_t samples_so_far) {
  std::lock_guard<std::mutex> hold(r.lock);
  // A run restarted by --watch starts its clock again: the picture ends where its run did.
  if (r.picture && r.picture->frames > 0 && frame.end_time <= r.picture->last_frame_end) {
    r.picture_full = true;
  }
  if (r.picture && !r.picture_full) {
    anim_frame(*r.picture, frame);
    const AnimWriter& a = *r.picture;
    r.picture_full = a.failed || a.last_frame_end - a.first_frame_end + time_per_frame >=
                                     picture_seconds * time_per_second;
  }
  if (!r.film) return;
  // The sound handed over so far is from before the film.
  if (!r.film_fed) r.film->samples_in = samples_so_far;
  r.film_fed = true;
  video_frame(*r.film, frame);
}

void recorder_sound(Recorder& r, const std::int16_t* samples, std::size_t count,
                    std::int64_t first) {
  std::lock_guard<std::mutex> hold(r.lock);
  if (r.sound) wav_write(*r.sound, samples, count);
  if (!r.film) return;
  // When sound comes before any frame, the count starts at this block's first sample: if 200
  // samples bring the total to 1200, `first` is 1000.
  if (!r.film_fed) r.film->samples_in = first;
  r.film_fed = true;
  video_sound(*r.film, samples, count);
}

bool recorder_toggle_sound(Recorder& r, const std::string& folder, std::string& line) {
  if (r.sound) return stop_sound(r, line);
  std::string path;
  if (!capture_path(r, folder, ".wav", path, line)) return false;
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

bool recorder_toggle_film(Recorder& r, const std::string& folder, const VideoSettings& settings,
                          std::string& line) {
  if (r.film) {
    stop_film(r);
    line = "completing the film " + r.film_path;
    return true;
  }
  std::string path;
  // H.264 goes in MP4, which every browser and player plays; FFV1 in Matroska.
  const bool h264 = settings.codec == VideoCodec::h264 || settings.codec == VideoCodec::h264_420;
  if (!capture_path(r, folder, h264 ? ".mp4" : ".mkv", path, line)) return false;
  auto film = std::make_unique<VideoWriter>();
  if (!video_open(*film, path, settings, line, "F9")) return false;
  r.film_path = path;
  {
    std::lock_guard<std::mutex> hold(r.lock);
    r.film = std::move(film);
    r.film_fed = false;
  }
  line = "recording a film to " + path + " (F9 stops)";
  return true;
}

bool recorder_toggle_picture(Recorder& r, const std::string& folder, std::string& line) {
  if (r.picture) return stop_picture(r, line);
  std::string path;
  if (!capture_path(r, folder, ".gif", path, line)) return false;
  auto picture = std::make_unique<AnimWriter>();
  if (!anim_open(*picture, path, VideoSettings{}, line)) return false;
  r.picture_path = path;
  {
    std::lock_guard<std::mutex> hold(r.lock);
    r.picture = std::move(picture);
    r.picture_full = false;
  }
  line = "recording " + std::to_string(picture_seconds) + " seconds to " + path + " (F8 stops)";
  return true;
}

std::vector<std::string> recorder_stems(Recorder& r) {
  std::vector<std::string> stems;
  {
    std::lock_guard<std::mutex> hold(r.finished_lock);
    if (!r.finishing_stem.empty()) stems.push_back(r.finishing_stem);
  }
  if (r.sound) stems.push_back(std::filesystem::path(r.sound_path).stem().string());
  if (r.film) stems.push_back(std::filesystem::path(r.film_path).stem().string());
  if (r.picture) stems.push_back(std::filesystem::path(r.picture_path).stem().string());
  return stems;
}

bool recorder_active(const Recorder& r) {
  return r.sound != nullptr || r.film != nullptr || r.picture != nullptr;
}

bool recorder_news(Recorder& r, std::string& line, bool& ok) {
  bool failed = false;
  bool picture_done = false;
  {
    std::lock_guard<std::mutex> hold(r.lock);
    failed = r.film && video_failed(*r.film);
    picture_done = r.picture && r.picture_full;
  }
  if (picture_done) {
    ok = stop_picture(r, line);
    return true;
  }
  if (failed) stop_film(r);
  std::lock_guard<std::mutex> hold(r.finished_lock);
  if (r.finished_line.empty()) return false;
  line = std::move(r.finished_line);
  r.finished_line.clear();
  ok = r.finished_ok;
  return true;
}

std::vector<RecorderLine> recorder_finish(Recorder& r) {
  std::vector<RecorderLine> lines;
  if (r.sound) {
    RecorderLine line;
    line.ok = stop_sound(r, line.text);
    lines.push_back(line);
  }
  if (r.picture) {
    RecorderLine line;
    line.ok = stop_picture(r, line.text);
    lines.push_back(line);
  }
  if (r.film) stop_film(r);
  if (r.finishing.joinable()) r.finishing.join();
  std::lock_guard<std::mutex> hold(r.finished_lock);
  if (!r.finished_line.empty()) lines.push_back({r.finished_ok, r.finished_line});
  r.finished_line.clear();
  return lines;
}

}  // namespace quimbel
