#include "host/outputs/trace.h"

#include <charconv>
#include <span>

namespace quimbel {
namespace {

constexpr std::size_t write_chunk_bytes = 64 * 1024;

void field(std::string& out, const char* name, std::int64_t value) {
  append_json_field(out, name, value);
}

// Where an event of the frame happened: its time, and the beam's line and dot clock then.
void beam_fields(std::string& out, const FrameScan& scan, EmuTime at) {
  field(out, "time_us", to_us(at));
  out += ',';
  field(out, "line", line_at(scan, at));
  out += ',';
  field(out, "dot", dot_at(scan, at));
}

// Where one that lasts ended.
void end_fields(std::string& out, const FrameScan& scan, EmuTime at) {
  field(out, "end_line", line_at(scan, at));
  out += ',';
  field(out, "end_dot", dot_at(scan, at));
}

bool flush(TraceWriter& w) {
  if (w.pending.empty()) return true;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(w.pending.data());
  const bool ok = io::output_write(w.file, std::span(bytes, w.pending.size()));
  w.pending.clear();
  if (!ok && w.error.empty()) w.error = w.file.error;
  return ok;
}

}  // namespace

void append_json_field(std::string& out, const char* name, std::int64_t value) {
  out += '"';
  out += name;
  out += "\":";
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void append_event_fields(std::string& out, const VgaWrite& v) {
  field(out, "port", v.port);
  out += ',';
  field(out, "index", v.index);
  out += ',';
  field(out, "value", v.value);
}

void append_event_fields(std::string& out, const VramRun& v) {
  field(out, "offset", v.offset);
  out += ',';
  field(out, "bytes", v.bytes);
}

void append_event_fields(std::string& out, const StatusRead& v) {
  field(out, "value", v.value);
}

void append_frame_fields(std::string& out, const FrameRecord& r) {
  field(out, "start_address", r.scan.start_address);
  out += ',';
  field(out, "panning", r.scan.panning);
  out += ',';
  field(out, "line_compare", r.scan.line_compare);
  out += ',';
  field(out, "curve_record", r.curve_record);
  out += ',';
  field(out, "text_position", r.text_position);
  out += ',';
  field(out, "scroll_phase", r.scroll_phase);
  out += ',';
  field(out, "sound_block", r.sound_block);
  out += ',';
  field(out, "sound_position", r.sound_position);
  out += ',';
  field(out, "timer_interrupts", r.timer_interrupts);
}

void append_trace_line(std::string& out, const FrameRecord& r) {
  out += '{';
  field(out, "frame", r.frame);
  out += ',';
  field(out, "time_us", to_us(r.scan.start_time));
  out += ',';
  append_frame_fields(out, r);
  out += ",\"vga_writes\":[";
  for (std::size_t i = 0; i < r.vga_writes.size(); ++i) {
    const VgaWrite& v = r.vga_writes[i];
    if (i > 0) out += ',';
    out += '{';
    append_event_fields(out, v);
    out += ',';
    beam_fields(out, r.scan, v.at);
    out += '}';
  }
  out += "],\"vram_runs\":[";
  for (std::size_t i = 0; i < r.vram_runs.size(); ++i) {
    const VramRun& v = r.vram_runs[i];
    if (i > 0) out += ',';
    out += '{';
    append_event_fields(out, v);
    out += ',';
    beam_fields(out, r.scan, v.at);
    out += ',';
    end_fields(out, r.scan, v.end);
    out += '}';
  }
  out += "],\"interrupts\":[";
  for (std::size_t i = 0; i < r.interrupts.size(); ++i) {
    const InterruptTaken& t = r.interrupts[i];
    if (i > 0) out += ',';
    out += '{';
    field(out, "irq", t.irq);
    out += ',';
    beam_fields(out, r.scan, t.at);
    out += ',';
    end_fields(out, r.scan, t.end);
    out += '}';
  }
  out += "],\"status_reads\":[";
  for (std::size_t i = 0; i < r.status_reads.size(); ++i) {
    const StatusRead& v = r.status_reads[i];
    if (i > 0) out += ',';
    out += '{';
    append_event_fields(out, v);
    out += ',';
    beam_fields(out, r.scan, v.at);
    out += '}';
  }
  out += "]}";
}

bool trace_open(TraceWriter& w, const std::string& path, bool each_frame, bool chrome_events) {
  w.pending.clear();
  w.error.clear();
  w.each_frame = each_frame;
  w.chrome_events = chrome_events;
  w.chrome = {};
  if (chrome_events) append_chrome_trace_begin(w.pending);
  if (!io::output_open(w.file, path)) {
    w.error = w.file.error;
    return false;
  }
  return true;
}

bool trace_frame(TraceWriter& w, const FrameRecord& record) {
  if (!w.error.empty()) return false;
  if (w.chrome_events) {
    append_chrome_trace_frame(w.pending, w.chrome, record);
  } else {
    append_trace_line(w.pending, record);
    w.pending += '\n';
  }
  if (w.each_frame || w.pending.size() >= write_chunk_bytes) return flush(w);
  return true;
}

bool trace_finish(TraceWriter& w) {
  if (!w.error.empty()) {
    io::output_abandon(w.file);
    return false;
  }
  if (w.chrome_events) append_chrome_trace_end(w.pending, w.chrome);
  if (!flush(w) || !io::output_commit(w.file)) {
    if (w.error.empty()) w.error = w.file.error;
    io::output_abandon(w.file);
    return false;
  }
  return true;
}

void trace_abandon(TraceWriter& w) {
  io::output_abandon(w.file);
}

}  // namespace quimbel
