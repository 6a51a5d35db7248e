// Short messages over the picture, where the user looks (in full screen too): the lasting
// states the window is in (paused, muted, recording), and the last thing a key did (the
// volume, a shot's file name, a capture that failed and why) for two seconds. They are drawn
// in the panel's bitmap font (host/inspect/draw.h) into an overlay of their own, in the
// frame's pixels, which the presenter lays over the picture's top left corner at the
// picture's scale: never into a frame, so shots, films and recordings never have them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/window/geometry.h"
#include "platform/vga.h"

namespace quimbel {

inline constexpr int overlay_width = frame_width;
inline constexpr int overlay_height = 64;                  // four lines
inline constexpr std::int64_t message_ns = 2'000'000'000;  // how long a notice stays
using OverlayPixels = std::array<std::uint32_t, overlay_width * overlay_height>;  // ARGB

struct Messages {
  bool shown = true;  // `messages = no`: none
  std::string notice;
  std::int64_t notice_until_ns = 0;
  std::vector<std::string> lines;  // as last drawn
  OverlayPixels pixels{};
  Size used;  // the part of `pixels` drawn on; 0x0: nothing to show
};

// The notice shown from `now_ns` on for `message_ns`, in place of the one before.
void messages_notice(Messages& m, std::string text, std::int64_t now_ns);

// The lasting states' lines and the notice while it lasts, wrapped to the overlay's width:
// redrawn into `pixels` (each line white in a dark box), true when they changed.
bool messages_update(Messages& m, const std::vector<std::string>& lasting, std::int64_t now_ns);

}  // namespace quimbel
