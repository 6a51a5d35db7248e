#include "host/window/x11_target.h"

#include <algorithm>
#include <cstring>

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "host/window/geometry.h"

namespace quimbel {

struct X11Target {
  Display* display = nullptr;
  Window window = 0;
  Visual* visual = nullptr;
  int depth = 0;
  Filter filter = Filter::nearest;
  bool whole_blocks = false;  // --scale-mode integer
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool use_shm = false;
  std::size_t shared_bytes = 0;     // the caller's block at the start of the segment
  char* own_pixels = nullptr;       // the image's own pixels, after that block
  std::uint32_t* pixels = nullptr;  // the image's memory when not shared
  Pixmap frame_pixmap = 0;
  GC gc = nullptr;
  XRenderPictFormat* format = nullptr;
  Picture frame_picture = 0;
  Picture window_picture = 0;
  // Sharp-bilinear: the frame enlarged by whole pixels, then smoothed into the window.
  Pixmap prescaled_pixmap = 0;
  Picture prescaled_picture = 0;
  Size prescaled_size;
  Rect last_rect;
  // The inspector's panel: its image (on the block's memory or its own), pixmap and picture.
  XImage* panel_image = nullptr;
  std::uint32_t* panel_pixels = nullptr;  // the image's own memory when not shared
  Pixmap panel_pixmap = 0;
  Picture panel_picture = 0;
  int panel_scale = 0;  // of the transform set on panel_picture
  // The messages' overlay: a pixmap with alpha, its own graphics context and picture.
  Pixmap overlay_pixmap = 0;
  GC overlay_gc = nullptr;
  Picture overlay_picture = 0;
  XImage* overlay_image = nullptr;
  std::uint32_t* overlay_pixels = nullptr;
  Size overlay_used;
  Rect overlay_scaled_for;  // the picture its transform was set for
  // The request numbers of the last puts from shared memory, frame and panel: that memory
  // has been read once the server has processed its request.
  unsigned long frame_put = 0;
  unsigned long panel_put = 0;
};

namespace {

// An Xlib error handler gets no pointer from its installer, so the result travels through this
// variable. It has meaning only between its reset and the XSync in attach_shared_image.
bool x_error_seen = false;
// Stands in for Xlib's default handler, which would end the process when the server refuses the
// segment.
int note_x_error(Display*, XErrorEvent*) {
  x_error_seen = true;
  return 0;
}

// For a picture 960 wide, sx is 960 / 320 = 3 and the matrix holds 1/3, or 21845 in 16.16 fixed
// point. Window column 959 then reads source column 319.
XTransform scale_transform(double sx, double sy) {
  // RENDER maps window coordinates to source coordinates: the inverse of the enlargement.
  XTransform t{};
  t.matrix[0][0] = XDoubleToFixed(1.0 / sx);
  t.matrix[1][1] = XDoubleToFixed(1.0 / sy);
  // RENDER divides by the third coordinate, so this entry must be 1 and cannot stay at the zero it
  // was initialised to.
  t.matrix[2][2] = XDoubleToFixed(1.0);
  return t;
}

void set_scale(Display* d, Picture picture, double sx, double sy, const char* filter) {
  XTransform t = scale_transform(sx, sy);
  XRenderSetPictureTransform(d, picture, &t);
  XRenderSetPictureFilter(d, picture, filter, nullptr, 0);
}

// A put from shared memory, with its completion event asked for and sent at once: SDL's
// event loop reads the event, which tells Xlib how far the server has got, so knowing that
// the memory has been read takes no round trip (each costs two wakes, on a virtual machine
// more than the frame itself).
unsigned long put_shared(X11Target& t, Drawable to, XImage* image, unsigned width,
                         unsigned height) {
  // Read before the put is issued, because this is the number the put is about to take.
  const unsigned long request = NextRequest(t.display);
  XShmPutImage(t.display, to, t.gc, image, 0, 0, 0, 0, width, height, True);
  XFlush(t.display);
  return request;
}

void wait_for_request(Display* d, unsigned long request) {
  // Before the first put the number is 0, which is below no unsigned value, so the wait returns at
  // once.
  if (LastKnownRequestProcessed(d) < request) XSync(d, False);
}

// Shared memory fails on a remote server; the frame is then sent in the request itself.
// The segment holds the caller's block (where it keeps its frames, so they go to the server
// without a copy), then the image's own pixels.
bool attach_shared_image(X11Target& t, std::size_t shared_bytes) {
  if (!XShmQueryExtension(t.display)) return false;
  // Created without memory, because the segment's size depends on the bytes_per_line that this
  // call works out.
  t.image = XShmCreateImage(t.display, t.visual, static_cast<unsigned>(t.depth), ZPixmap, nullptr,
                            &t.shm, frame_width, frame_height);
  if (!t.image) return false;
  // Rounded up to a multiple of 64 so the image's own pixels start on such an offset: 100 becomes
  // 128, and 0 stays 0.
  t.shared_bytes = (shared_bytes + 63) / 64 * 64;
  const std::size_t image_bytes =
      static_cast<std::size_t>(t.image->bytes_per_line) * static_cast<std::size_t>(t.image->height);
  t.shm.shmid = shmget(IPC_PRIVATE, t.shared_bytes + image_bytes, IPC_CREAT | 0600);
  // A failed shmget is turned into shmat's own failure value, so one test covers both.
  void* address = t.shm.shmid < 0 ? reinterpret_cast<void*>(-1) : shmat(t.shm.shmid, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    // A System V segment outlives its process unless removed, so one that was created but could
    // not be mapped is removed here.
    if (t.shm.shmid >= 0) shmctl(t.shm.shmid, IPC_RMID, nullptr);
    XDestroyImage(t.image);
    t.image = nullptr;
    return false;
  }
  t.shm.shmaddr = static_cast<char*>(address);
  t.own_pixels = t.shm.shmaddr + t.shared_bytes;
  t.image->data = t.own_pixels;
  t.shm.readOnly = True;
  x_error_seen = false;
  XErrorHandler previous = XSetErrorHandler(note_x_error);
  // XShmAttach only queues the request. A refusal comes back later as an X error, so the XSync has
  // to run while note_x_error is still installed.
  const bool attached = XShmAttach(t.display, &t.shm) && (XSync(t.display, False), !x_error_seen);
  XSetErrorHandler(previous);
  shmctl(t.shm.shmid, IPC_RMID, nullptr);  // freed once both sides detach
  if (!attached) {
    shmdt(t.shm.shmaddr);
    // XDestroyImage is documented to free the data along with the image, and this memory has just
    // been unmapped.
    t.image->data = nullptr;
    XDestroyImage(t.image);
    t.image = nullptr;
    t.own_pixels = nullptr;
    // With the fields back at their empty values, x11_open can go on to build an ordinary image in
    // the same target.
    t.shared_bytes = 0;
    return false;
  }
  return true;
}

}  // namespace

X11Target* x11_open(SDL_Window* window, Filter filter, ScaleMode scale_mode,
                    std::size_t shared_bytes, std::string& error) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
    error = "the window is not on an X11 display";
    return nullptr;
  }
  Display* d = info.info.x11.display;
  int event_base = 0;
  int error_base = 0;
  if (!XRenderQueryExtension(d, &event_base, &error_base)) {
    error = "the X server has no RENDER extension";
    return nullptr;
  }
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(d, info.info.x11.window, &attributes)) {
    error = "cannot read the window's attributes";
    return nullptr;
  }
  XRenderPictFormat* format = XRenderFindVisualFormat(d, attributes.visual);
  if (!format || format->type != PictTypeDirect || attributes.depth < 24) {
    error = "the window's visual is not true colour";
    return nullptr;
  }
  auto* t = new X11Target;
  t->display = d;
  t->window = info.info.x11.window;
  t->visual = attributes.visual;
  t->depth = attributes.depth;
  t->filter = filter;
  t->whole_blocks = scale_mode == ScaleMode::integer;
  t->format = format;
  t->use_shm = attach_shared_image(*t, shared_bytes);
  if (!t->use_shm) {
    t->pixels = new std::uint32_t[frame_width * frame_height]{};
    t->image = XCreateImage(d, t->visual, static_cast<unsigned>(t->depth), ZPixmap, 0,
                            reinterpret_cast<char*>(t->pixels), frame_width, frame_height, 32,
                            frame_width * 4);
  }
  t->frame_pixmap =
      XCreatePixmap(d, t->window, frame_width, frame_height, static_cast<unsigned>(t->depth));
  t->gc = XCreateGC(d, t->frame_pixmap, 0, nullptr);
  t->frame_picture = XRenderCreatePicture(d, t->frame_pixmap, format, 0, nullptr);
  t->window_picture = XRenderCreatePicture(d, t->window, format, 0, nullptr);
  return t;
}

