// Presentation through the X server: the 320x200 frame goes to the server through shared
// memory and the server's RENDER extension scales it into the window. Used where the only
// OpenGL is a software rasterizer (a virtual display, a remote desktop): there the scaling
// would otherwise cost this process far more than the emulation itself.
#pragma once

#include <cstddef>
#include <string>

#include <SDL_video.h>

#include "host/inspect/panel.h"
#include "host/options.h"
#include "host/window/messages.h"
#include "platform/vga.h"

namespace quimbel {

struct X11Target;

// Null with a reason when the window is not on X11 or the server lacks RENDER.
// `shared_bytes`: a block of memory the server can read, for the caller's frames.
X11Target* x11_open(SDL_Window* window, Filter filter, ScaleMode scale_mode,
                    std::size_t shared_bytes, std::string& error);
// That block, or null when the server cannot share memory (a remote display).
void* x11_shared_memory(X11Target& target);
// A frame inside the block goes to the server as it is; any other is copied first.
void x11_upload(X11Target& target, const Frame& frame);
// The inspector's panel; inside the block it goes as it is, else it is copied.
void x11_upload_panel(X11Target& target, const PanelPixels& panel);
// The messages' overlay (premultiplied ARGB), composited over the picture from the next draw
// on; `used` 0x0: none.
void x11_upload_overlay(X11Target& target, const OverlayPixels& pixels, Size used);
// The server reads a frame or panel in the block after its upload returns: before the
// caller changes that memory these wait, if the server has not yet read it (seldom: it is
// usually done within a millisecond).
void x11_wait_frame_read(X11Target& target);
void x11_wait_panel_read(X11Target& target);
// Draws the last uploaded frame letterboxed (or in whole blocks) in a window of the given size, and
// the last uploaded panel beside it when `panel_scale` is above 0 (window_layout), without waiting
// for the server to have done it.
void x11_draw(X11Target& target, int width, int height, int panel_scale);
void x11_close(X11Target* target);

}  // namespace quimbel
