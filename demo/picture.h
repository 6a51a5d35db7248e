// The picture loader: reads the picture file and decodes its run-length coded bit planes
// straight into display memory, one plane after the other through the map mask.
//
// The file is a stream of tokens, planes back to back with nothing between them:
//   a, b     (a != b)   a literal pair: writes a, then b
//   a, a, n             a run: writes a, n times (n = 0 writes nothing)
// A plane ends after the first token that brings the bytes written for it to plane size - 2
// or more; that token is written whole.
#pragma once

#include <array>
#include <cstdint>

#include "demo/data_files.h"
#include "platform/machine.h"

namespace quimbel {

inline constexpr int picture_buffer_size = 45000;
// The demo's call: four planes of 8,000 bytes from video offset 12440 (byte 40 of memory
// row 155), coded in at most 3,000 bytes.
inline constexpr std::uint16_t picture_plane_count = 4;
inline constexpr std::uint16_t picture_plane_size = 8000;
inline constexpr std::uint16_t picture_read_size = 3000;
inline constexpr std::uint16_t picture_video_start = 12440;

struct PictureLoader {
  std::array<std::uint8_t, picture_buffer_size> picture_buffer{};
  std::uint8_t plane_mask = 0;
  std::uint16_t plane_count = 0;
  std::uint16_t plane_size = 0;
  std::uint16_t read_size = 0;
  std::uint16_t picture_handle = 0;
  std::uint16_t video_start = 0;
};

// Leaves the sequencer index at 02h and the map mask at the doubled plane mask (10h after
// four planes), which enables no plane.
void load_picture(Machine& m, PictureLoader& loader, std::uint16_t plane_count,
                  std::uint16_t plane_size, std::uint16_t read_size, const char* file_name,
                  std::uint16_t start_offset);

}  // namespace quimbel