void* x11_shared_memory(X11Target& t) {
  return t.use_shm && t.shared_bytes > 0 ? t.shm.shmaddr : nullptr;
}

void x11_upload(X11Target& t, const Frame& frame) {
  const char* pixels = reinterpret_cast<const char*>(frame.pixels.data());
  // The whole frame must lie in the block. With a block of 512000 bytes, a frame of 256000 at
  // offset 256000 ends exactly at the limit and passes. Other depths take the copying path, since
  // they need the alpha byte written and the frame is const.
  if (t.use_shm && t.depth == 24 && pixels >= t.shm.shmaddr &&
      pixels + sizeof frame.pixels <= t.shm.shmaddr + t.shared_bytes) {
    // The frame is in the segment already: the server reads it from there.
    t.image->data = const_cast<char*>(pixels);
    t.frame_put = put_shared(t, t.frame_pixmap, t.image, frame_width, frame_height);
    return;
  }
  if (t.use_shm) {
    wait_for_request(t.display, t.frame_put);  // the image's own pixels are rewritten
    // An earlier upload may have left the image pointing at a frame in the caller's block, which
    // the copy below would overwrite.
    t.image->data = t.own_pixels;
  }
  auto* out = reinterpret_cast<std::uint32_t*>(t.image->data);
  if (t.depth == 24) {
    std::memcpy(out, frame.pixels.data(), sizeof frame.pixels);
  } else {
    // An opaque alpha byte, for a window whose visual has one.
    for (std::size_t i = 0; i < frame.pixels.size(); ++i) out[i] = frame.pixels[i] | 0xFF000000u;
  }
  if (t.use_shm) {
    t.frame_put = put_shared(t, t.frame_pixmap, t.image, frame_width, frame_height);
  } else {
    // XPutImage takes its copy of the pixels during the call, so this path has no request to wait
    // for.
    XPutImage(t.display, t.frame_pixmap, t.gc, t.image, 0, 0, 0, 0, frame_width, frame_height);
  }
}

