#include "host/run/frame_record.h"

#include <algorithm>
#include <cstdio>

namespace quimbel {
namespace {

constexpr std::uint8_t crtc_start_high = 0x0C;
constexpr std::uint8_t crtc_start_low = 0x0D;
constexpr int timer_irq = 0;

bool is_crtc_data(std::uint16_t port) {
  return port == 0x3D5 || port == 0x3B5;
}

// The character the scroller's rightmost cell shows: it reads on from text_pos one position
// a cell, starting over at 0 where it meets the text's zero byte.
std::uint8_t rightmost_char(const TextScroller& t) {
  if (t.text_buffer[0] == 0) return blank_char;
  auto at = [&](int position) { return position < text_buffer_size ? t.text_buffer[position] : 0; };
  int position = t.text_pos;
  for (int cell = 0;; ++cell) {
    if (at(position) == 0) position = 0;
    if (cell == band_cell_count - 1) break;
    ++position;
  }
  const std::uint8_t c = at(position);
  return c >= first_glyph_char && c <= last_glyph_char ? c : blank_char;
}

CpuActivity cpu_activity(const FrameWatch& w) {
  if (w.in_interrupt) return CpuActivity::interrupt;
  switch (w.cpu_state) {
    case CpuState::waiting:
      return CpuActivity::waiting;
    case CpuState::idle:
      return CpuActivity::idle;
    case CpuState::running:
      break;
  }
  return CpuActivity::drawing;
}

// What the CPU was doing up to `at` is over.
void close_cpu_span(FrameWatch& w, EmuTime at) {
  if (at > w.cpu_since && !w.quiet) w.cpu_spans.push_back({w.cpu_since, at, cpu_activity(w)});
  w.cpu_since = at;
}

void on_vga_write(void* context, EmuTime at, std::uint16_t port, VgaRegister reg,
                  std::uint8_t value) {
  auto& w = *static_cast<FrameWatch*>(context);
  w.vram_run_open = false;
  if (reg.selecting) return;
  if (!w.quiet) w.open.vga_writes.push_back({at, port, reg.index, value});
  if (is_crtc_data(port) && (reg.index == crtc_start_high || reg.index == crtc_start_low)) {
    w.start_writes[w.start_write_count % FrameWatch::start_write_history] = {
        at, w.demo->path.path_cursor};
    ++w.start_write_count;
  }
}

void on_interrupt(void* context, EmuTime at, int irq) {
  auto& w = *static_cast<FrameWatch*>(context);
  if (!w.quiet) {
    if (irq == timer_irq) w.timer_interrupt_times.push_back(at);
    w.open.interrupts.push_back({at, at, irq});
  }
  w.vram_run_open = false;
  close_cpu_span(w, at);
  w.in_interrupt = true;
}

void on_interrupt_return(void* context, EmuTime at, int irq) {
  auto& w = *static_cast<FrameWatch*>(context);
  if (!w.open.interrupts.empty() && w.open.interrupts.back().irq == irq)
    w.open.interrupts.back().end = at;
  close_cpu_span(w, at);
  w.in_interrupt = false;
}

void on_cpu_state(void* context, EmuTime at, CpuState state) {
  auto& w = *static_cast<FrameWatch*>(context);
  close_cpu_span(w, at);
  w.cpu_state = state;
}

void on_status_read(void* context, EmuTime at, std::uint8_t value) {
  auto& w = *static_cast<FrameWatch*>(context);
  if (!w.quiet) w.open.status_reads.push_back({at, value});
  w.vram_run_open = false;
}

void on_vram_writes(void* context, const VramWrites& writes) {
  auto& w = *static_cast<FrameWatch*>(context);
  if (writes.count == 0 || w.quiet) return;
  std::vector<VramRun>& runs = w.open.vram_runs;
  if (w.vram_run_open && !runs.empty()) {
    runs.back().end = writes.last;
    runs.back().bytes += writes.count;
    return;
  }
  runs.push_back({writes.first, writes.last, writes.offset, writes.count});
  w.vram_run_open = true;
}

void on_speaker_edge(void* context, EmuTime at, bool high) {
  auto& w = *static_cast<FrameWatch*>(context);
  if (w.downstream.edge) w.downstream.edge(w.downstream.context, at, high);
}

void on_speaker_connect(void* context, EmuTime at, bool connected) {
  auto& w = *static_cast<FrameWatch*>(context);
  if (w.downstream.connect) w.downstream.connect(w.downstream.context, at, connected);
}

// The sample player loads each tick's value as it sends it, so its block and offset now
// are those of this count.
void on_speaker_count(void* context, EmuTime at, PitMode mode, std::uint32_t count) {
  auto& w = *static_cast<FrameWatch*>(context);
  if (!w.quiet) w.open.pwm_counts.push_back({at, count});
  const SamplePlayer& player = w.demo->sound;
  w.last_block =
      SamplePlayer::block_sequence[player.seq_cursor % SamplePlayer::block_sequence.size()];
  w.last_position = player.sample_index;
  if (w.downstream.count) w.downstream.count(w.downstream.context, at, mode, count);
}

// The cursor at the last start address write before `latched_at`.
int cursor_before(const FrameWatch& w, EmuTime latched_at) {
  const int kept = std::min(w.start_write_count, FrameWatch::start_write_history);
  for (int i = 1; i <= kept; ++i) {
    const FrameWatch::StartWrite& s =
        w.start_writes[(w.start_write_count - i) % FrameWatch::start_write_history];
    if (s.at < latched_at) return s.cursor;
  }
  return no_curve_record;
}

void begin_record(FrameWatch& w) {
  w.open.frame = 0;
  w.open.scan = {};
  w.open.curve_record = no_curve_record;
  w.open.timer_interrupts = 0;
  w.open.vga_writes.clear();
  w.open.pwm_counts.clear();
  w.open.vram_runs.clear();
  w.open.interrupts.clear();
  w.open.status_reads.clear();
  w.open.cpu.clear();
  w.vram_run_open = false;
  w.timer_interrupt_times.clear();
  w.open.sound_block = w.last_block;
  w.open.sound_position = w.last_position;
  w.open_shown = false;
}

template <typename T, typename Time>
void keep_between(std::vector<T>& items, EmuTime start, EmuTime end, Time time_of) {
  items.erase(std::remove_if(items.begin(), items.end(),
                             [&](const T& item) {
                               const EmuTime at = time_of(item);
                               return at < start || at >= end;
                             }),
              items.end());
}

// Only what came during the frame's own lines is its: a frame cut short by a mode set, or
// by the end of the run, leaves what followed out, and what came before a mode set began
// this frame is not its either.
void deliver_open(FrameWatch& w) {
  if (!w.open_shown) return;
  FrameRecord& r = w.open;
  const EmuTime start = r.scan.start_time;
  const EmuTime end = start + r.scan.total_lines * time_per_line;
  keep_between(r.vga_writes, start, end, [](const VgaWrite& v) { return v.at; });
  keep_between(r.pwm_counts, start, end, [](const PwmCount& c) { return c.at; });
  keep_between(w.timer_interrupt_times, start, end, [](EmuTime t) { return t; });
  keep_between(r.vram_runs, start, end, [](const VramRun& v) { return v.at; });
  keep_between(r.interrupts, start, end, [](const InterruptTaken& i) { return i.at; });
  keep_between(r.status_reads, start, end, [](const StatusRead& s) { return s.at; });
  // An interrupt handler still running as the frame ends ends with it, in this record.
  if (w.in_interrupt && !r.interrupts.empty() && r.interrupts.back().end == r.interrupts.back().at)
    r.interrupts.back().end = std::max(r.interrupts.back().at, end);
  r.timer_interrupts = static_cast<std::uint32_t>(w.timer_interrupt_times.size());
  r.cpu.clear();
  auto add_span = [&](CpuSpan span) {
    span.from = std::max(span.from, start);
    span.until = std::min(span.until, end);
    if (span.until > span.from) r.cpu.push_back(span);
  };
  for (const CpuSpan& span : w.cpu_spans) add_span(span);
  add_span({w.cpu_since, end, cpu_activity(w)});
  if (w.deliver) w.deliver(w.deliver_context, r);
  w.open_shown = false;
}

// The registers by the names the adapter's references give them.
constexpr const char* crtc_names[25] = {
    "H TOTAL",       "H DISPLAY END",   "H BLANK START", "H BLANK END",   "H RETRACE START",
    "H RETRACE END", "V TOTAL",         "OVERFLOW",      "PRESET ROW",    "MAX SCAN LINE",
    "CURSOR START",  "CURSOR END",      "START HIGH",    "START LOW",     "CURSOR HIGH",
    "CURSOR LOW",    "V RETRACE START", "V RETRACE END", "V DISPLAY END", "OFFSET",
    "UNDERLINE",     "V BLANK START",   "V BLANK END",   "MODE CONTROL",  "LINE COMPARE"};
constexpr const char* sequencer_names[5] = {"RESET", "CLOCKING MODE", "MAP MASK", "CHARACTER MAP",
                                            "MEMORY MODE"};
constexpr const char* graphics_names[9] = {"SET/RESET",     "ENABLE SET/RESET", "COLOUR COMPARE",
                                           "DATA ROTATE",   "READ MAP SELECT",  "GRAPHICS MODE",
                                           "MISCELLANEOUS", "COLOUR DONT CARE", "BIT MASK"};
constexpr const char* attribute_names[5] = {"MODE CONTROL", "OVERSCAN", "PLANE ENABLE", "PANNING",
                                            "COLOUR SELECT"};

std::string name_of(const char* pattern, unsigned value) {
  char text[32];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

}  // namespace

std::string vga_register_name(std::uint16_t port, std::uint8_t index) {
  if (port == 0x3B5) port = 0x3D5;  // the monochrome alias of the CRTC
  switch (port) {
    case 0x3D5:
      return index < 25 ? crtc_names[index] : name_of("CRTC %02X", index);
    case 0x3C5:
      return index < 5 ? sequencer_names[index] : name_of("SEQ %02X", index);
    case 0x3CF:
      return index < 9 ? graphics_names[index] : name_of("GC %02X", index);
    case 0x3C0:
      if (index < 0x10) return name_of("PALETTE %X", index);
      return index < 0x15 ? attribute_names[index - 0x10] : name_of("ATTR %02X", index);
    case 0x3C2:
      return "MISC OUTPUT";
    case 0x3C6:
      return "PEL MASK";
    case 0x3C9:
      return name_of("DAC %02X", index);
    default:
      return name_of("PORT %03X", port);
  }
}

void watch_attach(FrameWatch& w, Machine& m, const Demo& demo) {
  w.demo = &demo;
  w.machine = &m;
  w.downstream = m.host.speaker;
  m.host.speaker = {on_speaker_edge, &w, on_speaker_count, on_speaker_connect};
  m.host.vga_write = on_vga_write;
  m.host.interrupt = on_interrupt;
  m.host.interrupt_return = on_interrupt_return;
  m.host.cpu_state = on_cpu_state;
  m.host.status_read = on_status_read;
  m.host.vram_writes = on_vram_writes;
  m.host.watch_context = &w;
  w.cpu_since = m.now;
  w.cpu_spans.reserve(1024);
  w.open.vram_runs.reserve(64);
  w.open.interrupts.reserve(512);
  w.open.status_reads.reserve(16);
  w.open.cpu.reserve(1024);
  w.open.vga_writes.reserve(256);
  w.open.pwm_counts.reserve(512);
  w.timer_interrupt_times.reserve(512);
  w.last_block = SamplePlayer::block_sequence[demo.sound.seq_cursor];
  w.last_position = demo.sound.sample_index;
  begin_record(w);
}

void watch_frame_shown(FrameWatch& w, const Frame& frame) {
  FrameRecord& r = w.open;
  r.frame = frame.number;
  r.scan = frame.scan;
  const EmuTime latched_at =
      frame.scan.start_time - (frame.scan.total_lines - frame.scan.retrace_start) * time_per_line;
  r.curve_record = cursor_before(w, latched_at);
  const TextScroller& text = w.demo->text;
  r.text_position = text.text_pos;
  r.scroll_phase = text.scroll_phase;
  r.entering_char = rightmost_char(text);
  w.open_shown = true;
}

void watch_frame_begins(FrameWatch& w) {
  deliver_open(w);
  begin_record(w);
  w.cpu_spans.clear();  // all of them before the frame now begun
}

void watch_set_quiet(FrameWatch& w, bool quiet) {
  w.quiet = quiet;
  w.machine->host.vram_writes = quiet ? nullptr : on_vram_writes;
  w.machine->host.status_read = quiet ? nullptr : on_status_read;
}

void watch_forget_open_events(FrameWatch& w) {
  // Moved over by empty ones, so their room goes too.
  w.open.vram_runs = std::vector<VramRun>();
  w.open.interrupts = std::vector<InterruptTaken>();
  w.open.status_reads = std::vector<StatusRead>();
  w.open.cpu = std::vector<CpuSpan>();
  w.cpu_spans = std::vector<CpuSpan>();
}

void watch_finish(FrameWatch& w) {
  deliver_open(w);
  begin_record(w);
  w.cpu_spans.clear();
}

}  // namespace quimbel
