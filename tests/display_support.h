// Helpers for the display tests: programs that drive the demo's display routines on the
// emulated PC, builders for curve and picture files, and what the screen layout says a
// frame must show, worked out from display memory independently of the scan-out.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include "demo/demo.h"
#include "demo/path_scroller.h"
#include "demo/screen.h"
#include "platform/pc.h"
#include "test_support.h"

namespace quimbel::test {

// Every shown frame goes to `on_frame`; the rig's machine gets Esc after frame `last`.
struct FrameTap {
  Machine* m = nullptr;
  std::uint32_t last = 0;
  std::uint32_t shown = 0;
  std::function<void(const Frame&)> on_frame;

  void attach(Machine& machine) {
    m = &machine;
    machine.host.frame = [](void* c, const Frame& f) {
      auto& t = *static_cast<FrameTap*>(c);
      t.shown = f.number;
      if (t.on_frame) t.on_frame(f);
      if (f.number == t.last) keyboard_send(*t.m, t.m->now, esc_make_code);
    };
    machine.host.frame_context = this;
  }
};

// Runs the whole demo in the rig's folder until `frames` frames were shown.
inline int run_demo(Rig& rig, std::uint32_t frames, FrameTap& tap) {
  tap.last = frames;
  tap.attach(rig.m());
  return rig.run();
}

// --- Files ------------------------------------------------------------------------------

struct CurvePoint {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
};

inline void put_word(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t w) {
  bytes[at] = static_cast<std::uint8_t>(w);
  bytes[at + 1] = static_cast<std::uint8_t>(w >> 8);
}

inline std::vector<std::uint8_t> curve_file(const std::vector<CurvePoint>& records) {
  std::vector<std::uint8_t> bytes(records.size() * 4);
  for (std::size_t i = 0; i < records.size(); ++i) {
    put_word(bytes, i * 4, records[i].x);
    put_word(bytes, i * 4 + 2, records[i].y);
  }
  return bytes;
}

inline void set_record(PathScroller& p, int index, CurvePoint point) {
  std::vector<std::uint8_t> bytes(4);
  put_word(bytes, 0, point.x);
  put_word(bytes, 2, point.y);
  for (int i = 0; i < 4; ++i) p.path_points[index * 4 + i] = bytes[i];
}

// A picture file written token by token.
struct PictureTokens {
  std::vector<std::uint8_t> bytes;
  PictureTokens& pair(std::uint8_t a, std::uint8_t b) {
    bytes.push_back(a);
    bytes.push_back(b);
    return *this;
  }
  PictureTokens& run(std::uint8_t a, std::uint8_t n) {
    bytes.insert(bytes.end(), {a, a, n});
    return *this;
  }
  // Runs of `a` that write `count` bytes in all.
  PictureTokens& fill(std::uint8_t a, int count) {
    for (; count > 0; count -= 255) run(a, static_cast<std::uint8_t>(count < 255 ? count : 255));
    return *this;
  }
};

// Codes one plane: equal neighbours as runs, anything else as literal pairs, and stops as
// soon as plane size - 2 bytes are written (so a plane's last one or two bytes are only
// reproduced when its tail is a run).
inline void encode_plane(PictureTokens& out, const std::vector<std::uint8_t>& plane) {
  const std::size_t size = plane.size();
  std::size_t i = 0;
  while (i + 2 < size) {
    if (plane[i] == plane[i + 1]) {
      std::size_t n = 1;
      while (n < 255 && i + n < size && plane[i + n] == plane[i]) ++n;
      out.run(plane[i], static_cast<std::uint8_t>(n));
      i += n;
    } else {
      out.pair(plane[i], plane[i + 1]);
      i += 2;
    }
  }
}

// A scene for the path window: the picture is horizontal bands of the seven cyan shades,
// 15 memory rows each, crossed by two white diagonals; the curve wanders over it. Record 0
// points far away: it is never shown.
inline int scene_colour(int px, int row) {
  const int r = row - 155;
  int value = 1 + (r / 15) % 7;
  if (std::abs(px - 6 * r) < 2 || std::abs(px - (639 - 6 * r)) < 2) value |= 8;
  return value;
}

inline std::vector<std::uint8_t> scene_picture_file() {
  std::vector<std::vector<std::uint8_t>> planes(4, std::vector<std::uint8_t>(8000));
  for (int k = 0; k < 8000; ++k) {
    const int offset = 12440 + k;
    for (int bit = 0; bit < 8; ++bit) {
      const int value = scene_colour(offset % 80 * 8 + bit, offset / 80);
      for (int p = 0; p < 4; ++p) {
        if (value >> p & 1) planes[p][k] = static_cast<std::uint8_t>(planes[p][k] | 0x80 >> bit);
      }
    }
  }
  PictureTokens t;
  for (const auto& plane : planes) encode_plane(t, plane);
  return t.bytes;
}

inline CurvePoint scene_point(int i) {
  auto triangle = [](int v, int half) {
    const int t = v % (2 * half);
    return t <= half ? t : 2 * half - t;
  };
  if (i == 0) return {0xFFFF, 0xFFFF};
  return {static_cast<std::uint16_t>(triangle(i, 237) * 320 / 237),
          static_cast<std::uint16_t>(156 + triangle(i, 355) * 22 / 355)};
}

inline std::vector<std::uint8_t> scene_curve_file() {
  std::vector<CurvePoint> records;
  for (int i = 0; i < 1423; ++i) records.push_back(scene_point(i));
  return curve_file(records);
}

inline void write_scene(const TempDir& dir) {
  write_empty_startup_files(dir);
  dir.write("QUIMBEL.CRV", scene_curve_file());
  dir.write("QUIMBEL.PCM", scene_picture_file());
}

// --- What the screen must show ------------------------------------------------------------

// The demo's colours for pixel values 0-15: black, seven cyan shades (DAC 32, 35, ... 50 of
// 63 in green and blue), and the mode's white for every value with plane 3 set.
inline std::uint32_t demo_colour(unsigned value) {
  static constexpr std::uint32_t cyan[7] = {130, 142, 154, 166, 178, 190, 202};
  if (value == 0) return 0;
  if (value >= 8) return 0xFFFFFF;
  return cyan[value - 1] << 8 | cyan[value - 1];
}

// The pixel value at column `column` of the pixels that begin `pan` pixels into the byte at
// video offset `offset`.
inline unsigned pixel_value(const Vga& vga, std::uint16_t offset, unsigned pan, int column) {
  const unsigned position = static_cast<unsigned>(column) + pan;
  const auto at = static_cast<std::uint16_t>(offset + position / 8);
  const unsigned bit = 7 - position % 8;
  unsigned value = 0;
  for (unsigned p = 0; p < 4; ++p) value |= ((vga.planes[p][at] >> bit) & 1u) << p;
  return value;
}

inline constexpr int window_rows = 78;

// Pixels of the frame that differ from the split layout: rows 0-77 from `start` panned by
// `pan`, rows 78-199 from video offset 0 unpanned, 80 bytes a row. Looks at every
// `row_step`-th row (and always at rows 0, 77, 78 and 199).
inline int layout_mismatches(const Frame& frame, const Vga& vga, std::uint16_t start, unsigned pan,
                             int row_step = 1) {
  int bad = 0;
  for (int row = 0; row < screen_height; ++row) {
    const bool edge =
        row == 0 || row == window_rows - 1 || row == window_rows || row == screen_height - 1;
    if (!edge && row % row_step != 0) continue;
    const bool window = row < window_rows;
    const auto offset = static_cast<std::uint16_t>(window ? start + row_bytes * row
                                                          : row_bytes * (row - window_rows));
    for (int c = 0; c < screen_width; ++c) {
      const unsigned v = pixel_value(vga, offset, window ? pan : 0, c);
      if (frame.pixels[static_cast<std::size_t>(row) * screen_width + c] != demo_colour(v)) ++bad;
    }
  }
  return bad;
}

// Display memory filled with a pattern that differs from byte to byte and plane to plane,
// so that any other start address or panning shows another picture.
inline std::uint8_t pattern_byte(unsigned offset, unsigned plane) {
  std::uint32_t h = (offset * 4 + plane) * 2654435761u;
  h ^= h >> 15;
  h *= 2246822519u;
  h ^= h >> 13;
  return static_cast<std::uint8_t>(h);
}

inline void fill_pattern(Machine& m) {
  for (unsigned p = 0; p < 4; ++p) {
    out8(m, 0x3C4, 0x02);
    out8(m, 0x3C5, static_cast<std::uint8_t>(1u << p));
    for (unsigned o = 0; o < 65536; ++o) {
      vram_write(m, static_cast<std::uint16_t>(o), pattern_byte(o, p));
    }
  }
}

// The demo's screen with patterned memory and the real path scroller walking `path`: frames
// go to `tap` until `frames` were shown.
inline void run_path_program(Rig& rig, std::uint32_t frames, FrameTap& tap) {
  tap.attach(rig.m());
  PathScroller& path = rig.demo->path;
  run_as_program(rig.m(), [&](Machine& m) {
    screen_setup(m);
    split_setup(m);  // blanks the display, so the first path step shows frame 1
    fill_pattern(m);
    while (tap.shown < frames) {
      sti(m);
      path_step(m, path);
    }
  });
}

// The record the walk shows on frame n (from 1): 1421 down to 1, 1 up to 1422, 1422 down
// again, 2844 frames a round.
inline int walk_record(std::uint32_t n) {
  const int j = static_cast<int>((n - 1) % 2844);
  if (j < 1421) return 1421 - j;
  if (j < 2843) return j - 1420;
  return 1422;
}

inline std::uint16_t start_address(CurvePoint p) {
  return static_cast<std::uint16_t>(p.y * 80 + (p.x >> 3));
}

}  // namespace quimbel::test
