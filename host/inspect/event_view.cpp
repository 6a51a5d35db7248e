#include "host/inspect/event_view.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "host/inspect/draw.h"

namespace quimbel {
namespace {

constexpr std::uint32_t background = 0x101418;
constexpr std::uint32_t text_colour = 0xC8D0D8;
constexpr std::uint32_t dim_colour = 0x76818D;
constexpr std::uint32_t title_colour = 0xFFFFFF;
// The grid: the blanking, the displayed area above and below the split, the vertical retrace.
constexpr std::uint32_t blank_fill = 0x1A1E23;
constexpr std::uint32_t upper_fill = 0x1E2E48;
constexpr std::uint32_t split_fill = 0x1B3A35;
constexpr std::uint32_t retrace_fill = 0x4A1E1E;
constexpr std::uint32_t display_outline = 0x5A8AD0;
constexpr std::uint32_t split_outline = 0x2EC8A8;
constexpr std::uint32_t retrace_outline = 0xD03030;
// The marks.
constexpr std::uint32_t vram_colour = 0xE8E8E8;
constexpr std::uint32_t timer_colour = 0xFF4848;
constexpr std::uint32_t status_colour = 0xB8FF40;
// What the CPU does, in the band.
constexpr std::array<std::uint32_t, cpu_activity_count> activity_colours = {
    0x3CB44B,  // drawing
    0xFF4848,  // in an interrupt handler
    0x3C6CD8,  // waiting for the retrace
    0x50565C,  // idle
};
constexpr std::array<const char*, cpu_activity_count> activity_names = {"DRAWING", "INTERRUPT",
                                                                        "WAITING", "IDLE"};

constexpr int list_chars = (panel_width - event_list_x) / text_advance;

struct RegisterColour {
  std::uint16_t port;
  std::uint8_t index;
  std::uint32_t colour;
};

// The registers the demo and the BIOS's mode set write, each with a colour of its own; any
// other one takes its controller's.
constexpr RegisterColour registers[] = {
    {0x3D5, 0x07, 0xFFE070}, {0x3D5, 0x09, 0xE0C050}, {0x3D5, 0x0C, 0xFF9A3C},
    {0x3D5, 0x0D, 0xFFC070}, {0x3D5, 0x11, 0xD8B040}, {0x3D5, 0x13, 0xF0D890},
    {0x3D5, 0x18, 0xFFF040}, {0x3C5, 0x01, 0x90F090}, {0x3C5, 0x02, 0x50E050},
    {0x3C5, 0x04, 0x70C070}, {0x3CF, 0x04, 0x40D0C0}, {0x3CF, 0x05, 0x60B0B0},
    {0x3CF, 0x08, 0x80E0E0}, {0x3C0, 0x10, 0xD070F0}, {0x3C0, 0x11, 0xB080D0},
    {0x3C0, 0x12, 0xF090C0}, {0x3C0, 0x13, 0x40D8FF}, {0x3C0, 0x14, 0xC0A0FF},
};

std::uint16_t colour_port(std::uint16_t port) {
  return port == 0x3B5 ? 0x3D5 : port;  // the monochrome alias of the CRTC
}

std::uint32_t fade(std::uint32_t colour, std::uint32_t under) {
  auto mix = [&](int shift) {
    const std::uint32_t a = (colour >> shift) & 0xFF;
    const std::uint32_t b = (under >> shift) & 0xFF;
    return ((a * 3 + b * 7) / 10) << shift;
  };
  return mix(16) | mix(8) | mix(0);
}

struct Grid {
  Canvas& c;
  void put(int x, int y, std::uint32_t colour) {
    if (x < 0 || x >= event_grid_width || y < 0 || y >= event_grid_height) return;
    c.pixels[y * c.width + x] = colour;
  }
  std::uint32_t at(int x, int y) const { return c.pixels[y * c.width + x]; }
};

// Each kind's mark around its point: a VGA write 3x3, a tick a stroke of three rows, a status
// read a cross of five pixels each way. A display memory run is drawn along its path.
template <typename Cell>
void mark_cells(EventKind kind, PanelPoint p, Cell cell) {
  switch (kind) {
    case EventKind::vga_write:
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) cell(p.x + dx, p.y + dy);
      return;
    case EventKind::timer_interrupt:
      for (int dy = -1; dy <= 1; ++dy) cell(p.x, p.y + dy);
      return;
    case EventKind::status_read:
      for (int d = -2; d <= 2; ++d) {
        cell(p.x + d, p.y);
        if (d != 0) cell(p.x, p.y + d);
      }
      return;
    case EventKind::vram_run:
      cell(p.x, p.y);
      return;
  }
}

// The cells the beam crossed from (line, dot) `a` to `b`, line by line.
template <typename Cell>
void path_cells(int line_a, int dot_a, int line_b, int dot_b, Cell cell) {
  for (int line = line_a; line <= line_b; ++line) {
    const int from = line == line_a ? dot_a : 0;
    const int to = line == line_b ? dot_b : dots_per_line - 1;
    for (int x = from / event_dots_per_pixel; x <= to / event_dots_per_pixel; ++x)
      cell(x, line / event_lines_per_pixel);
  }
}

// The frame's events that `keep` keeps, as the view lists them, in time order.
template <typename Keep>
std::vector<ViewEvent> frame_events(const FrameRecord& r, Keep keep) {
  std::vector<ViewEvent> events;
  auto place = [&](ViewEvent e) {
    e.line = line_at(r.scan, e.at);
    e.dot = dot_at(r.scan, e.at);
    if (keep(e)) events.push_back(std::move(e));
  };
  for (const VgaWrite& v : r.vga_writes) {
    ViewEvent e;
    e.kind = EventKind::vga_write;
    e.at = v.at;
    e.port = v.port;
    e.index = v.index;
    e.value = v.value;
    e.name = vga_register_name(v.port, v.index);
    place(std::move(e));
  }
  for (const VramRun& v : r.vram_runs) {
    ViewEvent e;
    e.kind = EventKind::vram_run;
    e.at = v.at;
    e.end = v.end;
    e.port = v.offset;
    e.value = v.bytes;
    place(std::move(e));
  }
  for (const InterruptTaken& t : r.interrupts) {
    if (t.irq != 0) continue;
    ViewEvent e;
    e.kind = EventKind::timer_interrupt;
    e.at = t.at;
    e.end = t.end;
    place(std::move(e));
  }
  for (const StatusRead& s : r.status_reads) {
    ViewEvent e;
    e.kind = EventKind::status_read;
    e.at = s.at;
    e.port = 0x3DA;
    e.value = s.value;
    place(std::move(e));
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const ViewEvent& a, const ViewEvent& b) { return a.at < b.at; });
  return events;
}

