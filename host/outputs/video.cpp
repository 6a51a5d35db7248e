#include "host/outputs/video.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/run/interrupt.h"
#include "host/run/steady_clock.h"
#include "synth/speaker.h"

extern char** environ;

namespace quimbel {
namespace {

constexpr EmuTime frame_period = time_per_frame;
constexpr int first_pipe_fd = 3;  // ffmpeg reads the frames from fd 3, the sound from fd 4

constexpr int film_fd = 5;  // and writes the film to fd 5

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

std::int64_t steady_ms() {
  return steady_ns() / 1'000'000;
}

// When the film's frame `i` is taken, at its own rate, from the film's start.
EmuTime film_frame_time(const VideoSettings& s, std::int64_t i) {
  return static_cast<EmuTime>(static_cast<__int128>(i) * time_per_second * s.rate_den / s.rate_num);
}

// The sound samples that belong to the film's frames [0, frames): those before the end of
// the last, at the adapter's rate or the film's own.
std::int64_t samples_for_frames(const VideoSettings& s, std::int64_t frames) {
  return speaker_samples_before(s.rate_num == 0 ? frames * frame_period
                                                : film_frame_time(s, frames));
}

int greatest_divisor(int a, int b) {
  while (b != 0) {
    const int r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// Takes what ffmpeg has said so far, keeping the end: its last line says why it stopped.
void drain_log(VideoWriter& v) {
  constexpr std::size_t kept_bytes = 4096;
  char chunk[4096];
  while (v.log_fd >= 0) {
    const ssize_t n = ::read(v.log_fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;  // nothing more for now
    if (n == 0) {
      ::close(v.log_fd);
      v.log_fd = -1;
      return;
    }
    v.log_tail.append(chunk, static_cast<std::size_t>(n));
    if (v.log_tail.size() > 2 * kept_bytes) v.log_tail.erase(0, v.log_tail.size() - kept_bytes);
  }
}

// Waits, up to `deadline_ms`, until `fd` takes more, reading ffmpeg's messages meanwhile (a
// full message pipe would stop it too). False when the time is up.
bool wait_for_ffmpeg(VideoWriter& v, int fd, std::int64_t deadline_ms) {
  for (;;) {
    const std::int64_t left = deadline_ms - steady_ms();
    if (left <= 0) return false;
    pollfd p[2] = {{fd, POLLOUT, 0}, {v.log_fd, POLLIN, 0}};
    const int ready = ::poll(p, v.log_fd >= 0 ? 2 : 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    if (p[1].revents) drain_log(v);
    if (p[0].revents) return true;  // room, or the reader gone: the write says which
  }
}

// Every write is bounded: ffmpeg must take some of it within the limit.
void write_all(VideoWriter& v, int fd, const void* data, std::size_t bytes) {
  const char* p = static_cast<const char*>(data);
  std::int64_t deadline_ms = -1;  // set at the first wait since the last progress
  while (!v.failed && bytes > 0) {
    const ssize_t n = ::write(fd, p, bytes);
    if (n > 0) {
      p += n;
      bytes -= static_cast<std::size_t>(n);
      deadline_ms = -1;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (deadline_ms < 0) deadline_ms = steady_ms() + ffmpeg_stall_limit_ms;
      if (!wait_for_ffmpeg(v, fd, deadline_ms)) v.failed = v.stalled = true;
      continue;
    }
    v.failed = true;  // ffmpeg has gone; its own message says why
  }
}

void write_sound(VideoWriter& v, const std::int16_t* samples, std::size_t count) {
  write_all(v, v.audio_fd, samples, count * sizeof(std::int16_t));
  v.samples_out += static_cast<std::int64_t>(count);
}

std::string ffmpeg_complaint(const VideoWriter& v, int status) {
  std::string last;
  std::size_t begin = 0;
  while (begin < v.log_tail.size()) {
    std::size_t end = v.log_tail.find_first_of("\r\n", begin);
    if (end == std::string::npos) end = v.log_tail.size();
    if (end > begin) last = v.log_tail.substr(begin, end - begin);
    begin = end + 1;
  }
  if (!last.empty()) return "ffmpeg: " + last;
  char text[96];
  if (v.stalled)
    std::snprintf(text, sizeof text, "ffmpeg took nothing for %d s", ffmpeg_stall_limit_ms / 1000);
  else if (WIFSIGNALED(status))
    std::snprintf(text, sizeof text, "ffmpeg ended: %s", strsignal(WTERMSIG(status)));
  else
    std::snprintf(text, sizeof text, "ffmpeg ended with status %d", WEXITSTATUS(status));
  return text;
}

// A copy of `fd` above the descriptors a child gets, so that a dup2 there really copies (and
// so clears close-on-exec).
int lift(int fd) {
  const int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return lifted;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

bool video_format_for(const std::string& path, VideoFormat& format) {
  if (ends_with(path, ".mkv") || path == io::standard_output_name) {
    format = VideoFormat::matroska;
    return true;
  }
  if (ends_with(path, ".mp4")) {
    format = VideoFormat::mp4;
    return true;
  }
  return false;
}

FilmLayout film_layout(const VideoSettings& settings, VideoCodec codec) {
  FilmLayout f;
  if (!settings.size_given && codec != VideoCodec::h264_420) return f;
  f.width = settings.size_given ? settings.width : 2 * screen_width;
  f.height = settings.size_given ? settings.height : 2 * screen_height;
  const int w = pixel_shape.width;
  const int h = pixel_shape.height;
  const int n = std::min(f.width / (screen_width * w), f.height / (screen_height * h));
  if (n >= 1) {
    f.block_x = w * n;
    f.block_y = h * n;
  } else {
    f.block_y = std::max(1, f.height / screen_height);
    f.block_x = std::clamp((f.block_y * w + h / 2) / h, 1, std::max(1, f.width / screen_width));
  }
  // Even offsets keep 4:2:0's colour samples on whole pairs of film pixels.
  f.x = (f.width - screen_width * f.block_x) / 2 / 2 * 2;
  f.y = (f.height - screen_height * f.block_y) / 2 / 2 * 2;
  const int num = w * f.block_y;
  const int den = h * f.block_x;
  const int g = greatest_divisor(num, den);
  f.sar_num = num / g;
  f.sar_den = den / g;
  return f;
}

bool video_codec_for(VideoFormat format, VideoCodec asked, VideoCodec& codec, std::string& error) {
  if (asked == VideoCodec::automatic) {
    codec = format == VideoFormat::matroska ? VideoCodec::ffv1 : VideoCodec::h264_420;
    return true;
  }
  if (asked == VideoCodec::ffv1 && format == VideoFormat::mp4) {
    error = "FFV1 goes into Matroska (.mkv), not MP4";
    return false;
  }
  codec = asked;
  return true;
}

bool video_open(VideoWriter& v, const std::string& path, const VideoSettings& settings,
                std::string& error, const char* asked_by) {
  const std::string name = io::output_display_name(path);
  VideoFormat format{};
  if (!video_format_for(path, format)) {
    error = "cannot write " + name + ": the name must end in .mkv or .mp4";
    return false;
  }
  VideoCodec codec{};
  std::string why;
  if (!video_codec_for(format, settings.codec, codec, why)) {
    error = "cannot write " + name + ": " + why;
    return false;
  }
  v.settings = settings;
  if (!find_program("ffmpeg")) {
    error = "cannot write " + name + ": " + asked_by +
            " needs the ffmpeg program, which is not installed (apt-get install ffmpeg)";
    return false;
  }
  v.path = path;
  // The temporary file is made here, so a folder that is missing or not writable is told
  // before the run as for every other output; ffmpeg then writes into it.
  if (!io::output_open(v.file, path)) {
    error = v.file.error;
    return false;
  }
  // ffmpeg reopens its own copy of the file (as a file, which an MP4 needs: it goes back to
  // finish the header); what is written in place may be a pipe.
  const std::string target =
      (v.file.in_place ? "pipe:" : "file:/proc/self/fd/") + std::to_string(film_fd);
  int video_pipe[2] = {-1, -1};
  int audio_pipe[2] = {-1, -1};
  int log_pipe[2] = {-1, -1};
  if (::pipe2(video_pipe, O_CLOEXEC) != 0 || ::pipe2(audio_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(log_pipe, O_CLOEXEC) != 0) {
    error = "cannot write " + name + ": " + std::strerror(errno);
    for (int fd : {video_pipe[0], video_pipe[1], audio_pipe[0], audio_pipe[1], log_pipe[0]})
      if (fd >= 0) ::close(fd);
    io::output_abandon(v.file);
    return false;
  }
  // Room for a few frames, so ffmpeg and the machine do not wait on each other at every one.
  ::fcntl(video_pipe[1], F_SETPIPE_SZ, 1 << 20);
  ::fcntl(audio_pipe[1], F_SETPIPE_SZ, 1 << 18);
  // Our ends never block: every wait on ffmpeg is bounded (write_all). Its ends do.
  for (int fd : {video_pipe[1], audio_pipe[1], log_pipe[0]})
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  const int video_in = lift(video_pipe[0]);
  const int audio_in = lift(audio_pipe[0]);
  const int log_out = lift(log_pipe[1]);
  const int film_out = ::fcntl(v.file.fd, F_DUPFD_CLOEXEC, 10);
  // A pipe written in place is left non-blocking for our own waits; ffmpeg, the only writer
  // here, blocks on it as it expects (its stall is bounded by ours on the frame pipe).
  if (v.file.in_place) ::fcntl(film_out, F_SETFL, ::fcntl(film_out, F_GETFL) & ~O_NONBLOCK);

  // Raw inputs need no probing; left to its defaults, ffmpeg would read seconds of one pipe
  // before the other while the machine waits to write the next frame into the first.
  const char* const no_probing[] = {"-probesize", "32", "-analyzeduration", "0"};
  std::vector<std::string> args = {"ffmpeg",    "-hide_banner", "-nostdin",
                                   "-loglevel", "error",        "-y"};
  args.insert(args.end(), std::begin(no_probing), std::end(no_probing));
  const std::string rate =
      settings.rate_num == 0
          ? std::to_string(frame_rate.num) + "/" + std::to_string(frame_rate.den)
          : std::to_string(settings.rate_num) + "/" + std::to_string(settings.rate_den);
  for (const char* a : {"-f", "rawvideo", "-pix_fmt", "bgr0", "-video_size", "320x200",
                        "-framerate", rate.c_str(), "-thread_queue_size", "64", "-i", "pipe:3"}) {
    args.push_back(a);
  }
  args.insert(args.end(), std::begin(no_probing), std::end(no_probing));
  const std::string sound_rate = std::to_string(speaker_rate_hz);
  // Whole blocks by nearest neighbour, and for H.264 BT.709's matrix and limited range in the
  // same scaler; then the black around the picture, and the pixels' shape.
  const FilmLayout f = film_layout(settings, codec);
  const bool rgb = codec == VideoCodec::ffv1;
  std::string filter = "scale=" + std::to_string(screen_width * f.block_x) + ":" +
                       std::to_string(screen_height * f.block_y) + ":flags=neighbor";
  if (!rgb) filter += ":out_color_matrix=bt709:out_range=tv";
  filter += std::string(",format=") + (rgb                         ? "bgr0"
                                       : codec == VideoCodec::h264 ? "yuv444p"
                                                                   : "yuv420p");
  if (f.width != screen_width * f.block_x || f.height != screen_height * f.block_y) {
    filter += ",pad=" + std::to_string(f.width) + ":" + std::to_string(f.height) + ":" +
              std::to_string(f.x) + ":" + std::to_string(f.y) + ":black";
  }
  filter += ",setsar=" + std::to_string(f.sar_num) + "/" + std::to_string(f.sar_den);
  for (const char* a :
       {"-f", "s16le", "-ar", sound_rate.c_str(), "-ac", "1", "-thread_queue_size", "1024", "-i",
        "pipe:4", "-map", "0:v", "-map", "1:a", "-vf", filter.c_str()}) {
    args.push_back(a);
  }
  const std::vector<std::string> video_codec =
      rgb ? std::vector<std::string>{"-c:v", "ffv1", "-level", "3", "-g", "1"}
          : std::vector<std::string>{"-c:v", "libx264", "-preset", "veryfast", "-crf", "16"};
  args.insert(args.end(), video_codec.begin(), video_codec.end());
  for (const char* a : {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace",
                        rgb ? "rgb" : "bt709", "-color_range", rgb ? "pc" : "tv"}) {
    args.push_back(a);
  }
  const std::vector<std::string> container =
      format == VideoFormat::matroska
          ? std::vector<std::string>{"-c:a", "flac", "-f", "matroska"}
          : std::vector<std::string>{"-c:a",      "aac",        "-b:a", "192k",
                                     "-movflags", "+faststart", "-f",   "mp4"};
  args.insert(args.end(), container.begin(), container.end());
  args.push_back(target);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, log_out, 2);
  posix_spawn_file_actions_adddup2(&actions, video_in, first_pipe_fd);
  posix_spawn_file_actions_adddup2(&actions, audio_in, first_pipe_fd + 1);
  posix_spawn_file_actions_adddup2(&actions, film_out, film_fd);
  // A process group of its own: the terminal's Ctrl+C goes to quimbel's group only, and
  // quimbel ends the film. Signals quimbel ignores or blocks are ffmpeg's to take again.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int spawned =
      posix_spawnp(&v.ffmpeg, "ffmpeg", &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  for (int fd : {video_in, audio_in, log_out, film_out}) ::close(fd);
  v.video_fd = video_pipe[1];
  v.audio_fd = audio_pipe[1];
  v.log_fd = log_pipe[0];
  if (spawned != 0) {
    close_fd(v.video_fd);
    close_fd(v.audio_fd);
    close_fd(v.log_fd);
    v.ffmpeg = -1;
    error = "cannot write " + name + ": cannot start ffmpeg: " + std::strerror(spawned);
    io::output_abandon(v.file);
    return false;
  }
  // A write to a pipe ffmpeg has closed must be an error here, not the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
  interrupt_take_along(v.ffmpeg);
  return true;
}

void video_frame(VideoWriter& v, const Frame& frame) {
  if (v.video_fd < 0) return;
  if (!v.started) {
    v.started = true;
    v.first_frame_end = frame.end_time;
    // The speaker's sample n is the sound at (n - its delay) / speaker_rate_hz.
    v.sound_start = speaker_samples_before(frame.end_time - frame_period) + speaker_delay_samples;
    // `early` holds the speaker's samples from `early_first`. A film started during the run
    // may lack the first frame's first sound: silence keeps picture and sound together.
    const std::int64_t have_from = v.early.empty() ? v.samples_in : v.early_first;
    if (have_from > v.sound_start) {
      const std::vector<std::int16_t> silence(static_cast<std::size_t>(have_from - v.sound_start),
                                              0);
      write_sound(v, silence.data(), silence.size());
      v.sound_start = have_from;
    }
    const std::int64_t skip = std::min<std::int64_t>(v.sound_start - v.early_first,
                                                     static_cast<std::int64_t>(v.early.size()));
    if (!v.early.empty()) {
      write_sound(v, v.early.data() + skip, v.early.size() - static_cast<std::size_t>(skip));
    }
    v.early.clear();
    v.early.shrink_to_fit();
  }
  v.last_frame_end = frame.end_time;
  if (v.settings.rate_num != 0) {
    // At the film's own rate: each film frame due before this one's end shows the frame
    // that was on screen then, the last one.
    while (!v.last.empty() &&
           v.first_frame_end + film_frame_time(v.settings, v.frames) < frame.end_time) {
      write_all(v, v.video_fd, v.last.data(), v.last.size() * sizeof(std::uint32_t));
      ++v.frames;
    }
    v.last.assign(frame.pixels.begin(), frame.pixels.end());
    return;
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
    if (v.early.empty()) v.early_first = first;
    v.early.insert(v.early.end(), samples, samples + count);
    return;
  }
  const std::int64_t skip =
      std::clamp<std::int64_t>(v.sound_start - first, 0, static_cast<std::int64_t>(count));
  write_sound(v, samples + skip, count - static_cast<std::size_t>(skip));
}

bool video_finish(VideoWriter& v) {
  if (v.ffmpeg < 0) return false;
  // At the film's own rate, the last frame stays on screen for one frame of the adapter's.
  if (v.settings.rate_num != 0 && !v.last.empty()) {
    const EmuTime film_end = v.last_frame_end + frame_period - v.first_frame_end;
    while (!v.failed && film_frame_time(v.settings, v.frames) < film_end) {
      write_all(v, v.video_fd, v.last.data(), v.last.size() * sizeof(std::uint32_t));
      ++v.frames;
    }
  }
  // The sound is made as long as the picture: cut, or filled with silence.
  const std::int64_t wanted = samples_for_frames(v.settings, v.frames);
  if (v.samples_out < wanted && !v.failed) {
    const std::vector<std::int16_t> silence(static_cast<std::size_t>(wanted - v.samples_out), 0);
    write_sound(v, silence.data(), silence.size());
  }
  const bool empty = v.frames == 0;
  close_fd(v.video_fd);
  close_fd(v.audio_fd);
  // A film that failed is lost; ffmpeg may be stuck on its output, so it is not waited for.
  if (v.failed) ::kill(-v.ffmpeg, SIGKILL);
  // ffmpeg's last words, up to its end.
  while (v.log_fd >= 0) {
    pollfd p{v.log_fd, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) break;
    drain_log(v);
  }
  close_fd(v.log_fd);
  int status = 0;
  while (::waitpid(v.ffmpeg, &status, 0) < 0 && errno == EINTR) {
  }
  interrupt_leave(v.ffmpeg);
  v.ffmpeg = -1;
  const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  const std::string name = io::output_display_name(v.path);
  bool ok = true;
  if (empty && !v.failed) {
    v.error = "cannot write " + name + ": the run showed no frame";
    ok = false;
  } else if (!finished || v.failed) {
    v.error = "cannot write " + name + ": " + ffmpeg_complaint(v, status);
    ok = false;
  } else if (!io::output_commit(v.file)) {
    v.error = v.file.error;
    ok = false;
  }
  if (!ok) io::output_abandon(v.file);
  return ok;
}

namespace {

void print_progress(const VideoProgress& p, std::int64_t wall) {
  const double speed =
      to_seconds(p.now - p.start_time) / (static_cast<double>(wall - p.start_ns) / 1e9);
  std::fprintf(stderr, "\rquimbel: frame %u of %u, %.1fx real time ", p.frame, p.of, speed);
  std::fflush(stderr);
}

}  // namespace

void video_progress(VideoProgress& p, std::uint32_t frame, std::uint32_t of, EmuTime now) {
  const std::int64_t wall = steady_ns();
  p.frame = frame;
  p.of = of;
  p.now = now;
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
  print_progress(p, wall);
}

void video_progress_end(VideoProgress& p) {
  if (!p.shown) return;
  print_progress(p, steady_ns());
  std::fprintf(stderr, "\n");
  p.shown = false;
}

}  // namespace quimbel
