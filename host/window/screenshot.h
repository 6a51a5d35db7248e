// F12: the frame on screen as two PNG files in a folder, under the next capture number —
// the exact 320x200 frame, whose pHYs chunk says each pixel is 1.2 times taller than wide,
// and a 1600x1200 copy with each pixel drawn 5 by 6, square pixels, for viewers that
// ignore pHYs.
#pragma once

#include <string>
#include <vector>

#include "platform/vga.h"

namespace quimbel {

inline constexpr int aspect_copy_width = screen_width * pixel_shape.width;     // 1600
inline constexpr int aspect_copy_height = screen_height * pixel_shape.height;  // 1200

struct ScreenshotNames {
  std::string exact;   // "quimbel-0001.png"
  std::string aspect;  // "quimbel-0001-1600x1200.png"
};

// Writes both files into `directory` (through temporary names); false with a one-line
// reason naming the file.
// `busy`: the stems of recordings going (host/outputs/capture_folder.h).
bool save_screenshot(const Frame& frame, const std::string& directory,
                     const std::vector<std::string>& busy, ScreenshotNames& names,
                     std::string& error);

}  // namespace quimbel
