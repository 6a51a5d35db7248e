// Puts frames in the window: through the graphics card with SDL's renderer and vsync, or,
// where the only OpenGL is a software rasterizer, through the X server's scaling, or
// failing both through SDL's software renderer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <SDL_render.h>

#include "host/inspect/panel.h"
#include "host/options.h"
#include "host/window/geometry.h"
#include "host/window/messages.h"
#include "platform/vga.h"

namespace quimbel {

struct X11Target;

enum class PresenterKind : std::uint8_t { gpu, x_server, software };

struct Presenter {
  PresenterKind kind = PresenterKind::software;
  Filter filter = Filter::nearest;
  ScaleMode scale_mode = ScaleMode::fit;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  SDL_Texture* panel_texture = nullptr;  // the inspector's, made when first uploaded
  SDL_Texture* prescaled = nullptr;      // sharp-bilinear's whole-pixel enlargement
  SDL_Texture* overlay = nullptr;        // the messages', made when first uploaded
  Size overlay_used;
  Size prescaled_size;
  X11Target* x11 = nullptr;
  bool vsync = false;
};

// False with SDL's reason when no way of drawing works. `shared_bytes`: see
// presenter_shared_memory.
bool presenter_open(Presenter& p, SDL_Window* window, Filter filter, ScaleMode scale_mode,
                    std::size_t shared_bytes, std::string& error);
// Memory of `shared_bytes` from which frames are uploaded without a copy, or null.
void* presenter_shared_memory(Presenter& p);
void presenter_upload(Presenter& p, const Frame& frame);
// The inspector's panel (host/inspect/panel.h) to draw beside the frame.
void presenter_upload_panel(Presenter& p, const PanelPixels& panel);
// The messages' overlay, laid over the picture's top left corner at the picture's scale from
// the next show on; `used` 0x0: none.
void presenter_upload_overlay(Presenter& p, const OverlayPixels& pixels, Size used);
// A frame or panel uploaded from the shared memory may still be read after its upload:
// before the caller changes or gives back that memory, these wait until it has been.
void presenter_wait_frame_read(Presenter& p);
void presenter_wait_panel_read(Presenter& p);
// Draws the last uploaded frame letterboxed (or in whole blocks), and with `panel_scale` above 0
// the last uploaded panel beside it (window_layout), and shows them (waiting for vsync where there
// is).
void presenter_show(Presenter& p, int panel_scale);
// The panel's own pixel under the window's point (x, y) (SDL's mouse coordinates) as
// presenter_show lays it out at `panel_scale`, counted from the panel's corner even where the
// point is beside it; false when the point is not on the panel.
bool presenter_panel_point(Presenter& p, int panel_scale, int x, int y, int& panel_x, int& panel_y);
// The frame's pixel under the window's point (x, y) as presenter_show lays it out at
// `panel_scale`; false when the point is not on the picture.
bool presenter_frame_point(Presenter& p, int panel_scale, int x, int y, int& frame_x, int& frame_y);
void presenter_close(Presenter& p);
const char* presenter_name(const Presenter& p);

}  // namespace quimbel
