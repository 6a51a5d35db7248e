/*
 * Converts a window's path between CSV text, the bytes of a curve file and corner positions in a
 * picture, and can also generate a path or draw one. Encoding goes straight from text to words,
 * while decoding goes through records_of_file, which fills in what a short file lacks. record_at
 * and window_corner are the two directions of one address calculation: make_curve uses the first
 * to place corners, draw_path the second to find them again.
 */
#include "tools/assets/curve_asset.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <numbers>

namespace quimbel::assets {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Takes decimal digits only, with blanks around them: "-1", "12a" and an empty field fail, and so
// does 70000, which parses but exceeds 16 bits. On failure value is left as it was.
bool parse_word(std::string_view s, std::uint16_t& value) {
  s = trim(s);
  unsigned long v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v > 0xFFFF) return false;
  value = static_cast<std::uint16_t>(v);
  return true;
}

}  // namespace

std::vector<std::uint8_t> encode_curve(std::string_view csv, const std::string& source,
                                       Warnings& warnings) {
  std::vector<std::uint8_t> file;
  file.reserve(curve_file_size);
  int records = 0;
  int line = 0;
  while (!csv.empty()) {
    // Blank lines are counted before they are skipped, so messages match the line numbers of the
    // text.
    ++line;
    const std::size_t end = csv.find('\n');
    const std::string_view text = trim(csv.substr(0, end));
    csv = end == std::string_view::npos ? std::string_view() : csv.substr(end + 1);
    if (text.empty()) continue;
    // Only the first comma splits: in "1,2,3" the second field is "2,3", which parse_word refuses.
    const std::size_t comma = text.find(',');
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    if (comma == std::string_view::npos || !parse_word(text.substr(0, comma), x) ||
        !parse_word(text.substr(comma + 1), y))
      throw InputError(source + ":" + std::to_string(line) +
                       ": expected x,y with two whole numbers from 0 to 65535");
    if (++records > path_record_count)
      throw InputError(source + ":" + std::to_string(line) + ": more than " +
                       grouped(path_record_count) + " records; the curve file holds " +
                       grouped(path_record_count));
    put_word(file, x);
    put_word(file, y);
  }
  // A short curve is only warned about, and the result is not padded: it holds just the records
  // given.
  if (records < path_record_count)
    warnings.push_back(source + ": " + grouped(records) + " records of " +
                       grouped(path_record_count) + "; the missing ones show the window at (0, 0)");
  return file;
}

std::string decode_curve(std::span<const std::uint8_t> file, const std::string& source,
                         Warnings& warnings) {
  if (file.size() < static_cast<std::size_t>(curve_file_size))
    warnings.push_back(source + ": " + grouped(static_cast<long long>(file.size())) + " bytes of " +
                       grouped(curve_file_size) + "; the records it does not reach are (0, 0)");
  else if (file.size() > static_cast<std::size_t>(curve_file_size))
    warnings.push_back(source + ": bytes after the first " + grouped(curve_file_size) +
                       " are never read");
  // The text has path_record_count lines whatever the file's size, with "0,0" for records wholly
  // beyond its end.
  std::string csv;
  for (const CurveRecord& r : records_of_file(file))
    csv += std::to_string(r.x) + "," + std::to_string(r.y) + "\n";
  return csv;
}

// The picture's first pixel lies 155 full rows and 320 pixels into memory; record_at and
// window_corner both measure from it.
static_assert(picture_first_pixel == 155L * row_pixels + 320);

// Adds the corner to the picture's start as one pixel address and only then splits it into row and
// column, so an x that passes the row's end carries into the next row. The casts need a result
// that is not negative and a row that fits 16 bits.
CurveRecord record_at(int cx, int cy) {
  const long linear = picture_first_pixel + static_cast<long>(row_pixels) * cy + cx;
  return {static_cast<std::uint16_t>(linear % row_pixels),
          static_cast<std::uint16_t>(linear / row_pixels)};
}

WindowCorner window_corner(CurveRecord record) {
  // What the display does with the record: a 16-bit start address in bytes, then panning.
  const long start = (static_cast<long>(record.y) * row_bytes + record.x / 8) % 0x10000;
  // The byte address drops the low three bits of x and panning puts them back: record (13, 0)
  // gives start 1 and 1 * 8 + 5 = 13. A start that reaches 0x10000 wraps to the beginning of
  // memory.
  const long linear = start * 8 + (record.x & 7);
  WindowCorner c;
  const long from_picture = linear - picture_first_pixel;
  // Such an address has no row or column in the picture, so the corner is left at its defaults.
  if (from_picture < 0) {
    c.place = WindowPlace::above;
    return c;
  }
  // Rows are counted from the picture's left edge, not from the start of a memory row. One pixel
  // left of the picture's second row is therefore cy 0, cx row_pixels - 1.
  c.cx = from_picture % row_pixels;
  c.cy = from_picture / row_pixels;
  // Being too low is tested first, so a corner both too low and too far right counts as below. A
  // corner exactly at its travel is still inside.
  if (c.cy > corner_y_travel)
    c.place = WindowPlace::below;
  else if (c.cx > corner_x_travel)
    c.place = WindowPlace::across;
  return c;
}

const char* describe(WindowPlace place) {
  switch (place) {
    case WindowPlace::inside:
      return "the window stays inside the picture";
    case WindowPlace::above:
      return "the window shows memory above the picture";
    case WindowPlace::below:
      return "the window shows memory below the picture";
    case WindowPlace::across:
      return "the window runs past the picture's right edge into its next row";
  }
  return "";
}

