#include "host/video_writer.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/run/steady_clock.h"
#include "platform/speaker.h"

extern char** environ;

namespace quimbel {
namespace {

// 449 lines of 800 dots at 25.175 MHz: 25,175,000 / 359,200 frames a second.
constexpr EmuTime frame_period = 449 * time_per_line;
constexpr const char* frame_rate = "125875/1796";
constexpr int first_pipe_fd = 3;  // ffmpeg reads the frames from fd 3, the sound from fd 4

bool ends_with(const std::string& s, const char* tail) {
  const std::size_t n = std::strlen(tail);
  if (s.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
  }
  return true;
}

bool find_program(const char* name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) dir = ".";
    if (::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// The sound samples that belong to frames [0, frames).
std::int64_t samples_for_frames(std::int64_t frames) {
  return speaker_samples_before(frames * frame_period);
}

void write_all(VideoWriter& v, int fd, const void* data, std::size_t bytes) {
  const char* p = static_cast<const char*>(data);
  while (!v.failed && bytes > 0) {
    const ssize_t n = ::write(fd, p, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      v.failed = true;  // ffmpeg stopped reading; its own message says why
      return;
    }
    p += n;
    bytes -= static_cast<std::size_t>(n);
  }
}

void write_sound(VideoWriter& v, const std::int16_t* samples, std::size_t count) {
  write_all(v, v.audio_fd, samples, count * sizeof(std::int16_t));
  v.samples_out += static_cast<std::int64_t>(count);
}

std::string ffmpeg_complaint(const VideoWriter& v, int status) {
  std::ifstream in(v.log);
  std::string line;
  std::string last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  if (!last.empty()) return "ffmpeg: " + last;
  char text[64];
  std::snprintf(text, sizeof text, "ffmpeg ended with status %d", status);
  return text;
}

}  // namespace

bool video_format_for(const std::string& path, VideoFormat& format) {
  if (ends_with(path, ".mkv")) {
    format = VideoFormat::matroska;
    return true;
  }
  if (ends_with(path, ".mp4")) {
    format = VideoFormat::mp4;
    return true;
  }
  return false;
}

bool video_open(VideoWriter& v, const std::string& path, std::string& error) {
  VideoFormat format{};
  if (!video_format_for(path, format)) {
    error = "cannot write " + path + ": the name must end in .mkv or .mp4";
    return false;
  }
  if (!find_program("ffmpeg")) {
    error = "cannot write " + path +
            ": --video needs the ffmpeg program, which is not installed (apt-get install ffmpeg)";
    return false;
  }
  v.path = path;
  // The temporary file is made here, so a folder that is missing or not writable is told
  // before the run as for every other output; ffmpeg then writes over it.
  if (!io::output_open(v.file, path)) {
    error = v.file.error;
    return false;
  }
  const std::string& target = v.file.temporary.empty() ? path : v.file.temporary;
  v.log = path + ".ffmpeg-log.tmp";
  int video_pipe[2] = {-1, -1};
  int audio_pipe[2] = {-1, -1};
  if (::pipe2(video_pipe, O_CLOEXEC) != 0 || ::pipe2(audio_pipe, O_CLOEXEC) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    io::output_abandon(v.file);
    return false;
  }
  // Room for a few frames, so ffmpeg and the machine do not wait on each other at every one.
  ::fcntl(video_pipe[1], F_SETPIPE_SZ, 1 << 20);
  ::fcntl(audio_pipe[1], F_SETPIPE_SZ, 1 << 18);
  // The read ends move above the fds they become in ffmpeg, so each dup2 really copies.
  const int video_in = ::fcntl(video_pipe[0], F_DUPFD_CLOEXEC, 10);
  const int audio_in = ::fcntl(audio_pipe[0], F_DUPFD_CLOEXEC, 10);
  ::close(video_pipe[0]);
  ::close(audio_pipe[0]);

  // Raw inputs need no probing; left to its defaults, ffmpeg would read seconds of one pipe
  // before the other while the machine waits to write the next frame into the first.
  // Raw inputs need no probing; left to its defaults, ffmpeg would read seconds of one pipe
  // before the other while the machine waits to write the next frame into the first.
  const char* const no_probing[] = {"-probesize", "32", "-analyzeduration", "0"};
  std::vector<std::string> args = {"ffmpeg",    "-hide_banner", "-nostdin",
                                   "-loglevel", "error",        "-y"};
  args.insert(args.end(), std::begin(no_probing), std::end(no_probing));
  for (const char* a : {"-f", "rawvideo", "-pix_fmt", "bgr0", "-video_size", "320x200",
                        "-framerate", frame_rate, "-thread_queue_size", "64", "-i", "pipe:3"}) {
    args.push_back(a);
  }
  args.insert(args.end(), std::begin(no_probing), std::end(no_probing));
  const std::string sound_rate = std::to_string(speaker_rate_hz);
  for (const char* a :
       {"-f", "s16le", "-ar", sound_rate.c_str(), "-ac", "1", "-thread_queue_size", "1024", "-i",
        "pipe:4", "-map", "0:v", "-map", "1:a", "-vf", "setsar=5/6"}) {
    args.push_back(a);
  }
  const std::vector<std::string> codecs =
      format == VideoFormat::matroska
          ? std::vector<std::string>{"-c:v", "ffv1", "-level", "3",  "-g",
                                     "1",    "-c:a", "flac",   "-f", "matroska"}
          : std::vector<std::string>{"-c:v",      "libx264",    "-preset",  "veryfast",
                                     "-crf",      "16",         "-pix_fmt", "yuv420p",
                                     "-c:a",      "aac",        "-b:a",     "192k",
                                     "-movflags", "+faststart", "-f",       "mp4"};
  args.insert(args.end(), codecs.begin(), codecs.end());
  args.push_back(target);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, v.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, video_in, first_pipe_fd);
  posix_spawn_file_actions_adddup2(&actions, audio_in, first_pipe_fd + 1);
  const int spawned = posix_spawnp(&v.ffmpeg, "ffmpeg", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(video_in);
  ::close(audio_in);
  if (spawned != 0) {
    ::close(video_pipe[1]);
    ::close(audio_pipe[1]);
    v.ffmpeg = -1;
    error = "cannot write " + path + ": cannot start ffmpeg: " + std::strerror(spawned);
    io::output_abandon(v.file);
    return false;
  }
  v.video_fd = video_pipe[1];
  v.audio_fd = audio_pipe[1];
  // A write to a pipe ffmpeg has closed must be an error here, not the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}

void video_frame(VideoWriter& v, const Frame& frame) {
  if (v.video_fd < 0) return;
  if (!v.started) {
    v.started = true;
    v.first_frame_end = frame.end_time;
    // The speaker's sample n is the sound at (n - its delay) / speaker_rate_hz.
    v.sound_start = speaker_samples_before(frame.end_time - frame_period) + speaker_delay_samples;
    // `early` holds the speaker's samples from the first.
    const std::int64_t skip =
        std::min<std::int64_t>(v.sound_start, static_cast<std::int64_t>(v.early.size()));
    write_sound(v, v.early.data() + skip, v.early.size() - static_cast<std::size_t>(skip));
    v.early.clear();
    v.early.shrink_to_fit();
  }
  // A frame later than the next one: the last is held on screen meanwhile.
  const std::int64_t index = (frame.end_time - v.first_frame_end + frame_period / 2) / frame_period;
  while (v.frames < index && !v.last.empty()) {
    write_all(v, v.video_fd, v.last.data(), v.last.size() * sizeof(std::uint32_t));
    ++v.frames;
  }
  write_all(v, v.video_fd, frame.pixels.data(), sizeof frame.pixels);
  v.last.assign(frame.pixels.begin(), frame.pixels.end());
  ++v.frames;
}

void video_sound(VideoWriter& v, const std::int16_t* samples, std::size_t count) {
  if (v.audio_fd < 0) return;
  const std::int64_t first = v.samples_in;
  v.samples_in += static_cast<std::int64_t>(count);
  if (!v.started) {
    v.early.insert(v.early.end(), samples, samples + count);
    return;
  }
  const std::int64_t skip =
      std::clamp<std::int64_t>(v.sound_start - first, 0, static_cast<std::int64_t>(count));
  write_sound(v, samples + skip, count - static_cast<std::size_t>(skip));
}

bool video_finish(VideoWriter& v) {
  if (v.ffmpeg < 0) return false;
  // The sound is made as long as the picture: cut, or filled with silence.
  const std::int64_t wanted = samples_for_frames(v.frames);
  if (v.samples_out < wanted) {
    const std::vector<std::int16_t> silence(static_cast<std::size_t>(wanted - v.samples_out), 0);
    write_sound(v, silence.data(), silence.size());
  }
  const bool empty = v.frames == 0;
  ::close(v.video_fd);
  ::close(v.audio_fd);
  v.video_fd = v.audio_fd = -1;
  int status = 0;
  while (::waitpid(v.ffmpeg, &status, 0) < 0 && errno == EINTR) {
  }
  v.ffmpeg = -1;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  bool ok = true;
  if (empty) {
    v.error = "cannot write " + v.path + ": the run showed no frame";
    ok = false;
  } else if (code != 0 || v.failed) {
    v.error = "cannot write " + v.path + ": " + ffmpeg_complaint(v, code);
    ok = false;
  } else if (!io::output_commit(v.file)) {
    v.error = v.file.error;
    ok = false;
  }
  if (!ok) io::output_abandon(v.file);
  std::remove(v.log.c_str());
  return ok;
}

void video_progress(VideoProgress& p, std::uint32_t frame, std::uint32_t of, EmuTime now) {
  const std::int64_t wall = steady_ns();
  if (p.start_ns < 0) {
    p.start_ns = wall;
    p.start_time = now;
    return;
  }
  constexpr std::int64_t delay_ns = 1'000'000'000;  // short runs stay quiet
  constexpr std::int64_t every_ns = 250'000'000;
  if (wall - p.start_ns < delay_ns || wall - p.printed_ns < every_ns) return;
  p.printed_ns = wall;
  p.shown = true;
  const double speed =
      to_seconds(now - p.start_time) / (static_cast<double>(wall - p.start_ns) / 1e9);
  std::fprintf(stderr, "\rquimbel: frame %u of %u, %.1fx real time ", frame, of, speed);
  std::fflush(stderr);
}

void video_progress_end(VideoProgress& p) {
  if (p.shown) std::fprintf(stderr, "\n");
  p.shown = false;
}

}  // namespace quimbel
