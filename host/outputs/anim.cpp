#include "host/outputs/anim.h"

#include <gif_lib.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

namespace quimbel {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// An APNG frame waiting for the file: where it starts in the picture's time, the rectangle it
// replaces and its deflated rows.
struct ApngFrame {
  EmuTime start = 0;
  Rect rect;
  std::vector<std::uint8_t> deflated;
};

struct AnimEncoders {
  std::vector<ApngFrame> apng;
  WebPAnimEncoder* webp = nullptr;
  WebPConfig webp_config{};
  GifFileType* gif = nullptr;
  std::vector<std::uint8_t> gif_bytes;
  // GIF: the frame kept last, written once the next one gives its delay.
  std::size_t gif_delay_at = 0;   // where the last frame written keeps its delay
  EmuTime gif_written_start = 0;  // ... and when it starts
  bool gif_pending = false;
  EmuTime gif_pending_start = 0;
  std::vector<std::uint32_t> gif_pending_canvas;

  ~AnimEncoders() {
    if (webp) WebPAnimEncoderDelete(webp);
    if (gif) EGifCloseFile(gif, nullptr);
  }
};

AnimWriter::AnimWriter() = default;
AnimWriter::~AnimWriter() = default;
AnimWriter::AnimWriter(AnimWriter&&) noexcept = default;
AnimWriter& AnimWriter::operator=(AnimWriter&&) noexcept = default;

namespace {

bool ends_with(const std::string& s, const char* end) {
  const std::size_t n = std::strlen(end);
  if (s.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[s.size() - n + i];
    if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != end[i]) return false;
  }
  return true;
}

// A time from the picture's start in `units_per_second`, to the nearest.
std::int64_t in_units(EmuTime t, std::int64_t units_per_second) {
  return static_cast<std::int64_t>(
      (static_cast<__int128>(t) * units_per_second + time_per_second / 2) / time_per_second);
}

bool fail(AnimWriter& a, const std::string& reason) {
  if (!a.failed) a.error = "cannot write " + io::output_display_name(a.path) + ": " + reason;
  a.failed = true;
  return false;
}

void draw_frame(AnimWriter& a, const Frame& frame) {
  const FilmLayout& f = a.layout;
  for (int y = 0; y < screen_height; ++y) {
    for (int by = 0; by < f.block_y; ++by) {
      std::uint32_t* row = a.canvas.data() + static_cast<std::size_t>(f.y + y * f.block_y + by) *
                                                 static_cast<std::size_t>(f.width);
      for (int x = 0; x < screen_width; ++x) {
        const std::uint32_t p = frame.pixels[static_cast<std::size_t>(y * screen_width + x)];
        std::fill_n(row + f.x + x * f.block_x, f.block_x, p);
      }
    }
  }
}

// What differs between `now` and `before`; an unchanged picture still gives one pixel, as
// every frame of the file must cover something.
Rect changed(const std::vector<std::uint32_t>& now, const std::vector<std::uint32_t>& before,
             int width, int height) {
  int x0 = width;
  int x1 = -1;
  int y0 = height;
  int y1 = -1;
  for (int y = 0; y < height; ++y) {
    const std::uint32_t* n = now.data() + static_cast<std::size_t>(y) * width;
    const std::uint32_t* b = before.data() + static_cast<std::size_t>(y) * width;
    if (std::equal(n, n + width, b)) continue;
    y0 = std::min(y0, y);
    y1 = y;
    int left = 0;
    while (n[left] == b[left]) ++left;
    int right = width - 1;
    while (n[right] == b[right]) --right;
    x0 = std::min(x0, left);
    x1 = std::max(x1, right);
  }
  if (y1 < 0) return {0, 0, 1, 1};
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

void copy_rect(const std::vector<std::uint32_t>& from, std::vector<std::uint32_t>& to, int width,
               const Rect& r) {
  for (int y = r.y; y < r.y + r.height; ++y) {
    const std::size_t at = static_cast<std::size_t>(y) * width + r.x;
    std::copy_n(from.data() + at, r.width, to.data() + at);
  }
}

// ---- APNG ----

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void chunk(std::vector<std::uint8_t>& out, const char* type,
           const std::vector<std::uint8_t>& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t crc_from = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0, out.data() + crc_from, static_cast<uInt>(out.size() - crc_from));
  put32(out, static_cast<std::uint32_t>(crc));
}

bool apng_frame(AnimWriter& a, EmuTime start) {
  const int width = a.layout.width;
  const Rect r = a.frames == 1 ? Rect{0, 0, width, a.layout.height}
                               : changed(a.canvas, a.shown, width, a.layout.height);
  // Each row: filter type 0 (none), then its RGB bytes. Deflate finds the picture's repeats
  // better in the bytes themselves than in their differences.
  std::vector<std::uint8_t> rows;
  rows.reserve(static_cast<std::size_t>(r.height) * (1 + 3 * r.width));
  for (int y = r.y; y < r.y + r.height; ++y) {
    rows.push_back(0);
    const std::uint32_t* p = a.canvas.data() + static_cast<std::size_t>(y) * width + r.x;
    for (int x = 0; x < r.width; ++x) {
      rows.push_back(static_cast<std::uint8_t>(p[x] >> 16));
      rows.push_back(static_cast<std::uint8_t>(p[x] >> 8));
      rows.push_back(static_cast<std::uint8_t>(p[x]));
    }
  }
  ApngFrame frame;
  frame.start = start;
  frame.rect = r;
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  frame.deflated.resize(size);
  if (compress2(frame.deflated.data(), &size, rows.data(), static_cast<uLong>(rows.size()), 9) !=
      Z_OK) {
    return fail(a, "zlib could not compress a frame");
  }
  frame.deflated.resize(size);
  frame.deflated.shrink_to_fit();
  a.encoders->apng.push_back(std::move(frame));
  copy_rect(a.canvas, a.shown, width, r);
  return true;
}

void apng_file(const AnimWriter& a, EmuTime end, std::vector<std::uint8_t>& out) {
  const std::vector<ApngFrame>& frames = a.encoders->apng;
  static constexpr std::array<std::uint8_t, 8> signature = {0x89, 'P',  'N',  'G',
                                                            '\r', '\n', 0x1A, '\n'};
  out.assign(signature.begin(), signature.end());
  std::vector<std::uint8_t> d;
  put32(d, static_cast<std::uint32_t>(a.layout.width));
  put32(d, static_cast<std::uint32_t>(a.layout.height));
  d.insert(d.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, adaptive filters, no interlace
  chunk(out, "IHDR", d);
  d.clear();
  put32(d, static_cast<std::uint32_t>(frames.size()));
  put32(d, 0);  // plays for ever
  chunk(out, "acTL", d);
  std::uint32_t sequence = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const ApngFrame& f = frames[i];
    const EmuTime next = i + 1 < frames.size() ? frames[i + 1].start : end;
    std::int64_t delay = in_units(next, apng_delay_units_per_second) -
                         in_units(f.start, apng_delay_units_per_second);
    std::uint32_t delay_den = apng_delay_units_per_second;
    if (delay > 0xFFFF) {
      // Held longer than the field counts (the display blanked for seconds): milliseconds.
      delay = in_units(next - f.start, 1000);
      delay_den = 1000;
    }
    d.clear();
    put32(d, sequence++);
    put32(d, static_cast<std::uint32_t>(f.rect.width));
    put32(d, static_cast<std::uint32_t>(f.rect.height));
    put32(d, static_cast<std::uint32_t>(f.rect.x));
    put32(d, static_cast<std::uint32_t>(f.rect.y));
    put16(d, static_cast<std::uint32_t>(delay));
    put16(d, delay_den);
    d.push_back(0);  // dispose: leave the frame in place
    d.push_back(0);  // blend: replace what is under it
    chunk(out, "fcTL", d);
    if (i == 0) {
      chunk(out, "IDAT", f.deflated);
    } else {
      d.clear();
      put32(d, sequence++);
      d.insert(d.end(), f.deflated.begin(), f.deflated.end());
      chunk(out, "fdAT", d);
    }
  }
  chunk(out, "IEND", {});
}

// ---- WebP ----

std::string webp_error(WebPAnimEncoder* enc) {
  const char* e = WebPAnimEncoderGetError(enc);
  return e && *e ? e : "libwebp failed";
}

bool webp_frame(AnimWriter& a, EmuTime start) {
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return fail(a, "libwebp is not the version built against");
  picture.use_argb = 1;
  picture.width = a.layout.width;
  picture.height = a.layout.height;
  if (!WebPPictureAlloc(&picture)) return fail(a, "out of memory");
  for (int y = 0; y < picture.height; ++y) {
    const std::uint32_t* from = a.canvas.data() + static_cast<std::size_t>(y) * picture.width;
    std::uint32_t* to = picture.argb + static_cast<std::size_t>(y) * picture.argb_stride;
    for (int x = 0; x < picture.width; ++x) to[x] = 0xFF000000u | from[x];
  }
  const bool ok =
      WebPAnimEncoderAdd(a.encoders->webp, &picture, static_cast<int>(in_units(start, 1000)),
                         &a.encoders->webp_config) != 0;
  WebPPictureFree(&picture);
  if (!ok) return fail(a, webp_error(a.encoders->webp));
  return true;
}

bool webp_file(AnimWriter& a, EmuTime end, std::vector<std::uint8_t>& out) {
  WebPAnimEncoder* enc = a.encoders->webp;
  if (!WebPAnimEncoderAdd(enc, nullptr, static_cast<int>(in_units(end, 1000)), nullptr)) {
    return fail(a, webp_error(enc));
  }
  WebPData data;
  WebPDataInit(&data);
  if (!WebPAnimEncoderAssemble(enc, &data)) return fail(a, webp_error(enc));
  out.assign(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  return true;
}

// ---- GIF ----

int gif_write(GifFileType* gif, const GifByteType* bytes, int count) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out->insert(out->end(), bytes, bytes + count);
  return count;
}

bool gif_fail(AnimWriter& a, int code) {
  return fail(a,
              std::string("giflib: ") + (GifErrorString(code) ? GifErrorString(code) : "failed"));
}

bool gif_open(AnimWriter& a) {
  AnimEncoders& e = *a.encoders;
  int code = 0;
  e.gif = EGifOpen(&e.gif_bytes, gif_write, &code);
  if (!e.gif) return gif_fail(a, code);
  EGifSetGifVersion(e.gif, true);
  if (EGifPutScreenDesc(e.gif, a.layout.width, a.layout.height, 8, 0, nullptr) != GIF_OK) {
    return gif_fail(a, e.gif->Error);
  }
  // The application extension that asks viewers to loop for ever (0 plays).
  static constexpr std::array<GifByteType, 3> loop = {1, 0, 0};
  if (EGifPutExtensionLeader(e.gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
      EGifPutExtensionBlock(e.gif, 11, "NETSCAPE2.0") != GIF_OK ||
      EGifPutExtensionBlock(e.gif, 3, loop.data()) != GIF_OK ||
      EGifPutExtensionTrailer(e.gif) != GIF_OK) {
    return gif_fail(a, e.gif->Error);
  }
  return true;
}

// Writes the pending frame, shown for `delay_cs`.
bool gif_put_pending(AnimWriter& a, int delay_cs, std::uint32_t number) {
  AnimEncoders& e = *a.encoders;
  const int width = a.layout.width;
  const std::vector<std::uint32_t>& canvas = e.gif_pending_canvas;
  const Rect r = number == 1 ? Rect{0, 0, width, a.layout.height}
                             : changed(canvas, a.shown, width, a.layout.height);
  std::map<std::uint32_t, int> index;
  for (int y = r.y; y < r.y + r.height; ++y) {
    const std::uint32_t* p = canvas.data() + static_cast<std::size_t>(y) * width + r.x;
    for (int x = 0; x < r.width; ++x) {
      if (index.emplace(p[x], 0).second && index.size() > 256) {
        return fail(a, "frame " + std::to_string(number) +
                           " has more than the 256 colours a GIF frame can hold");
      }
    }
  }
  int bits = 1;
  while ((1 << bits) < static_cast<int>(index.size())) ++bits;
  std::vector<GifColorType> colours(static_cast<std::size_t>(1) << bits);
  int n = 0;
  for (auto& [rgb, i] : index) {
    i = n;
    colours[static_cast<std::size_t>(n++)] = {static_cast<GifByteType>(rgb >> 16),
                                              static_cast<GifByteType>(rgb >> 8),
                                              static_cast<GifByteType>(rgb)};
  }
  ColorMapObject* map = GifMakeMapObject(1 << bits, colours.data());
  if (!map) return fail(a, "out of memory");
  GraphicsControlBlock control{};
  control.DisposalMode = DISPOSE_DO_NOT;
  control.UserInputFlag = false;
  control.DelayTime = delay_cs;
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  std::array<GifByteType, 4> extension{};
  EGifGCBToExtension(&control, extension.data());
  // Introducer, label and size come before the extension's own bytes; the delay is its 2nd.
  e.gif_delay_at = e.gif_bytes.size() + 4;
  e.gif_written_start = e.gif_pending_start;
  bool ok = EGifPutExtension(e.gif, GRAPHICS_EXT_FUNC_CODE, 4, extension.data()) == GIF_OK &&
            EGifPutImageDesc(e.gif, r.x, r.y, r.width, r.height, false, map) == GIF_OK;
  GifFreeMapObject(map);
  std::vector<GifPixelType> line(static_cast<std::size_t>(r.width));
  for (int y = r.y; ok && y < r.y + r.height; ++y) {
    const std::uint32_t* p = canvas.data() + static_cast<std::size_t>(y) * width + r.x;
    for (int x = 0; x < r.width; ++x) line[static_cast<std::size_t>(x)] = index[p[x]];
    ok = EGifPutLine(e.gif, line.data(), r.width) == GIF_OK;
  }
  if (!ok) return gif_fail(a, e.gif->Error);
  copy_rect(canvas, a.shown, width, r);
  return true;
}

// Every second frame: the first shown, the third, ...
bool gif_frame(AnimWriter& a, EmuTime start) {
  if (a.frames % 2 == 0) return true;
  AnimEncoders& e = *a.encoders;
  if (e.gif_pending) {
    const int delay = static_cast<int>(in_units(start, 100) - in_units(e.gif_pending_start, 100));
    if (!gif_put_pending(a, delay, a.frames - 2)) return false;
  }
  e.gif_pending = true;
  e.gif_pending_start = start;
  e.gif_pending_canvas = a.canvas;
  return true;
}

bool gif_file(AnimWriter& a, EmuTime end, std::vector<std::uint8_t>& out) {
  AnimEncoders& e = *a.encoders;
  if (a.frames % 2 == 1 && a.frames > 1) {
    // The last frame would last one frame's time, a centisecond, which viewers take as a
    // tenth of a second: the frame before it is held to the end instead.
    const int delay = static_cast<int>(in_units(end, 100) - in_units(e.gif_written_start, 100));
    e.gif_bytes[e.gif_delay_at] = static_cast<std::uint8_t>(delay);
    e.gif_bytes[e.gif_delay_at + 1] = static_cast<std::uint8_t>(delay >> 8);
  } else {
    const std::uint32_t last = a.frames % 2 ? a.frames : a.frames - 1;
    const int delay = static_cast<int>(in_units(end, 100) - in_units(e.gif_pending_start, 100));
    if (!gif_put_pending(a, delay, last)) return false;
  }
  int code = 0;
  const int closed = EGifCloseFile(e.gif, &code);
  e.gif = nullptr;
  if (closed != GIF_OK) return gif_fail(a, code);
  out = std::move(e.gif_bytes);
  return true;
}

}  // namespace

bool anim_format_for(const std::string& path, AnimFormat& format) {
  if (ends_with(path, ".apng")) {
    format = AnimFormat::apng;
  } else if (ends_with(path, ".webp")) {
    format = AnimFormat::webp;
  } else if (ends_with(path, ".gif")) {
    format = AnimFormat::gif;
  } else {
    return false;
  }
  return true;
}

bool anim_open(AnimWriter& a, const std::string& path, const VideoSettings& size,
               std::string& error) {
  a = AnimWriter{};
  a.path = path;
  a.encoders = std::make_unique<AnimEncoders>();
  if (!anim_format_for(path, a.format)) {
    fail(a, "the name must end in .apng, .webp or .gif");
    error = a.error;
    return false;
  }
  a.layout = film_layout(size, VideoCodec::ffv1);
  const std::size_t pixels = static_cast<std::size_t>(a.layout.width) * a.layout.height;
  a.canvas.assign(pixels, 0);
  a.shown.assign(pixels, 0);
  if (a.format == AnimFormat::webp) {
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&a.encoders->webp_config)) {
      fail(a, "libwebp is not the version built against");
    } else {
      options.anim_params.loop_count = 0;
      options.allow_mixed = 0;
      a.encoders->webp_config.lossless = 1;
      a.encoders->webp_config.method = 4;
      a.encoders->webp = WebPAnimEncoderNew(a.layout.width, a.layout.height, &options);
      if (!a.encoders->webp) fail(a, "out of memory");
    }
  } else if (a.format == AnimFormat::gif) {
    gif_open(a);
  }
  if (!a.failed && !io::output_open(a.file, path)) fail(a, a.file.error);
  if (a.failed) {
    error = a.file.error.empty() ? a.error : a.file.error;
    anim_abandon(a);
    return false;
  }
  return true;
}