std::vector<CurveRecord> make_curve(CurveShape shape, bool ease) {
  constexpr double pi = std::numbers::pi;
  std::vector<CurveRecord> records(path_record_count);
  for (int i = 1; i < path_record_count; ++i) {
    // Record 1 gets t = 0 and the last record t = 1, hence the divisor of two less than the count.
    double t = static_cast<double>(i - 1) / (path_record_count - 2);
    // Slows the walk at both ends while keeping 0, 0.5 and 1 in place: t = 0.25 becomes about
    // 0.146.
    if (ease) t = 0.5 * (1.0 - std::cos(pi * t));
    // The corner, from 0 to 1 across and down its travel.
    double u = 0.5, v = 0.5;
    // Each shape keeps u and v between 0 and 1, so the rounded corner stays within its travel. The
    // ellipse starts at the middle of the right side; figure8 starts at the centre and swings down
    // and up twice for each swing across; wave makes three full swings on its way.
    switch (shape) {
      case CurveShape::sweep:
        u = t;
        break;
      case CurveShape::ellipse:
        u = 0.5 + 0.5 * std::cos(2 * pi * t);
        v = 0.5 + 0.5 * std::sin(2 * pi * t);
        break;
      case CurveShape::figure8:
        u = 0.5 + 0.5 * std::sin(2 * pi * t);
        v = 0.5 + 0.5 * std::sin(4 * pi * t);
        break;
      case CurveShape::wave:
        u = t;
        v = 0.5 + 0.5 * std::sin(6 * pi * t);
        break;
    }
    records[i] = record_at(static_cast<int>(std::lround(u * corner_x_travel)),
                           static_cast<int>(std::lround(v * corner_y_travel)));
  }
  // The loop starts at 1, and a record left at (0, 0) would show memory above the picture.
  records[0] = records[1];
  return records;
}

// Writes x before y, as encode_curve does, and does not check the number of records.
std::vector<std::uint8_t> curve_file_of(const std::vector<CurveRecord>& records) {
  std::vector<std::uint8_t> file;
  file.reserve(records.size() * path_record_size);
  for (const CurveRecord& r : records) {
    put_word(file, r.x);
    put_word(file, r.y);
  }
  return file;
}

std::vector<CurveRecord> records_of_file(std::span<const std::uint8_t> file) {
  // Read as the demo reads it: one read of the file's size into the zeroed records.
  auto path = std::make_unique<PathScroller>();
  // Bytes beyond the records are ignored; a file that stops inside a record leaves the rest of
  // that record zero.
  std::copy_n(file.begin(), std::min(file.size(), path->path_points.size()),
              path->path_points.begin());
  std::vector<CurveRecord> records(path_record_count);
  for (int r = 0; r < path_record_count; ++r) records[r] = {path_x(*path, r), path_y(*path, r)};
  return records;
}

// rgb must hold three bytes for each pixel of the picture and records at least path_record_count
// entries; neither is checked. The buffer is taken by value, drawn on and handed back.
std::vector<std::uint8_t> draw_path(std::vector<std::uint8_t> rgb,
                                    const std::vector<CurveRecord>& records) {
  using Colour = std::array<std::uint8_t, 3>;
  const auto plot = [&](long x, long y, Colour c) {
    // Outlines of windows that run below or across can leave the picture; without this test they
    // would write into another row or past the buffer.
    if (x < 0 || y < 0 || x >= picture_width || y >= picture_height) return;
    std::copy(c.begin(), c.end(), rgb.begin() + (y * picture_width + x) * 3);
  };
  constexpr Colour path_colour{255, 220, 0};
  constexpr Colour outside_colour{255, 40, 40};
  constexpr Colour turn_colour{255, 0, 255};
  // The window's outline where the walk turns: records 1 and 1,422.
  for (const int turn : {1, path_record_count - 1}) {
    const WindowCorner c = window_corner(records[turn]);
    if (c.place == WindowPlace::above) continue;
    // Every second pixel is set, which makes the outline dotted.
    for (int x = 0; x < window_width; x += 2) {
      plot(c.cx + x, c.cy, turn_colour);
      plot(c.cx + x, c.cy + window_rows - 1, turn_colour);
    }
    for (int y = 0; y < window_rows; y += 2) {
      plot(c.cx, c.cy + y, turn_colour);
      plot(c.cx + window_width - 1, c.cy + y, turn_colour);
    }
  }
  // The centre of the window, record by record, joined by straight lines.
  long last_x = -1, last_y = -1;
  for (int r = 1; r < path_record_count; ++r) {
    const WindowCorner c = window_corner(records[r]);
    // Clamping keeps centres outside the picture visible at its edge. It also keeps x from being
    // negative, so last_x = -1 can stand for "no point yet".
    const long x = std::clamp<long>(c.cx + window_width / 2, 0, picture_width - 1);
    const long y = std::clamp<long>(c.cy + window_rows / 2, 0, picture_height - 1);
    const Colour colour = c.place == WindowPlace::inside ? path_colour : outside_colour;
    // The longer axis sets the number of steps, so the line has no gaps: from (10, 10) to (13, 11)
    // takes 3 steps, with y at 10, 10, 10, 11. With 0 steps the single point is plotted and the
    // division is avoided.
    const long steps = last_x < 0 ? 0 : std::max(std::abs(x - last_x), std::abs(y - last_y));
    for (long s = 0; s <= steps; ++s)
      plot(steps ? last_x + (x - last_x) * s / steps : x,
           steps ? last_y + (y - last_y) * s / steps : y, colour);
    last_x = x, last_y = y;
  }
  return rgb;
}

}  // namespace quimbel::assets
