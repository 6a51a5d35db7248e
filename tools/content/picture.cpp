#include "tools/content/picture.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "host/outputs/png.h"

namespace quimbel::content {
namespace {

constexpr int horizon = 58;  // first row of the sea

// The 4x4 ordered-dither matrix. Its rows repeat every 4 pixels, so a dithered band is the
// same byte all along a memory row: one run per row and plane.
double dither_threshold(int x, int y) {
  static constexpr int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  return (bayer[y & 3][x & 3] + 0.5) / 16.0;
}

// A shade between two pixel values, 0.0 to 7.0, as one of its two neighbours.
std::uint8_t dithered(double shade, int x, int y) {
  shade = std::clamp(shade, 0.0, 7.0);
  const int base = static_cast<int>(shade);
  const int value = base + (shade - base > dither_threshold(x, y) ? 1 : 0);
  return static_cast<std::uint8_t>(std::min(value, 7));
}

// White over what lies behind: the plane-3 bit alone, so planes 0-2 keep their runs.
void whiten(Picture& p, int x, int y) {
  if (x < 0 || x >= picture_width || y < 0 || y >= picture_height) return;
  p[y * picture_width + x] |= plane3_bit;
}

void put(Picture& p, int x, int y, std::uint8_t value) {
  if (x < 0 || x >= picture_width || y < 0 || y >= picture_height) return;
  p[y * picture_width + x] = value;
}

// A small fixed-seed generator, so the stars fall on the same pixels in every build.
struct Lcg {
  std::uint32_t state = 0x2545F491u;
  std::uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

double sky_shade(int y) {
  constexpr int night_rows = 9;
  if (y < night_rows) return 0.0;
  const double t = static_cast<double>(y - night_rows) / (horizon - night_rows);
  return 0.35 + 6.4 * std::pow(t, 0.85);
}

double sea_shade(int y) {
  const double t = static_cast<double>(y - horizon) / (picture_height - 1 - horizon);
  return 6.6 - 5.4 * std::pow(t, 0.7);
}

void draw_sky(Picture& p) {
  for (int y = 0; y < horizon; ++y)
    for (int x = 0; x < picture_width; ++x) put(p, x, y, dithered(sky_shade(y), x, y));
  Lcg lcg;
  for (int star = 0; star < 26; ++star) {
    const int x = static_cast<int>(lcg.next() % picture_width);
    const int y = static_cast<int>(lcg.next() % 12);
    whiten(p, x, y);
  }
}

// The setting sun: a white disc cut by horizontal gaps that widen towards the horizon.
void draw_sun(Picture& p, int cx, int cy, int radius) {
  for (int y = cy - radius; y <= cy + radius; ++y) {
    const int below = y - (cy - radius / 3);
    if (below >= 0) {
      const int period = 6;
      const int gap = 1 + below / 7;
      if (below % period >= period - gap) continue;
    }
    const double dy = y - cy;
    const double half = std::sqrt(std::max(0.0, radius * radius - dy * dy));
    for (int x = static_cast<int>(std::lround(cx - half)); x <= std::lround(cx + half); ++x)
      whiten(p, x, y);
  }
}

struct Peak {
  int x;
  int height;    // rows above the horizon
  double slope;  // rows lost per pixel
};

int ridge_height(const Peak* peaks, int count, int x) {
  double h = 0;
  for (int i = 0; i < count; ++i)
    h = std::max(h, peaks[i].height - std::abs(x - peaks[i].x) * peaks[i].slope);
  return static_cast<int>(std::lround(h));
}

// Two ranges: the far one is the sky with plane 1 cleared, the near one the far one with
// plane 2 cleared as well. Each ridge so changes a single plane where it crosses a row, and
// the ranges keep the sky's own dither, darker with every step towards the viewer.
void draw_mountains(Picture& p) {
  static constexpr Peak far[] = {{40, 13, 0.16},  {150, 18, 0.2},  {285, 11, 0.14},
                                 {380, 16, 0.18}, {470, 12, 0.15}, {610, 15, 0.17}};
  static constexpr Peak near[] = {{-20, 9, 0.12}, {100, 6, 0.1}, {330, 5, 0.08}};
  for (int x = 0; x < picture_width; ++x) {
    const int h = ridge_height(far, 6, x);
    for (int y = horizon - h; y < horizon; ++y)
      p[y * picture_width + x] &= ~(2u | plane3_bit) & 0xFF;
    const int n = ridge_height(near, 3, x);
    for (int y = horizon - n; y < horizon; ++y)
      p[y * picture_width + x] &= ~(6u | plane3_bit) & 0xFF;
  }
}

// The headland on the right with its lighthouse, in black against the sky and the sea.
void draw_headland(Picture& p) {
  static constexpr Peak land[] = {{600, 17, 0.1}, {700, 20, 0.1}};
  for (int x = 0; x < picture_width; ++x) {
    const int h = ridge_height(land, 2, x);
    if (h <= 0) continue;
    // The cliff meets the sea a few rows below the horizon.
    for (int y = horizon - h; y < horizon + h / 3; ++y) put(p, x, y, 0);
  }
  constexpr int tower_left = 552;
  constexpr int tower_width = 16;
  constexpr int tower_top = 24;
  const int base = horizon - ridge_height(land, 2, tower_left + tower_width / 2);
  for (int y = tower_top; y < base; ++y) {
    const bool band = ((y - tower_top) / 4) % 2 == 1;
    for (int x = tower_left; x < tower_left + tower_width; ++x) {
      if (band)
        put(p, x, y, 0);
      else
        whiten(p, x, y);
    }
  }
  // The lamp room, and the beam it throws up over the sea, widening until it leaves the
  // top of the picture.
  constexpr int lamp_y = tower_top - 3;
  for (int y = tower_top - 5; y < tower_top; ++y)
    for (int x = tower_left + 3; x < tower_left + tower_width - 3; ++x) whiten(p, x, y);
  for (int y = lamp_y; y >= 0; --y) {
    const double rise = lamp_y - y;
    const int from = static_cast<int>(std::lround(tower_left + 3 - rise * 7.5));
    const int to = static_cast<int>(std::lround(tower_left + 3 - rise * 4.2));
    for (int x = from; x <= to; ++x) whiten(p, x, y);
  }
}

// Thin clouds lying across the sky and the sun, a shade darker than the sky behind them.
void draw_clouds(Picture& p) {
  struct Cloud {
    int x, y, length;
  };
  static constexpr Cloud clouds[] = {{120, 26, 150}, {160, 33, 110}, {20, 38, 90},
                                     {250, 29, 60},  {330, 36, 140}, {440, 31, 70}};
  for (const Cloud& c : clouds)
    for (int x = c.x; x < c.x + c.length; ++x)
      put(p, x, c.y, dithered(sky_shade(c.y) - 1.6, x, c.y));
}

// Gulls over the water: small black wings.
void draw_gulls(Picture& p) {
  struct Gull {
    int x, y;
  };
  static constexpr Gull gulls[] = {{270, 20}, {286, 25}, {300, 18}, {430, 42}};
  for (const Gull& g : gulls) {
    for (int d = 1; d <= 3; ++d) {
      put(p, g.x - d, g.y - (d == 3 ? 1 : 0), 0);
      put(p, g.x + d, g.y - (d == 3 ? 1 : 0), 0);
    }
    put(p, g.x, g.y + 1, 0);
  }
}

void draw_sea(Picture& p, int sun_x) {
  for (int y = horizon; y < picture_height; ++y) {
    const int depth = y - horizon;
    // Swell lines, closer together towards the horizon.
    const double swell = std::sqrt(depth * 2.0);
    const bool crest = std::fmod(swell, 1.0) < 0.18 && depth > 1;
    const double shade = sea_shade(y) + (crest ? 0.9 : 0.0);
    for (int x = 0; x < picture_width; ++x) put(p, x, y, dithered(shade, x, y));
  }
  // The sun's reflection: broken streaks that narrow towards the shore.
  for (int y = horizon + 1; y < picture_height; ++y) {
    const int depth = y - horizon;
    if (depth % 3 == 2) continue;
    const double half = 22.0 - depth * 0.35 + 5.0 * std::sin(depth * 1.3);
    const int centre = sun_x + static_cast<int>(std::lround(4.0 * std::sin(depth * 0.7)));
    for (int x = centre - static_cast<int>(half); x <= centre + static_cast<int>(half); ++x)
      whiten(p, x, y);
  }
}

// Sparkles on the swell: short white dashes, longer towards the shore as the waves come
// nearer.
void draw_glints(Picture& p) {
  Lcg lcg{0x5EA5EA5Eu};
  for (int dash = 0; dash < 24; ++dash) {
    const int y = horizon + 3 + static_cast<int>(lcg.next() % (picture_height - horizon - 3));
    const int length = 4 + (y - horizon) * 3 / 4 + static_cast<int>(lcg.next() % 8);
    const int x0 = static_cast<int>(lcg.next() % picture_width);
    for (int x = x0; x < x0 + length; ++x) whiten(p, x, y);
  }
}

// A sailing boat on the far water: a white sail lit by the low sun, a black hull, and their
// reflection broken by the swell.
void draw_boat(Picture& p, int cx) {
  constexpr int waterline = horizon + 3;
  constexpr int sail_top = horizon - 15;
  for (int y = sail_top; y < waterline - 2; ++y) {
    const int width = (y - sail_top) * 11 / (waterline - 2 - sail_top);
    for (int x = cx - width; x <= cx; ++x) whiten(p, x, y);
    put(p, cx + 1, y, 0);  // the mast
    const int jib = (y - sail_top - 3) * 6 / (waterline - 2 - sail_top);
    for (int x = cx + 2; x <= cx + 1 + jib; ++x) whiten(p, x, y);
  }
  for (int y = waterline - 2; y < waterline; ++y)
    for (int x = cx - 14 + (waterline - y); x <= cx + 12 - (waterline - y); ++x) put(p, x, y, 0);
  for (int y = waterline + 1; y < waterline + 9; y += 2) {
    const int width = 8 - (y - waterline);
    for (int x = cx - width; x <= cx; ++x) whiten(p, x, y);
  }
}

}  // namespace

Picture draw_picture() {
  Picture p{};
  constexpr int sun_x = 196;
  draw_sky(p);
  draw_sun(p, sun_x, 40, 24);
  draw_clouds(p);
  draw_mountains(p);
  draw_sea(p, sun_x);
  draw_glints(p);
  draw_boat(p, 392);
  draw_headland(p);
  draw_gulls(p);
  return p;
}

std::vector<std::uint8_t> encode_palette_png(const Picture& picture) {
  // The colours as the demo shows them: DAC values of 0-63 scaled to 0-255.
  std::array<PngColour, 16> palette{};
  for (int i = 0; i < 16; ++i) {
    int level = 0;
    if (i >= 8) level = 255;
    if (i >= 1 && i <= 7) level = ((32 + 3 * (i - 1)) * 255 + 31) / 63;
    palette[i] = {static_cast<std::uint8_t>(i >= 8 ? 255 : 0), static_cast<std::uint8_t>(level),
                  static_cast<std::uint8_t>(level)};
  }
  PngPixels image;
  image.width = picture_width;
  image.height = picture_height;
  image.pixels = std::span(picture.data(), picture.size());
  image.palette = palette;
  image.index_bits = 4;
  image.compression_level = 9;
  std::vector<std::uint8_t> out;
  std::string error;
  if (!encode_png(image, out, error))
    throw std::runtime_error("cannot encode the picture: " + error);
  return out;
}

}  // namespace quimbel::content
