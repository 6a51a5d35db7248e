#include "host/window/presenter.h"

#include <algorithm>
#include <cstring>

#include <SDL.h>

#include "host/window/x11_target.h"

namespace quimbel {
namespace {

constexpr unsigned gl_renderer_string = 0x1F01;  // GL_RENDERER

// Mesa's CPU rasterizers: scaling there costs this process more than the emulation does.
bool renders_in_software(SDL_Renderer* renderer) {
  // A renderer that cannot be queried counts as software, so that opening goes on to the other
  // ways. One that is not OpenGL, or whose GL name cannot be had, counts as hardware.
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0) return true;
  // Comparing six characters takes in SDL's "opengles2" as well as "opengl".
  if (std::strncmp(info.name, "opengl", 6) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned);
  auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (!get_string) return false;
  const char* name = reinterpret_cast<const char*>(get_string(gl_renderer_string));
  if (!name) return false;
  for (const char* soft : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"}) {
    if (std::strstr(name, soft)) return true;
  }
  return false;
}

// Nearest scaling keeps the pixels' edges hard; the sharp-bilinear path relies on it for its
// first, whole-pixel step. On failure the renderer stays in `p` for presenter_close to free.
bool make_texture(Presenter& p, std::string& error) {
  p.texture = SDL_CreateTexture(p.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                frame_width, frame_height);
  if (!p.texture) {
    error = SDL_GetError();
    return false;
  }
  SDL_SetTextureScaleMode(p.texture, SDL_ScaleModeNearest);
  return true;
}

// The layout in the renderer's pixels, which a high-density display makes more than the
// window's: the panel's scale grows with them.
Layout output_layout(Presenter& p, int panel_scale) {
  int width = 0;
  int height = 0;
  SDL_GetRendererOutputSize(p.renderer, &width, &height);
  int window_width = 0;
  int window_height = 0;
  SDL_GetWindowSize(p.window, &window_width, &window_height);
  const int density = std::max(1, height / std::max(window_height, 1));
  return window_layout(width, height, panel_scale * density, p.scale_mode == ScaleMode::integer);
}

void show_panel(Presenter& p, const Rect& r) {
  if (r.w == 0 || !p.panel_texture) return;
  const SDL_Rect target{r.x, r.y, r.w, r.h};
  SDL_RenderCopy(p.renderer, p.panel_texture, nullptr, &target);
}

void show_overlay(Presenter& p, const Rect& picture) {
  if (p.overlay_used.w == 0 || !p.overlay) return;
  const SDL_Rect from{0, 0, p.overlay_used.w, p.overlay_used.h};
  const SDL_Rect to{picture.x, picture.y, p.overlay_used.w * picture.w / frame_width,
                    p.overlay_used.h * picture.h / frame_height};
  SDL_RenderCopy(p.renderer, p.overlay, &from, &to);
}

void show_with_renderer(Presenter& p, int panel_scale) {
  const Layout layout = output_layout(p, panel_scale);
  const Rect r = layout.picture;
  SDL_SetRenderDrawColor(p.renderer, 0, 0, 0, 255);
  SDL_RenderClear(p.renderer);
  const SDL_Rect target{r.x, r.y, r.w, r.h};
  const Size pre = sharp_prescale(r);
  if (p.filter != Filter::nearest && !(pre.w == r.w && pre.h == r.h) &&
      SDL_RenderTargetSupported(p.renderer)) {
    if (!p.prescaled || !(p.prescaled_size == pre)) {
      if (p.prescaled) SDL_DestroyTexture(p.prescaled);
      p.prescaled = SDL_CreateTexture(p.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_TARGET,
                                      pre.w, pre.h);
      if (p.prescaled) SDL_SetTextureScaleMode(p.prescaled, SDL_ScaleModeLinear);
      p.prescaled_size = pre;
    }
    if (p.prescaled) {
      SDL_SetRenderTarget(p.renderer, p.prescaled);
      SDL_RenderCopy(p.renderer, p.texture, nullptr, nullptr);
      SDL_SetRenderTarget(p.renderer, nullptr);
      SDL_RenderCopy(p.renderer, p.prescaled, nullptr, &target);
      show_overlay(p, r);
      show_panel(p, layout.panel);
      SDL_RenderPresent(p.renderer);
      return;
    }
  }
  SDL_RenderCopy(p.renderer, p.texture, nullptr, &target);
  show_overlay(p, r);
  show_panel(p, layout.panel);
  SDL_RenderPresent(p.renderer);
}

}  // namespace

bool presenter_open(Presenter& p, SDL_Window* window, Filter filter, ScaleMode scale_mode,
                    std::size_t shared_bytes, std::string& error) {
  p.window = window;
  p.filter = filter;
  p.scale_mode = scale_mode;
  p.renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
  if (p.renderer && !renders_in_software(p.renderer)) {
    p.kind = PresenterKind::gpu;
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(p.renderer, &info);
    p.vsync = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
    return make_texture(p, error);
  }
  if (p.renderer) SDL_DestroyRenderer(p.renderer);
  p.renderer = nullptr;
  std::string x11_error;
  p.x11 = x11_open(window, filter, scale_mode, shared_bytes, x11_error);
  if (p.x11) {
    p.kind = PresenterKind::x_server;
    return true;
  }
  // SDL's own window surface, without a hidden OpenGL context behind it.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  p.renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  if (!p.renderer) {
    error = SDL_GetError();
    return false;
  }
  p.kind = PresenterKind::software;
  return make_texture(p, error);
}