std::uint32_t event_colour(const ViewEvent& e) {
  switch (e.kind) {
    case EventKind::vga_write:
      return vga_register_colour(e.port, e.index);
    case EventKind::vram_run:
      return vram_colour;
    case EventKind::timer_interrupt:
      return timer_colour;
    case EventKind::status_read:
      return status_colour;
  }
  return vram_colour;
}

bool event_covers(const FrameRecord& r, const ViewEvent& e, int x, int y) {
  bool hit = false;
  auto cell = [&](int cx, int cy) { hit = hit || (cx == x && cy == y); };
  if (e.kind == EventKind::vram_run) {
    path_cells(e.line, e.dot, line_at(r.scan, e.end), dot_at(r.scan, e.end), cell);
  } else {
    mark_cells(e.kind, event_view_point(e.line, e.dot), cell);
  }
  return hit;
}

// The marks straight from the record, a kind at a time (runs under ticks under reads under
// writes): no list of events is made.
void draw_marks(Grid& g, const FrameRecord& r, bool faded) {
  std::uint32_t colour = 0;
  auto cell = [&](int x, int y) {
    if (x < 0 || x >= event_grid_width || y < 0 || y >= event_grid_height) return;
    g.put(x, y, faded ? fade(colour, g.at(x, y)) : colour);
  };
  auto mark = [&](EventKind kind, EmuTime at) {
    mark_cells(kind, event_view_point(line_at(r.scan, at), dot_at(r.scan, at)), cell);
  };
  colour = vram_colour;
  for (const VramRun& v : r.vram_runs) {
    path_cells(line_at(r.scan, v.at), dot_at(r.scan, v.at), line_at(r.scan, v.end),
               dot_at(r.scan, v.end), cell);
  }
  colour = timer_colour;
  for (const InterruptTaken& t : r.interrupts)
    if (t.irq == 0) mark(EventKind::timer_interrupt, t.at);
  colour = status_colour;
  for (const StatusRead& s : r.status_reads) mark(EventKind::status_read, s.at);
  for (const VgaWrite& v : r.vga_writes) {
    colour = vga_register_colour(v.port, v.index);
    mark(EventKind::vga_write, v.at);
  }
}

