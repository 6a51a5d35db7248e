// Where the 320x200 picture goes in the window. The picture keeps the shape a monitor gave
// its pixels (`pixel_shape`) and is letterboxed in any window.
#pragma once

#include "host/inspect/panel.h"
#include "platform/vga.h"

namespace quimbel {

inline constexpr int frame_width = screen_width;  // the frame's pixels
inline constexpr int frame_height = screen_height;
inline constexpr int aspect_width = screen_width;  // the shape it is shown at: 4:3
inline constexpr int aspect_height = screen_height * pixel_shape.height / pixel_shape.width;
static_assert(aspect_height * pixel_shape.width == screen_height * pixel_shape.height);

struct Rect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The largest whole multiple of 320x240 that fits in a usable area of the desktop; 1 when
// none does.
int largest_scale(int usable_width, int usable_height);

// The largest 4:3 rectangle centred in an output of the given size.
Rect letterbox(int output_width, int output_height);

// The picture in whole blocks of output pixels, centred: each pixel `w` by `h` (in `Rect`'s
// w and h, times 320x200), the largest area whose shape is within 5 % of the monitor's
// 5:6. Where no such block fits (an output under 1280x1000), the largest square blocks;
// where not even 320x200 fits, the letterbox.
Rect whole_blocks(int output_width, int output_height);

// With the inspector open the window is wider by the panel: the panel (320x240, enlarged by
// a whole factor, at most the one asked for) sits at the right, centred in height, and the
// picture keeps the 4:3 letterbox of the rest. Without it (panel_scale 0), the picture has
// the whole window.
inline constexpr int inspector_width = panel_width;  // the panel's own pixels
inline constexpr int inspector_height = panel_height;
struct Layout {
  Rect picture;
  Rect panel;  // empty without the inspector
  friend bool operator==(const Layout&, const Layout&) = default;
};
Layout window_layout(int output_width, int output_height, int panel_scale,
                     bool in_whole_blocks = false);

// The frame's pixel under the point (x, y) of an output where the picture is drawn at
// `picture`: false outside it.
bool frame_pixel_at(const Rect& picture, int x, int y, int& pixel_x, int& pixel_y);

// The panel's scale beside a picture of `picture_scale` times 320x240, when the window may
// widen by `room` pixels: the picture's own scale when it fits, else the largest that does.
int panel_scale_for(int picture_scale, int room);

// Sharp-bilinear: the picture is first enlarged by whole pixels to this size (the largest
// whole multiple in each direction that does not exceed the target), then smoothed to the
// target, so only the edges between source pixels are blended.
struct Size {
  int w = 0;
  int h = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
Size sharp_prescale(const Rect& target);

}  // namespace quimbel
