// --anim FILE: the frames shown as a looping animated picture, for a chat or a forum post.
// The kind follows the name's ending:
//
// - .apng: every frame, lossless RGB, each with its own delay as a fraction of a second (in
//   units of 1/35,043 s, so that 500 of them are one frame at 70.086 Hz), the rounding
//   carried from frame to frame so that the delays add up to the frames' time.
// - .webp: every frame, lossless, each at its start time in whole milliseconds, rounded from
//   the frames' own time, so the delays add up to it to the millisecond.
// - .gif: every second frame (the format's delays are centiseconds, and many viewers slow
//   down anything shorter than two), each with the colours of its own frame exactly (a frame
//   of more than 256 colours cannot be written), its delay the rounded time to the next,
//   adding up to the frames' time to the centisecond. An odd frame at the end is left out and
//   the one before it held to the end, as a delay of one centisecond plays as ten.
//
// Each picture starts with the first frame shown and loops for ever. The size is that of the
// film's --video-size (film_layout): the frame drawn in whole blocks of pixels, nearest
// neighbour, black around it; none of these formats records a pixel's shape, so only blocks
// of 5x6 (from 1600x1200 on) show the picture at 4:3. Frames after the first carry only the
// rectangle that changed. The encoded frames are kept in memory and the file written when the
// run ends, through io/.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/outputs/video.h"
#include "platform/emu_time.h"
#include "platform/vga.h"

namespace quimbel {

enum class AnimFormat : std::uint8_t { apng, webp, gif };

// The format the file name asks for; false for another ending.
bool anim_format_for(const std::string& path, AnimFormat& format);

// APNG's delays: this many units a second, 500 of them a frame at 70.086 Hz.
inline constexpr std::uint16_t apng_delay_units_per_second = 35043;

struct AnimEncoders;  // the formats' own encoder state

struct AnimWriter {
  AnimWriter();
  ~AnimWriter();
  AnimWriter(AnimWriter&&) noexcept;
  AnimWriter& operator=(AnimWriter&&) noexcept;

  std::string path;
  AnimFormat format = AnimFormat::apng;
  io::OutputFile file;
  FilmLayout layout;
  bool failed = false;
  std::string error;
  std::uint32_t frames = 0;  // frames shown since the first
  EmuTime first_frame_end = 0;
  EmuTime last_frame_end = 0;
  std::vector<std::uint32_t> canvas;  // the picture as it stands, 0x00RRGGBB, row by row
  std::vector<std::uint32_t> shown;   // ... as the file's last frame left it
  std::unique_ptr<AnimEncoders> encoders;
};

// Opens the file (so that a name that cannot be written fails before the run); false with
// "cannot write FILE: reason".
bool anim_open(AnimWriter& a, const std::string& path, const VideoSettings& size,
               std::string& error);
// A frame shown, in emulated-time order.
void anim_frame(AnimWriter& a, const Frame& frame);
// Encodes the last frame, writes the file and puts it in place; false with a.error set (then
// nothing is left under the name). A run that showed no frame writes no picture.
bool anim_finish(AnimWriter& a);
void anim_abandon(AnimWriter& a);

}  // namespace quimbel