void draw_grid(Canvas& c, const FrameScan& scan) {
  fill_rect(c, 0, 0, event_grid_width, event_grid_height, blank_fill);
  const int display_width = active_dots_per_line / event_dots_per_pixel;
  const int split_y = (scan.line_compare + 1) / event_lines_per_pixel;
  const int display_end = scan.displayed_lines / event_lines_per_pixel;
  fill_rect(c, 0, 0, display_width, std::min(split_y, display_end), upper_fill);
  if (split_y < display_end)
    fill_rect(c, 0, split_y, display_width, display_end - split_y, split_fill);
  const int retrace_y = scan.retrace_start / event_lines_per_pixel;
  const int retrace_rows = std::max(
      1, (scan.retrace_end + event_lines_per_pixel - 1) / event_lines_per_pixel - retrace_y);
  fill_rect(c, 0, retrace_y, event_grid_width, retrace_rows, retrace_fill);
  draw_frame_rect(c, 0, 0, display_width, display_end, display_outline);
  if (split_y < display_end) fill_rect(c, 0, split_y, display_width, 1, split_outline);
  draw_frame_rect(c, 0, retrace_y, event_grid_width, retrace_rows, retrace_outline);
}

// Two lines a row: the share of their time in each activity, stacked from the left.
void draw_band(Canvas& c, const FrameRecord& r) {
  const EmuTime frame_end = r.scan.start_time + r.scan.total_lines * time_per_line;
  std::size_t span = 0;
  for (int y = 0; y < event_grid_height; ++y) {
    const EmuTime from = r.scan.start_time + y * event_lines_per_pixel * time_per_line;
    const EmuTime until = std::min(frame_end, from + event_lines_per_pixel * time_per_line);
    if (from >= until) break;
    std::array<EmuTime, cpu_activity_count> time{};
    while (span < r.cpu.size() && r.cpu[span].until <= from) ++span;
    for (std::size_t i = span; i < r.cpu.size() && r.cpu[i].from < until; ++i) {
      const CpuSpan& s = r.cpu[i];
      time[static_cast<std::size_t>(s.what)] += std::min(s.until, until) - std::max(s.from, from);
    }
    // Interrupts first: they are short, and the eye looks for them at the grid's edge. Any
    // activity of the row is at least a pixel wide, the widest giving way.
    constexpr std::array<CpuActivity, cpu_activity_count> order = {
        CpuActivity::interrupt, CpuActivity::waiting, CpuActivity::drawing, CpuActivity::idle};
    const EmuTime whole = until - from;
    std::array<int, cpu_activity_count> width{};
    int sum = 0;
    std::size_t widest = 0;
    for (std::size_t a = 0; a < time.size(); ++a) {
      width[a] = static_cast<int>((time[a] * event_band_width + whole / 2) / whole);
      if (time[a] > 0) width[a] = std::max(width[a], 1);
      sum += width[a];
      if (width[a] > width[widest]) widest = a;
    }
    width[widest] += event_band_width - sum;
    int x = 0;
    for (CpuActivity a : order) {
      const auto i = static_cast<std::size_t>(a);
      fill_rect(c, event_band_x + x, y, width[i], 1, activity_colours[i]);
      x += width[i];
    }
  }
}

std::string format(const char* pattern, auto... values) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

double micros(EmuTime t) {
  return static_cast<double>(t) * 1e6 / static_cast<double>(time_per_second);
}

// An event's two lines: where and when, and what.
std::string where_line(const ViewEvent& e) {
  return format("%03d:%03d %.1fUS", e.line, e.dot, micros(e.at));
}
std::string what_line(const FrameRecord& r, const ViewEvent& e) {
  switch (e.kind) {
    case EventKind::vga_write:
      return format(" %03X %02X=%02X %s", e.port, e.index, static_cast<unsigned>(e.value),
                    e.name.c_str());
    case EventKind::vram_run:
      return format(" VRAM %04X %uB TO %d:%d", e.port, static_cast<unsigned>(e.value),
                    line_at(r.scan, e.end), dot_at(r.scan, e.end));
    case EventKind::timer_interrupt:
      return format(" IRQ0 TIMER %.1fUS", micros(e.end - e.at));
    case EventKind::status_read:
      return format(" 3DA READ %02X%s", static_cast<unsigned>(e.value),
                    (e.value & 0x08) ? " RETRACE" : "");
  }
  return {};
}

