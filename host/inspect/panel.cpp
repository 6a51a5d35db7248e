#include "host/inspect/panel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "host/inspect/draw.h"
#include "host/inspect/run_strip.h"

namespace quimbel {
namespace {

constexpr std::uint32_t background = 0x0C1117;
constexpr std::uint32_t text_colour = 0xC8D0D8;
constexpr std::uint32_t dim_colour = 0x76818D;
constexpr std::uint32_t title_colour = 0xFFFFFF;
constexpr std::uint32_t path_colour = 0xFFB000;
constexpr std::uint32_t window_colour = 0xFF3C3C;
constexpr std::uint32_t upper_colour = 0x2E5C9A;    // lines of the upper area
constexpr std::uint32_t split_colour = 0x2E8A78;    // lines below the split
constexpr std::uint32_t blank_colour = 0x262C33;    // lines outside the display
constexpr std::uint32_t retrace_colour = 0xD03030;  // vertical retrace
constexpr std::uint32_t crtc_colour = 0xFFD84A;
constexpr std::uint32_t attribute_colour = 0xF060F0;
constexpr std::uint32_t sequencer_colour = 0x60E060;
constexpr std::uint32_t other_colour = 0xFFFFFF;
constexpr std::uint32_t wave_colour = 0x4AC8E8;

constexpr int memory_row_pixels = row_bytes * 8;

// Layout, in panel pixels, top to bottom.
constexpr int margin = 2;
constexpr int title_y = 1;
constexpr int thumbnail_y = 11;
constexpr int record_line_y = thumbnail_y + thumbnail_height + 2;
constexpr int timeline_caption_y = record_line_y + 3 * text_line_height + 4;
constexpr int timeline_marks_y = timeline_caption_y + text_line_height + 1;
constexpr int timeline_y = timeline_marks_y + 5;
constexpr int timeline_height = 10;
constexpr int legend_y = timeline_y + timeline_height + 2;
constexpr int writes_y = legend_y + text_line_height + 2;
constexpr int write_lines = 5;
constexpr int sound_y = writes_y + (write_lines + 1) * text_line_height + 2;
constexpr int wave_caption_y = sound_y + text_line_height;
constexpr int wave_y = wave_caption_y + text_line_height;
constexpr int wave_height = 12;
constexpr int text_y = wave_y + wave_height + 3;
// The strip of the run so far (run_strip.h) lies below.
static_assert(text_y + glyph_height < run_strip_y);

std::string format(const char* pattern, auto... values) {
  char text[96];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

std::uint32_t average(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  std::uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const std::uint32_t sum =
        (a >> shift & 0xFF) + (b >> shift & 0xFF) + (c >> shift & 0xFF) + (d >> shift & 0xFF);
    out |= (sum / 4) << shift;
  }
  return out;
}

// The pixel value at `column` of the cache's memory row `row`: one bit of each plane, plane 0
// lowest.
unsigned pixel_value(const PanelCache& cache, int row, int column) {
  const auto at = static_cast<std::size_t>(row * row_bytes + column / 8);
  const int bit = 7 - column % 8;
  unsigned value = 0;
  for (unsigned p = 0; p < 4; ++p) value |= (cache.planes[p][at] >> bit & 1u) << p;
  return value;
}

// Memory row and pixel of a linear pixel position (eight pixels a byte, 16-bit offsets).
struct MemoryPoint {
  int row = 0;
  int column = 0;
};
MemoryPoint memory_point(std::uint32_t linear_pixel) {
  const std::uint32_t wrapped = linear_pixel % (65536u * 8u);
  return {static_cast<int>(wrapped / memory_row_pixels),
          static_cast<int>(wrapped % memory_row_pixels)};
}

// Where a memory point falls on the thumbnail, if it does.
bool on_thumbnail(MemoryPoint p, int& x, int& y) {
  const int row = p.row - thumbnail_first_row;
  if (row < 0 || row >= thumbnail_rows) return false;
  x = p.column / 2;
  y = row / 2;
  return true;
}

void plot_memory_point(std::array<std::uint32_t, thumbnail_width * thumbnail_height>& t,
                       MemoryPoint p, std::uint32_t colour) {
  int x = 0;
  int y = 0;
  if (on_thumbnail(p, x, y)) t[static_cast<std::size_t>(y * thumbnail_width + x)] = colour;
}

// A curve record's x and y, from the curve file's bytes.
std::uint16_t record_word(const std::array<std::uint8_t, curve_file_size>& curve, int byte) {
  return static_cast<std::uint16_t>(curve[static_cast<std::size_t>(byte)] |
                                    curve[static_cast<std::size_t>(byte) + 1] << 8);
}
std::uint16_t record_x(const std::array<std::uint8_t, curve_file_size>& curve, int index) {
  return record_word(curve, index * path_record_size);
}
std::uint16_t record_y(const std::array<std::uint8_t, curve_file_size>& curve, int index) {
  return record_word(curve, index * path_record_size + 2);
}

// The path step's start address and panning of a curve record, as one linear pixel.
std::uint32_t record_linear_pixel(const std::array<std::uint8_t, curve_file_size>& curve,
                                  int index) {
  const std::uint16_t x = record_x(curve, index);
  const std::uint16_t y = record_y(curve, index);
  const auto start =
      static_cast<std::uint16_t>(static_cast<std::uint16_t>(y * row_bytes) + (x >> 3));
  return static_cast<std::uint32_t>(start) * 8 + (x & 7);
}

}  // namespace

const std::shared_ptr<const PanelPicture>& panel_take_picture(PanelCache& cache, const Machine& m,
                                                              const Demo& demo) {
  constexpr std::size_t first = thumbnail_first_row * row_bytes;
  auto rows = [&](unsigned p) { return m.vga.planes[p].data() + first; };
  const std::array<std::uint32_t, 16> colours = vga_pixel_colours(m.vga);
  const auto& curve = demo.path.path_points;
  bool same = cache.picture && cache.colours == colours && cache.picture->curve == curve;
  for (unsigned p = 0; same && p < 4; ++p)
    same = std::equal(cache.planes[p].begin(), cache.planes[p].end(), rows(p));
  if (same) return cache.picture;
  for (unsigned p = 0; p < 4; ++p)
    std::copy(rows(p), rows(p) + cache.planes[p].size(), cache.planes[p].begin());
  cache.colours = colours;
  auto picture = std::make_shared<PanelPicture>();
  picture->serial = ++cache.pictures_made;
  picture->curve = curve;
  auto& thumbnail = picture->thumbnail;
  for (int y = 0; y < thumbnail_height; ++y) {
    const int top = 2 * y;
    const int bottom = 2 * y + 1 < thumbnail_rows ? top + 1 : top;  // the last row alone
    for (int x = 0; x < thumbnail_width; ++x) {
      thumbnail[static_cast<std::size_t>(y * thumbnail_width + x)] = average(
          colours[pixel_value(cache, top, 2 * x)], colours[pixel_value(cache, top, 2 * x + 1)],
          colours[pixel_value(cache, bottom, 2 * x)],
          colours[pixel_value(cache, bottom, 2 * x + 1)]);
    }
  }
  // Record 0 is never shown; every other record is a point of the path.
  for (int i = 1; i < path_record_count; ++i) {
    plot_memory_point(thumbnail, memory_point(record_linear_pixel(curve, i)), path_colour);
  }
  cache.picture = std::move(picture);
  return cache.picture;
}

namespace {

// Draws into one panel buffer. With a memo of what the buffer shows already, a line of text
// is drawn again only when it changed, and the window's outline and the timeline only when
// they moved: most of a panel is the same from one frame to the next.
struct Painter {
  Canvas c;
  PanelMemo& memo;
  bool full;  // the whole panel, on a cleared buffer
  int next_line = 0;