// The first call makes the pixmap and picture and settles how panels travel. Later calls go by
// panel_pixels, not by in_block, so a target whose first panel lay in the block needs the later
// ones there too.
void x11_upload_panel(X11Target& t, const PanelPixels& panel) {
  const char* pixels = reinterpret_cast<const char*>(panel.data());
  const bool in_block = t.use_shm && t.depth == 24 && pixels >= t.shm.shmaddr &&
                        pixels + sizeof panel <= t.shm.shmaddr + t.shared_bytes;
  if (!t.panel_image) {
    t.panel_pixmap = XCreatePixmap(t.display, t.window, panel_width, panel_height,
                                   static_cast<unsigned>(t.depth));
    t.panel_picture = XRenderCreatePicture(t.display, t.panel_pixmap, t.format, 0, nullptr);
    if (in_block) {
      // Shares the frame's segment: the put finds its offset from the image's data pointer
      // relative to shmaddr, so moving that pointer selects what is sent.
      t.panel_image = XShmCreateImage(t.display, t.visual, static_cast<unsigned>(t.depth), ZPixmap,
                                      nullptr, &t.shm, panel_width, panel_height);
    } else {
      t.panel_pixels = new std::uint32_t[panel.size()]{};
      t.panel_image = XCreateImage(t.display, t.visual, static_cast<unsigned>(t.depth), ZPixmap, 0,
                                   reinterpret_cast<char*>(t.panel_pixels), panel_width,
                                   panel_height, 32, panel_width * 4);
    }
    if (!t.panel_image) return;
  }
  if (t.panel_pixels) {
    for (std::size_t i = 0; i < panel.size(); ++i) t.panel_pixels[i] = panel[i] | 0xFF000000u;
    XPutImage(t.display, t.panel_pixmap, t.gc, t.panel_image, 0, 0, 0, 0, panel_width,
              panel_height);
  } else {
    t.panel_image->data = const_cast<char*>(pixels);
    t.panel_put = put_shared(t, t.panel_pixmap, t.panel_image, panel_width, panel_height);
  }
}