void draw_list(Canvas& c, const FrameRecord& r, ViewPointer pointer) {
  int y = 0;
  auto line = [&](const std::string& s, std::uint32_t colour) {
    if (y + glyph_height >= run_strip_y) return;
    draw_text(c, event_list_x, y, s.substr(0, static_cast<std::size_t>(list_chars)), colour);
    y += text_line_height;
  };
  line(format("FRAME %u", static_cast<unsigned>(r.frame)), title_colour);
  const bool on_grid = pointer.x >= 0 && pointer.x < event_grid_width && pointer.y >= 0 &&
                       pointer.y < event_grid_height;
  if (on_grid) {
    const int first_line = pointer.y * event_lines_per_pixel;
    const int first_dot = pointer.x * event_dots_per_pixel;
    line(format("LINE %d-%d DOT %d-%d", first_line, first_line + event_lines_per_pixel - 1,
                first_dot, first_dot + event_dots_per_pixel - 1),
         dim_colour);
    const std::vector<ViewEvent> under = events_under(r, pointer.x, pointer.y);
    const int room = (run_strip_y - y) / (2 * text_line_height);
    const int shown =
        static_cast<int>(under.size()) > room ? room - 1 : static_cast<int>(under.size());
    for (int i = 0; i < shown; ++i) {
      const ViewEvent& e = under[static_cast<std::size_t>(i)];
      line(where_line(e), event_colour(e));
      line(what_line(r, e), text_colour);
    }
    if (shown < static_cast<int>(under.size()))
      line(format("+%d MORE", static_cast<int>(under.size()) - shown), dim_colour);
    if (under.empty()) line("NO EVENT HERE", dim_colour);
    return;
  }
  int irq0 = 0;
  for (const InterruptTaken& t : r.interrupts) irq0 += t.irq == 0;
  line(format("VGA WRITES %zu", r.vga_writes.size()), text_colour);
  line(format("VRAM RUNS %zu", r.vram_runs.size()), vram_colour);
  line(format("TIMER IRQS %d", irq0), timer_colour);
  line(format("3DA READS %zu", r.status_reads.size()), status_colour);
  y += text_line_height;
  line("CPU, BY THE COST MODEL:", dim_colour);
  std::array<EmuTime, cpu_activity_count> time{};
  EmuTime whole = 0;
  for (const CpuSpan& s : r.cpu) {
    time[static_cast<std::size_t>(s.what)] += s.until - s.from;
    whole += s.until - s.from;
  }
  for (std::size_t a = 0; a < time.size(); ++a) {
    fill_rect(c, event_list_x, y, glyph_width, glyph_height, activity_colours[a]);
    const double percent =
        whole > 0 ? 100.0 * static_cast<double>(time[a]) / static_cast<double>(whole) : 0.0;
    draw_text(c, event_list_x + 2 * text_advance, y,
              format("%s %.1f%%", activity_names[a], percent), text_colour);
    y += text_line_height;
  }
  y += text_line_height;
  line("POINT AT THE GRID TO", dim_colour);
  line("LIST ITS EVENTS", dim_colour);
  y += text_line_height;
  line("LINES DOWN, DOTS ACROSS", dim_colour);
  line("E: THE PANEL", dim_colour);
}

}  // namespace

std::uint32_t vga_register_colour(std::uint16_t port, std::uint8_t index) {
  port = colour_port(port);
  for (const RegisterColour& r : registers)
    if (r.port == port && r.index == index) return r.colour;
  switch (port) {
    case 0x3D5:
      return 0xFFD84A;
    case 0x3C5:
      return 0x60E060;
    case 0x3CF:
      return 0x40C8A0;
    case 0x3C0:
      return index < 0x10 ? 0xF078B0 : 0xF060F0;
    case 0x3C9:
      return 0xFF7878;
    default:
      return 0xFFFFFF;
  }
}

std::vector<ViewEvent> events_under(const FrameRecord& record, int x, int y) {
  return frame_events(record, [&](const ViewEvent& e) { return event_covers(record, e, x, y); });
}

void event_view_draw(const FrameRecord& record, const FrameRecord* before, ViewPointer pointer,
                     PanelPixels& out) {
  Canvas c{out.data(), panel_width, panel_height};
  std::fill(out.begin(), out.end(), background);
  draw_grid(c, record.scan);
  Grid g{c};
  if (before) draw_marks(g, *before, true);
  draw_marks(g, record, false);
  if (pointer.x >= 0 && pointer.x < event_grid_width && pointer.y >= 0 &&
      pointer.y < event_grid_height) {
    // Where the pointer is, as the corners of its cell.
    for (int d : {-2, 2}) {
      g.put(pointer.x + d, pointer.y - 2, title_colour);
      g.put(pointer.x + d, pointer.y + 2, title_colour);
    }
  }
  draw_band(c, record);
  draw_list(c, record, pointer);
}

}  // namespace quimbel