void* presenter_shared_memory(Presenter& p) {
  return p.x11 ? x11_shared_memory(*p.x11) : nullptr;
}

void presenter_upload(Presenter& p, const Frame& frame) {
  if (p.x11) {
    x11_upload(*p.x11, frame);
  } else {
    SDL_UpdateTexture(p.texture, nullptr, frame.pixels.data(),
                      frame_width * static_cast<int>(sizeof(std::uint32_t)));
  }
}

void presenter_upload_panel(Presenter& p, const PanelPixels& panel) {
  if (p.x11) {
    x11_upload_panel(*p.x11, panel);
    return;
  }
  // If the texture cannot be made, the panel is left out and the next upload tries again; the
  // picture is still drawn.
  if (!p.panel_texture) {
    p.panel_texture = SDL_CreateTexture(p.renderer, SDL_PIXELFORMAT_RGB888,
                                        SDL_TEXTUREACCESS_STREAMING, panel_width, panel_height);
    if (!p.panel_texture) return;
    SDL_SetTextureScaleMode(p.panel_texture, SDL_ScaleModeNearest);
  }
  SDL_UpdateTexture(p.panel_texture, nullptr, panel.data(),
                    panel_width * static_cast<int>(sizeof(std::uint32_t)));
}

void presenter_upload_overlay(Presenter& p, const OverlayPixels& pixels, Size used) {
  if (p.x11) {
    x11_upload_overlay(*p.x11, pixels, used);
    return;
  }
  p.overlay_used = used;
  if (used.w == 0) return;
  if (!p.overlay) {
    p.overlay = SDL_CreateTexture(p.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                  overlay_width, overlay_height);
    if (!p.overlay) return;
    SDL_SetTextureScaleMode(p.overlay, SDL_ScaleModeNearest);
    // The box's black is the same premultiplied or not, and the text is opaque.
    SDL_SetTextureBlendMode(p.overlay, SDL_BLENDMODE_BLEND);
  }
  SDL_UpdateTexture(p.overlay, nullptr, pixels.data(),
                    overlay_width * static_cast<int>(sizeof(std::uint32_t)));
}

void presenter_wait_frame_read(Presenter& p) {
  if (p.x11) x11_wait_frame_read(*p.x11);  // SDL's textures copy at once
}

void presenter_wait_panel_read(Presenter& p) {
  if (p.x11) x11_wait_panel_read(*p.x11);
}

// The X server's way is given the window's size, while the renderer's way measures its own output,
// which may have more pixels.
void presenter_show(Presenter& p, int panel_scale) {
  if (p.x11) {
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(p.window, &width, &height);
    x11_draw(*p.x11, width, height, panel_scale);
  } else {
    show_with_renderer(p, panel_scale);
  }
}

namespace {

// The layout presenter_show draws at, in the units of SDL's mouse coordinates once (x, y) are
// scaled as it returns them.
Layout pointer_layout(Presenter& p, int panel_scale, int& x, int& y) {
  int window_width = 0;
  int window_height = 0;
  SDL_GetWindowSize(p.window, &window_width, &window_height);
  if (p.x11) {
    return window_layout(window_width, window_height, panel_scale,
                         p.scale_mode == ScaleMode::integer);
  }
  // The renderer lays out its own pixels, of which a high-density display has more.
  int width = 0;
  int height = 0;
  SDL_GetRendererOutputSize(p.renderer, &width, &height);
  const int density = std::max(1, height / std::max(window_height, 1));
  x *= density;
  y *= density;
  return output_layout(p, panel_scale);
}

}  // namespace

bool presenter_panel_point(Presenter& p, int panel_scale, int x, int y, int& panel_x,
                           int& panel_y) {
  if (panel_scale <= 0) return false;
  const Layout layout = pointer_layout(p, panel_scale, x, y);
  const Rect& r = layout.panel;
  if (r.w <= 0 || r.h <= 0) return false;
  panel_x = (x - r.x) * panel_width / r.w;
  panel_y = (y - r.y) * panel_height / r.h;
  return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h;
}

bool presenter_frame_point(Presenter& p, int panel_scale, int x, int y, int& frame_x,
                           int& frame_y) {
  const Layout layout = pointer_layout(p, panel_scale, x, y);
  return frame_pixel_at(layout.picture, x, y, frame_x, frame_y);
}

void presenter_close(Presenter& p) {
  x11_close(p.x11);
  p.x11 = nullptr;
  if (p.prescaled) SDL_DestroyTexture(p.prescaled);
  if (p.overlay) SDL_DestroyTexture(p.overlay);
  p.overlay = nullptr;
  if (p.panel_texture) SDL_DestroyTexture(p.panel_texture);
  if (p.texture) SDL_DestroyTexture(p.texture);
  if (p.renderer) SDL_DestroyRenderer(p.renderer);
  p.prescaled = nullptr;
  p.panel_texture = nullptr;
  p.texture = nullptr;
  p.renderer = nullptr;
}

const char* presenter_name(const Presenter& p) {
  switch (p.kind) {
    case PresenterKind::gpu:
      return "graphics card";
    case PresenterKind::x_server:
      return "X server";
    case PresenterKind::software:
      return "software";
  }
  return "";
}

}  // namespace quimbel