void x11_upload_overlay(X11Target& t, const OverlayPixels& pixels, Size used) {
  t.overlay_used = used;
  if (used.w == 0) return;
  if (!t.overlay_pixmap) {
    XRenderPictFormat* argb = XRenderFindStandardFormat(t.display, PictStandardARGB32);
    if (!argb) return;
    t.overlay_pixmap = XCreatePixmap(t.display, t.window, overlay_width, overlay_height, 32);
    t.overlay_gc = XCreateGC(t.display, t.overlay_pixmap, 0, nullptr);
    t.overlay_picture = XRenderCreatePicture(t.display, t.overlay_pixmap, argb, 0, nullptr);
    t.overlay_pixels = new std::uint32_t[pixels.size()]{};
    t.overlay_image =
        XCreateImage(t.display, t.visual, 32, ZPixmap, 0, reinterpret_cast<char*>(t.overlay_pixels),
                     overlay_width, overlay_height, 32, overlay_width * 4);
    t.overlay_scaled_for = {};
  }
  std::memcpy(t.overlay_pixels, pixels.data(), sizeof pixels);
  XPutImage(t.display, t.overlay_pixmap, t.overlay_gc, t.overlay_image, 0, 0, 0, 0,
            static_cast<unsigned>(used.w), static_cast<unsigned>(used.h));
}

// The server handles requests in order, so waiting for the latest put covers the earlier ones as
// well.
void x11_wait_frame_read(X11Target& t) {
  wait_for_request(t.display, t.frame_put);
}

void x11_wait_panel_read(X11Target& t) {
  wait_for_request(t.display, t.panel_put);
}

namespace {

// Black over what `area` holds outside `inner`.
void fill_around(X11Target& t, const Rect& area, const Rect& inner) {
  const XRenderColor black{0, 0, 0, 0xFFFF};
  // Negative sizes are clamped because the cast to unsigned short would turn -1 into 65535.
  auto rect = [](int x, int y, int w, int h) {
    return XRectangle{static_cast<short>(x), static_cast<short>(y),
                      static_cast<unsigned short>(std::max(w, 0)),
                      static_cast<unsigned short>(std::max(h, 0))};
  };
  // Top and bottom bars span the area and the side bars only the inner height, so they do not
  // overlap. For an area of 1000x700 with a 960x600 inner at (20, 50), they are 1000x50 at y 0 and
  // y 650, and 20x600 at x 0 and x 980.
  XRectangle bars[4] = {
      rect(area.x, area.y, area.w, inner.y - area.y),
      rect(area.x, inner.y + inner.h, area.w, area.y + area.h - inner.y - inner.h),
      rect(area.x, inner.y, inner.x - area.x, inner.h),
      rect(inner.x + inner.w, inner.y, area.x + area.w - inner.x - inner.w, inner.h),
  };
  XRenderFillRectangles(t.display, PictOpSrc, t.window_picture, &black, bars, 4);
}

void prepare_scaling(X11Target& t, const Rect& r) {
  const double sx = static_cast<double>(r.w) / frame_width;
  const double sy = static_cast<double>(r.h) / frame_height;
  const Size pre = sharp_prescale(r);
  const bool sharp = t.filter != Filter::nearest && !(pre.w == r.w && pre.h == r.h);
  if (!sharp) {
    set_scale(t.display, t.frame_picture, sx, sy, FilterNearest);
    return;
  }
  if (!(pre == t.prescaled_size)) {
    if (t.prescaled_picture) XRenderFreePicture(t.display, t.prescaled_picture);
    if (t.prescaled_pixmap) XFreePixmap(t.display, t.prescaled_pixmap);
    t.prescaled_pixmap =
        XCreatePixmap(t.display, t.window, static_cast<unsigned>(pre.w),
                      static_cast<unsigned>(pre.h), static_cast<unsigned>(t.depth));
    t.prescaled_picture = XRenderCreatePicture(t.display, t.prescaled_pixmap, t.format, 0, nullptr);
    t.prescaled_size = pre;
  }
  set_scale(t.display, t.frame_picture, static_cast<double>(pre.w) / frame_width,
            static_cast<double>(pre.h) / frame_height, FilterNearest);
  set_scale(t.display, t.prescaled_picture, static_cast<double>(r.w) / pre.w,
            static_cast<double>(r.h) / pre.h, FilterBilinear);
}

void draw_overlay(X11Target& t, const Rect& r) {
  if (t.overlay_used.w == 0 || !t.overlay_picture) return;
  if (!(r == t.overlay_scaled_for)) {
    set_scale(t.display, t.overlay_picture, static_cast<double>(r.w) / frame_width,
              static_cast<double>(r.h) / frame_height, FilterNearest);
    t.overlay_scaled_for = r;
  }
  XRenderComposite(t.display, PictOpOver, t.overlay_picture, None, t.window_picture, 0, 0, 0, 0,
                   r.x, r.y, static_cast<unsigned>(t.overlay_used.w * r.w / frame_width),
                   static_cast<unsigned>(t.overlay_used.h * r.h / frame_height));
}

}  // namespace

