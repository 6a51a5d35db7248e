// --video FILE: the run as a film, piped to the ffmpeg program as it plays — every frame
// shown, at the adapter's 70.086 Hz, with the speaker's 48 kHz sound; FFV1 and FLAC in
// Matroska for .mkv, H.264 and AAC for .mp4. Pixels are marked 5:6, so players show 4:3.
//
// For sharing (VideoSettings): the frame scaled by whole blocks of pixels, nearest
// neighbour, in a larger film (square pixels at 4:3 from 1600x1200 on, 5x6 blocks;
// letterboxed in other sizes); a film rate of one's own, each film frame the newest frame
// finished by its time, as a monitor refreshing at that rate shows it; and the codec. Every
// film is tagged BT.709 (primaries and transfer), full range for FFV1's RGB, limited for
// H.264, whose colours are converted with BT.709's matrix.
//
// The film starts with the first frame shown; the sound is cut to start with it. A stretch
// without frames (the display blanked) repeats the last one, so picture and sound stay
// together. ffmpeg writes the temporary file of io/output_file.h, put in place when it has
// finished; "-" is standard output, as Matroska.
//
// ffmpeg runs in a process group of its own, so the terminal's Ctrl+C reaches only quimbel,
// which ends the run and completes the film. Its messages come back through a pipe. No write
// to it waits for ever: when ffmpeg exits or reads nothing for `ffmpeg_stall_limit`, the film
// has failed (video_failed), and the host ends the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

#include "io/output_file.h"
#include "platform/emu_time.h"
#include "platform/vga.h"

namespace quimbel {

enum class VideoFormat : std::uint8_t { matroska, mp4 };

// The format the file name asks for; false for another extension.
bool video_format_for(const std::string& path, VideoFormat& format);

enum class VideoCodec : std::uint8_t {
  automatic,  // by the container: FFV1 in Matroska, 4:2:0 H.264 in MP4
  ffv1,       // lossless RGB (Matroska only)
  h264,       // H.264 4:4:4: every pixel its own colour; not every player plays it
  h264_420,   // H.264 4:2:0, which every player plays; each pixel at least 2x2 (see below)
};

struct VideoSettings {
  // The film's frame; not given: 320x200, each pixel one (640x400, each 2x2, for 4:2:0,
  // whose colour is one sample to 2x2 pixels: so a one-pixel dot keeps its own).
  int width = 320;
  int height = 200;
  bool size_given = false;
  // Film frames a second as num/den; 0: every frame shown, at the adapter's own rate.
  std::uint32_t rate_num = 0;
  std::uint32_t rate_den = 1;
  VideoCodec codec = VideoCodec::automatic;
};

// How the 320x200 frame sits in the film's: drawn in blocks of `block_x` by `block_y` film
// pixels from (x, y), black around it, each film pixel `sar_num`:`sar_den` as wide as tall
// so that the picture shows at 4:3. From 1600x1200 on the blocks are 5n by 6n and the pixels
// square; a smaller film gets the largest blocks that fit, marked to show at 4:3.
struct FilmLayout {
  int width = screen_width;
  int height = screen_height;
  int block_x = 1;
  int block_y = 1;
  int x = 0;
  int y = 0;
  int sar_num = pixel_shape.width;
  int sar_den = pixel_shape.height;
};
FilmLayout film_layout(const VideoSettings& settings, VideoCodec codec);

// The codec a film of this format gets; false with a reason when the two do not go together.
bool video_codec_for(VideoFormat format, VideoCodec asked, VideoCodec& codec, std::string& error);

inline constexpr int ffmpeg_stall_limit_ms = 5000;

struct VideoWriter {
  std::string path;
  io::OutputFile file;  // ffmpeg writes this temporary file, held open until it has finished
  pid_t ffmpeg = -1;    // also its process group
  int video_fd = -1;
  int audio_fd = -1;
  int log_fd = -1;       // ffmpeg's standard error
  std::string log_tail;  // the end of what it said
  bool failed = false;   // ffmpeg stopped reading: exited, or took nothing for the limit
  bool stalled = false;  // ... the latter
  std::string error;
  VideoSettings settings;
  // The film's clock.
  bool started = false;
  EmuTime first_frame_end = 0;
  EmuTime last_frame_end = 0;
  std::int64_t frames = 0;  // frames written
  // The index of the next sample the speaker gives: 0 for a film from the run's start; a
  // film started later (the window's F9) sets it before the first.
  std::int64_t samples_in = 0;
  std::int64_t samples_out = 0;     // samples written to the film
  std::int64_t sound_start = 0;     // the speaker's sample that is the film's first
  std::vector<std::int16_t> early;  // sound before the first frame
  std::int64_t early_first = 0;     // the speaker's sample that is early's first
  std::vector<std::uint32_t> last;  // the last frame's pixels, for repeats
};

// Starts ffmpeg; false with "cannot write FILE: reason" (ffmpeg not installed, a codec the
// container cannot hold, among others). `asked_by` names what asked for the film, for the
// user to know what needs ffmpeg: "--video", or the window's key.
bool video_open(VideoWriter& v, const std::string& path, const VideoSettings& settings,
                std::string& error, const char* asked_by = "--video");
// True once the film cannot be completed; the host then ends the run (video_finish says why).
inline bool video_failed(const VideoWriter& v) {
  return v.failed;
}
// A frame shown; the machine thread calls these in emulated-time order.
void video_frame(VideoWriter& v, const Frame& frame);
// The speaker's next samples.
void video_sound(VideoWriter& v, const std::int16_t* samples, std::size_t count);
// Ends the film: sound to the last frame's end, ffmpeg finished, file renamed. False with
// v.error set when anything failed (then nothing is left under the name).
bool video_finish(VideoWriter& v);

// A headless film longer than a second shows how far it is on stderr: frames done of N and
// the speed in multiples of real time, on one line rewritten in place.
struct VideoProgress {
  std::int64_t start_ns = -1;
  EmuTime start_time = 0;
  std::int64_t printed_ns = 0;
  bool shown = false;
  std::uint32_t frame = 0;  // the last one given, and of how many
  std::uint32_t of = 0;
  EmuTime now = 0;
};
void video_progress(VideoProgress& p, std::uint32_t frame, std::uint32_t of, EmuTime now);
// Ends the line, if one was shown, at the last frame given ("frame 700 of 700").
void video_progress_end(VideoProgress& p);

}  // namespace quimbel