void anim_frame(AnimWriter& a, const Frame& frame) {
  if (a.failed) return;
  if (a.frames == 0) a.first_frame_end = frame.end_time;
  a.last_frame_end = frame.end_time;
  ++a.frames;
  draw_frame(a, frame);
  const EmuTime start = frame.end_time - a.first_frame_end;
  switch (a.format) {
    case AnimFormat::apng:
      apng_frame(a, start);
      break;
    case AnimFormat::webp:
      webp_frame(a, start);
      break;
    case AnimFormat::gif:
      gif_frame(a, start);
      break;
  }
}

bool anim_finish(AnimWriter& a) {
  if (!a.failed && a.frames == 0) fail(a, "the run showed no frame");
  // The last frame is shown for a frame's time, as every one before it.
  const EmuTime end = a.last_frame_end - a.first_frame_end + time_per_frame;
  std::vector<std::uint8_t> bytes;
  if (!a.failed) {
    switch (a.format) {
      case AnimFormat::apng:
        apng_file(a, end, bytes);
        break;
      case AnimFormat::webp:
        webp_file(a, end, bytes);
        break;
      case AnimFormat::gif:
        gif_file(a, end, bytes);
        break;
    }
  }
  if (!a.failed && (!io::output_write(a.file, bytes) || !io::output_commit(a.file))) {
    a.failed = true;
    a.error = a.file.error;
  }
  if (a.failed) {
    anim_abandon(a);
    return false;
  }
  a.encoders.reset();
  return true;
}

void anim_abandon(AnimWriter& a) {
  io::output_abandon(a.file);
  a.encoders.reset();
}

}  // namespace quimbel