void x11_draw(X11Target& t, int width, int height, int panel_scale) {
  const Layout layout =
      window_layout(width, height, t.panel_image ? panel_scale : 0, t.whole_blocks);
  const Rect r = layout.picture;
  if (!(r == t.last_rect)) {
    prepare_scaling(t, r);
    t.last_rect = r;
  }
  const Rect& panel = layout.panel;
  fill_around(t, {0, 0, panel.w > 0 ? panel.x : width, height}, r);
  if (panel.w > 0) {
    fill_around(t, {panel.x, 0, width - panel.x, height}, panel);
    const int scale = panel.w / panel_width;
    if (scale != t.panel_scale) {
      set_scale(t.display, t.panel_picture, scale, scale, FilterNearest);
      t.panel_scale = scale;
    }
    XRenderComposite(t.display, PictOpSrc, t.panel_picture, None, t.window_picture, 0, 0, 0, 0,
                     panel.x, panel.y, static_cast<unsigned>(panel.w),
                     static_cast<unsigned>(panel.h));
  }
  if (t.prescaled_picture && t.filter != Filter::nearest &&
      !(t.prescaled_size.w == r.w && t.prescaled_size.h == r.h)) {
    XRenderComposite(t.display, PictOpSrc, t.frame_picture, None, t.prescaled_picture, 0, 0, 0, 0,
                     0, 0, static_cast<unsigned>(t.prescaled_size.w),
                     static_cast<unsigned>(t.prescaled_size.h));
    XRenderComposite(t.display, PictOpSrc, t.prescaled_picture, None, t.window_picture, 0, 0, 0, 0,
                     r.x, r.y, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h));
  } else {
    XRenderComposite(t.display, PictOpSrc, t.frame_picture, None, t.window_picture, 0, 0, 0, 0, r.x,
                     r.y, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h));
  }
  draw_overlay(t, r);
  XFlush(t.display);
}

void x11_close(X11Target* t) {
  if (!t) return;
  Display* d = t->display;
  if (t->prescaled_picture) XRenderFreePicture(d, t->prescaled_picture);
  if (t->prescaled_pixmap) XFreePixmap(d, t->prescaled_pixmap);
  if (t->overlay_picture) XRenderFreePicture(d, t->overlay_picture);
  if (t->overlay_gc) XFreeGC(d, t->overlay_gc);
  if (t->overlay_pixmap) XFreePixmap(d, t->overlay_pixmap);
  if (t->overlay_image) {
    t->overlay_image->data = nullptr;
    XDestroyImage(t->overlay_image);
  }
  delete[] t->overlay_pixels;
  if (t->panel_picture) XRenderFreePicture(d, t->panel_picture);
  if (t->panel_pixmap) XFreePixmap(d, t->panel_pixmap);
  if (t->panel_image) {
    t->panel_image->data = nullptr;
    XDestroyImage(t->panel_image);
  }
  delete[] t->panel_pixels;
  XRenderFreePicture(d, t->window_picture);
  XRenderFreePicture(d, t->frame_picture);
  XFreeGC(d, t->gc);
  XFreePixmap(d, t->frame_pixmap);
  if (t->use_shm) {
    XShmDetach(d, &t->shm);
    XSync(d, False);
    shmdt(t->shm.shmaddr);
    t->image->data = nullptr;
  } else {
    t->image->data = nullptr;
    delete[] t->pixels;
  }
  XDestroyImage(t->image);
  delete t;
}

}  // namespace quimbel
