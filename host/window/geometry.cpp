#include "host/window/geometry.h"

#include <algorithm>
#include <cstdlib>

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
    // Adding half the divisor rounds to nearest, and long long keeps the products from
    // overflowing. A 1366x768 output gives h 768, w 1024 and x 171.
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

Rect whole_blocks(int output_width, int output_height) {
  int block_w = 0;
  int block_h = 0;
  for (int h = 1; h * frame_height <= output_height; ++h) {
    for (int w = 1; w * frame_width <= output_width; ++w) {
      // w/h within 5 % of 5/6: |6w - 5h| <= 5 % of 5h.
      const bool shaped = 100 * std::abs(pixel_shape.height * w - pixel_shape.width * h) <=
                          5 * pixel_shape.width * h;
      if (shaped && w * h > block_w * block_h) {
        block_w = w;
        block_h = h;
      }
    }
  }
  if (block_w == 0) {
    block_w = block_h = std::min(output_width / frame_width, output_height / frame_height);
    if (block_w == 0) return letterbox(output_width, output_height);
  }
  Rect r;
  r.w = frame_width * block_w;
  r.h = frame_height * block_h;
  r.x = (output_width - r.w) / 2;
  r.y = (output_height - r.h) / 2;
  return r;
}

Layout window_layout(int output_width, int output_height, int panel_scale, bool in_whole_blocks) {
  const auto picture = [in_whole_blocks](int w, int h) {
    return in_whole_blocks ? whole_blocks(w, h) : letterbox(w, h);
  };
  if (panel_scale <= 0) return {picture(output_width, output_height), {}};
  // The panel never takes more than half the width, nor more than the height.
  const int scale = std::max(1, std::min({panel_scale, output_height / inspector_height,
                                          output_width / 2 / inspector_width}));
  Layout l;
  l.panel = {output_width - inspector_width * scale,
             std::max(0, (output_height - inspector_height * scale) / 2), inspector_width * scale,
             inspector_height * scale};
  l.picture = picture(l.panel.x, output_height);
  return l;
}

int panel_scale_for(int picture_scale, int room) {
  return std::max(1, std::min(picture_scale, room / inspector_width));
}

// The two factors are independent: 1600x1200 gives 5 across and 6 down.
Size sharp_prescale(const Rect& target) {
  return {frame_width * std::max(1, target.w / frame_width),
          frame_height * std::max(1, target.h / frame_height)};
}

bool frame_pixel_at(const Rect& picture, int x, int y, int& pixel_x, int& pixel_y) {
  if (picture.w <= 0 || picture.h <= 0 || x < picture.x || y < picture.y ||
      x >= picture.x + picture.w || y >= picture.y + picture.h) {
    return false;
  }
  pixel_x = static_cast<int>(static_cast<long long>(x - picture.x) * frame_width / picture.w);
  pixel_y = static_cast<int>(static_cast<long long>(y - picture.y) * frame_height / picture.h);
  return true;
}

}  // namespace quimbel
