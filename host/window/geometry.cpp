#include "host/window/geometry.h"

#include <algorithm>

namespace quimbel {

int largest_scale(int usable_width, int usable_height) {
  return std::max(1, std::min(usable_width / aspect_width, usable_height / aspect_height));
}

Rect letterbox(int output_width, int output_height) {
  if (output_width <= 0 || output_height <= 0) return {};
  Rect r;
  if (static_cast<long long>(output_width) * aspect_height >
      static_cast<long long>(output_height) * aspect_width) {
    r.h = output_height;  // wider than 4:3: bars left and right
    r.w = static_cast<int>(
        (static_cast<long long>(output_height) * aspect_width + aspect_height / 2) / aspect_height);
  } else {
    r.w = output_width;  // taller: bars above and below
    r.h = static_cast<int>(
        (static_cast<long long>(output_width) * aspect_height + aspect_width / 2) / aspect_width);
  }
  r.w = std::max(1, std::min(r.w, output_width));
  r.h = std::max(1, std::min(r.h, output_height));
  r.x = (output_width - r.w) / 2;
  r.y = (output_height - r.h) / 2;
  return r;
}

Size sharp_prescale(const Rect& target) {
  return {frame_width * std::max(1, target.w / frame_width),
          frame_height * std::max(1, target.h / frame_height)};
}

}  // namespace quimbel