  void text(int x, int y, std::string_view s, std::uint32_t colour) {
    PanelMemo::Line& shown = memo.lines.at(static_cast<std::size_t>(next_line++));
    if (!full && shown.x == x && shown.colour == colour && shown.text == s) return;
    if (!full) {
      fill_rect(c, shown.x, y, static_cast<int>(shown.text.size()) * text_advance, glyph_height,
                background);
    }
    draw_text(c, x, y, s, colour);
    shown.x = x;
    shown.colour = colour;
    shown.text.assign(s);
  }
};

// The memory the upper area showed: from the latched start address and panning, a 320-pixel
// run on each of its rows, which runs on into the next memory row where it passes the end.
// `plot` gets each point of its outline that falls on the thumbnail.
template <typename Plot>
void window_outline(const FrameScan& scan, Plot plot) {
  const std::uint32_t first =
      static_cast<std::uint32_t>(scan.start_address) * 8 + (scan.panning & 7);
  const int rows = (scan.line_compare + 1) / 2;
  auto at = [&](std::uint32_t linear) {
    int x = 0;
    int y = 0;
    if (on_thumbnail(memory_point(linear), x, y)) plot(x, y);
  };
  for (int r = 0; r < rows; ++r) {
    const std::uint32_t left = first + static_cast<std::uint32_t>(r * memory_row_pixels);
    const bool edge_row = r == 0 || r == rows - 1;
    for (int column = 0; column < screen_width; column += edge_row ? 2 : screen_width - 1) {
      at(left + static_cast<std::uint32_t>(column));
    }
    at(left + screen_width - 1);
  }
}

bool same_outline(const FrameScan& a, const FrameScan& b) {
  return a.start_address == b.start_address && a.panning == b.panning &&
         a.line_compare == b.line_compare;
}

void draw_thumbnail(Painter& p, const PanelPicture& picture, const FrameScan& scan) {
  auto pixel = [&](int x, int y) -> std::uint32_t& {
    return p.c.pixels[(thumbnail_y + y) * p.c.width + x];
  };
  if (p.full) {
    for (int y = 0; y < thumbnail_height; ++y) {
      std::copy_n(&picture.thumbnail[static_cast<std::size_t>(y * thumbnail_width)],
                  thumbnail_width, &pixel(0, y));
    }
  } else if (same_outline(p.memo.outline, scan)) {
    return;
  } else {
    window_outline(p.memo.outline, [&](int x, int y) {
      pixel(x, y) = picture.thumbnail[static_cast<std::size_t>(y * thumbnail_width + x)];
    });
  }
  window_outline(scan, [&](int x, int y) { pixel(x, y) = window_colour; });
  p.memo.outline = scan;
}

int line_x(int line, int total_lines) {
  return line * panel_width / std::max(total_lines, 1);
}

std::uint32_t write_colour(std::uint16_t port) {
  switch (port) {
    case 0x3C0:
    case 0x3C1:
      return attribute_colour;
    case 0x3C4:
    case 0x3C5:
      return sequencer_colour;
    case 0x3B4:
    case 0x3B5:
    case 0x3D4:
    case 0x3D5:
      return crtc_colour;
    default:
      return other_colour;
  }
}

void draw_timeline(Painter& p, const FrameRecord& r) {
  const FrameScan& s = r.scan;
  const int total = s.total_lines;
  // What the strip shows: the frame's lines, and a mark (place, colour) for each write.
  std::vector<std::uint32_t>& shown = p.memo.timeline_scratch;
  shown.assign({static_cast<std::uint32_t>(total), static_cast<std::uint32_t>(s.displayed_lines),
                static_cast<std::uint32_t>(s.line_compare),
                static_cast<std::uint32_t>(s.retrace_start),
                static_cast<std::uint32_t>(s.retrace_end)});
  for (const VgaWrite& w : r.vga_writes) {
    shown.push_back(static_cast<std::uint32_t>(line_x(line_at(s, w.at), total)));
    shown.push_back(write_colour(w.port));
  }
  if (p.full || shown != p.memo.timeline) {
    Canvas& c = p.c;
    fill_rect(c, 0, timeline_marks_y, panel_width, timeline_y - timeline_marks_y, background);
    auto span = [&](int from, int to, std::uint32_t colour) {
      const int x0 = line_x(from, total);
      fill_rect(c, x0, timeline_y, std::max(line_x(to, total) - x0, 1), timeline_height, colour);
    };
    span(0, total, blank_colour);
    span(0, std::min(s.line_compare + 1, s.displayed_lines), upper_colour);
    if (s.line_compare + 1 < s.displayed_lines) {
      span(s.line_compare + 1, s.displayed_lines, split_colour);
    }
    span(s.retrace_start, s.retrace_end, retrace_colour);
    for (std::size_t i = 5; i + 1 < shown.size(); i += 2) {
      fill_rect(c, static_cast<int>(shown[i]), timeline_marks_y, 1, timeline_y - timeline_marks_y,
                shown[i + 1]);
    }
    p.memo.timeline.swap(shown);
  }
  const std::string upper = format("0-%d UPPER", std::min(s.line_compare, s.displayed_lines - 1));
  const std::string split = format("-%d SPLIT", s.displayed_lines - 1);
  const int split_x = margin + (static_cast<int>(upper.size()) + 1) * text_advance;
  p.text(margin, legend_y, upper, upper_colour + 0x303030);
  p.text(split_x, legend_y, split, split_colour + 0x303030);
  p.text(split_x + (static_cast<int>(split.size()) + 1) * text_advance, legend_y,
         format("%d-%d RETRACE", s.retrace_start, s.retrace_end - 1), retrace_colour);
}

const char* register_name(std::uint16_t port, std::uint8_t index) {
  switch (port) {
    case 0x3C0:
      if (index < 0x10) return "PALETTE";
      if (index == 0x10) return "MODE";
      if (index == 0x13) return "PANNING";
      return "ATTRIBUTE";
    case 0x3C5:
      return index == 0x02 ? "MAP MASK" : "SEQUENCER";
    case 0x3CF:
      return index == 0x04 ? "READ MAP" : "GRAPHICS";
    case 0x3B5:
    case 0x3D5:
      switch (index) {
        case 0x07:
          return "OVERFLOW";
        case 0x09:
          return "MAX SCAN LINE";
        case 0x0C:
          return "START HIGH";
        case 0x0D:
          return "START LOW";
        case 0x13:
          return "OFFSET";
        case 0x18:
          return "LINE COMPARE";
        default:
          return "CRTC";
      }
    case 0x3C9:
      return "DAC";
    default:
      return "";
  }
}

// The frame's writes by register, in the order of each register's first write.
void draw_write_summary(Painter& p, const FrameRecord& r, int y, int lines) {
  struct Group {
    std::uint16_t port = 0;
    std::uint8_t index = 0;
    int first_line = 0;
    int last_line = 0;
    int count = 0;
    std::uint8_t last_value = 0;
  };
  constexpr int most_groups = 16;
  std::array<Group, most_groups> groups{};
  int group_count = 0;
  int uncounted = 0;  // groups past the most kept
  for (const VgaWrite& w : r.vga_writes) {
    const int line = line_at(r.scan, w.at);
    Group* g = std::find_if(groups.begin(), groups.begin() + group_count,
                            [&](const Group& e) { return e.port == w.port && e.index == w.index; });
    if (g == groups.begin() + group_count) {
      if (group_count == most_groups) {
        ++uncounted;
        continue;
      }
      *g = {w.port, w.index, line, line, 0, 0};
      ++group_count;
    }
    g->last_line = line;
    ++g->count;
    g->last_value = w.value;
  }
  p.text(margin, y, "LINE     PORT IDX REGISTER      WRITES LAST", dim_colour);
  const bool all_fit = group_count <= lines && uncounted == 0;
  const int shown = all_fit ? group_count : lines - 1;
  for (int i = 0; i < lines; ++i) {
    y += text_line_height;
    if (i < shown) {
      const Group& g = groups[static_cast<std::size_t>(i)];
      const std::string where = g.first_line == g.last_line
                                    ? format("%d", g.first_line)
                                    : format("%d-%d", g.first_line, g.last_line);
      p.text(margin, y,
             format("%-8s %03X  %02X  %-13s %6d %02XH", where.c_str(), g.port, g.index,
                    register_name(g.port, g.index), g.count, g.last_value),
             write_colour(g.port));
    } else if (i == shown && !all_fit) {
      p.text(margin, y, format("AND %d MORE REGISTERS", group_count - shown + uncounted),
             dim_colour);
    } else {
      p.text(margin, y, "", background);
    }
  }
}

void draw_waveform(Canvas& c, const FrameRecord& r) {
  fill_rect(c, margin, wave_y, panel_width - 2 * margin, wave_height, 0x151C24);
  const std::size_t n = r.pwm_counts.size();
  if (n == 0) {
    draw_text(c, margin + 4, wave_y + (wave_height - glyph_height) / 2,
              "NO COUNT LOADED INTO TIMER 2", dim_colour);
    return;
  }
  const int width = panel_width - 2 * margin;
  for (std::size_t i = 0; i < n; ++i) {
    // The speaker line is low for count + 1 clocks of the 74 of a tick: the bar is the low share.
    const std::uint32_t low = std::min<std::uint32_t>(r.pwm_counts[i].count + 1, tick_divisor);
    const int h = static_cast<int>(low * wave_height / tick_divisor);
    const int x0 = margin + static_cast<int>(i * width / n);
    const int x1 = margin + static_cast<int>((i + 1) * width / n);
    fill_rect(c, x0, wave_y + wave_height - h, std::max(x1 - x0, 1), h, wave_colour);
  }
}

}  // namespace

void panel_draw(const PanelPicture& picture, const FrameRecord& r, PanelPixels& out,
                PanelMemo* memo) {
  PanelMemo fresh;
  PanelMemo& m = memo ? *memo : fresh;
  Painter p{{out.data(), panel_width, panel_height}, m, !m.valid || m.picture != picture.serial};
  if (p.full) {
    std::fill(out.begin(), out.end(), background);
    m = PanelMemo{};
  }
  const FrameScan& s = r.scan;

  p.text(margin, title_y,
         format("FRAME %u  %lld.%03lld MS", r.frame,
                static_cast<long long>(to_us(s.start_time) / 1000),
                static_cast<long long>(to_us(s.start_time) % 1000)),
         title_colour);
  const std::string rows =
      format("MEMORY ROWS %d-%d", thumbnail_first_row, thumbnail_first_row + thumbnail_rows - 1);
  p.text(panel_width - margin - static_cast<int>(rows.size()) * text_advance, title_y, rows,
         dim_colour);
  draw_thumbnail(p, picture, s);

  int y = record_line_y;
  if (r.curve_record >= 0 && r.curve_record < path_record_count) {
    p.text(margin, y,
           format("CURVE RECORD %d: X %u Y %u", r.curve_record,
                  record_x(picture.curve, r.curve_record), record_y(picture.curve, r.curve_record)),
           path_colour);
  } else {
    p.text(margin, y, "CURVE RECORD: NONE WRITTEN YET", path_colour);
  }
  y += text_line_height;
  const int row = s.start_address / row_bytes;
  const int byte = s.start_address % row_bytes;
  p.text(margin, y,
         format("START %04XH = ROW %d BYTE %d, PANNING %u", s.start_address, row, byte, s.panning),
         crtc_colour);
  y += text_line_height;
  p.text(margin, y,
         format("WINDOW AT X %d Y %d, SPLIT AFTER LINE %d", byte * 8 + (s.panning & 7), row,
                s.line_compare),
         window_colour);

  p.text(margin, timeline_caption_y,
         format("SCAN LINES 0-%d, A MARK AT EACH VGA WRITE", s.total_lines - 1), dim_colour);
  draw_timeline(p, r);
  draw_write_summary(p, r, writes_y, write_lines);

  p.text(margin, sound_y,
         format("SOUND BLOCK %u POS %u, %u TIMER IRQS", r.sound_block, r.sound_position,
                r.timer_interrupts),
         wave_colour);
  p.text(margin, wave_caption_y,
         format("TIMER 2 COUNTS: LINE LOW FOR COUNT+1 OF %u", static_cast<unsigned>(tick_divisor)),
         dim_colour);
  draw_waveform(p.c, r);

  const char entering[2] = {static_cast<char>(r.entering_char), '\0'};
  p.text(margin, text_y,
         format("TEXT POS %u  PHASE %u  ENTERING '%s'", r.text_position, r.scroll_phase, entering),
         text_colour);
  m.valid = true;
  m.picture = picture.serial;
}

void panel_draw_explanation(const std::string& sentence, PanelPixels& out, PanelMemo* memo) {
  constexpr std::size_t columns = (panel_width - 4 * margin) / text_advance;
  std::vector<std::string> lines;
  std::string line;
  std::size_t from = 0;
  while (from < sentence.size()) {
    std::size_t end = sentence.find(' ', from);
    if (end == std::string::npos) end = sentence.size();
    const std::string word = sentence.substr(from, end - from);
    if (!line.empty() && line.size() + 1 + word.size() > columns) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    from = end + 1;
  }
  if (!line.empty()) lines.push_back(line);
  Canvas c{out.data(), panel_width, panel_height};
  const int height = static_cast<int>(lines.size()) * text_line_height + 2 * margin + 1;
  fill_rect(c, 0, thumbnail_y - margin, panel_width, height, background);
  draw_frame_rect(c, 0, thumbnail_y - margin, panel_width, height, title_colour);
  int y = thumbnail_y;
  for (const std::string& l : lines) {
    draw_text(c, 2 * margin, y, l, title_colour);
    y += text_line_height;
  }
  if (memo) memo->valid = false;
}

void compose_inspector_view(const Frame& frame, const PanelPixels& panel, int scale,
                            InspectorView& out) {
  // The frame at its shape on a monitor (4:3), as tall as the panel, beside it.
  static_assert(panel_width == screen_width &&
                panel_height * pixel_shape.width == screen_height * pixel_shape.height);
  const int frame_width = screen_width * scale;
  const int height = panel_height * scale;
  out.width = frame_width + panel_width * scale;
  out.height = height;
  out.pixels.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height), 0);
  for (int y = 0; y < height; ++y) {
    std::uint32_t* row =
        &out.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width)];
    const std::uint32_t* source =
        &frame.pixels[static_cast<std::size_t>(y * screen_height / height) * screen_width];
    for (int x = 0; x < frame_width; ++x) row[x] = source[x / scale];
    const std::uint32_t* panel_row = &panel[static_cast<std::size_t>(y / scale * panel_width)];
    for (int x = 0; x < panel_width * scale; ++x) row[frame_width + x] = panel_row[x / scale];
  }
}

}  // namespace quimbel
