#include "host/outputs/chrome_trace.h"

#include <cstdio>

#include "host/outputs/trace.h"

namespace quimbel {
namespace {

// Microseconds to the nanosecond, rounded down: "412345.678".
void put_us(std::string& out, EmuTime t) {
  const auto ns =
      static_cast<std::int64_t>(static_cast<__int128>(t) * 1'000'000'000 / time_per_second);
  char digits[32];
  std::snprintf(digits, sizeof digits, "%lld.%03d", static_cast<long long>(ns / 1000),
                static_cast<int>(ns % 1000));
  out += digits;
}

void field(std::string& out, const char* name, std::int64_t value) {
  append_json_field(out, name, value);
}

// An event's opening up to its name: {"ph":"X","pid":1,"tid":2,"name":"IRQ 0","ts":...
void open_event(std::string& out, const char* phase, ChromeTrack track, const std::string& name,
                EmuTime at) {
  out += "{\"ph\":\"";
  out += phase;
  out += "\",\"pid\":1,";
  field(out, "tid", static_cast<int>(track));
  out += ",\"name\":\"";
  out += name;  // our own names: no character needs escaping
  out += "\",\"ts\":";
  put_us(out, at);
}

void duration(std::string& out, EmuTime from, EmuTime until) {
  out += ",\"dur\":";
  put_us(out, until - from);
}

void beam_args(std::string& out, const FrameScan& scan, EmuTime at) {
  field(out, "line", line_at(scan, at));
  out += ',';
  field(out, "dot", dot_at(scan, at));
}

void track_name(std::string& out, ChromeTrack track, const char* name) {
  out += "{\"ph\":\"M\",\"pid\":1,";
  field(out, "tid", static_cast<int>(track));
  out += ",\"name\":\"thread_name\",\"args\":{\"name\":\"";
  out += name;
  out += "\"}},";
  out += "{\"ph\":\"M\",\"pid\":1,";
  field(out, "tid", static_cast<int>(track));
  out += ",\"name\":\"thread_sort_index\",\"args\":{";
  field(out, "sort_index", static_cast<int>(track));
  out += "}},";
}

}  // namespace

void append_chrome_trace_begin(std::string& out) {
  out += "{\"traceEvents\":[\n";
  out +=
      "{\"ph\":\"M\",\"pid\":1,\"tid\":0,\"name\":\"process_name\",\"args\":{\"name\":"
      "\"quimbel (emulated time)\"}},\n";
  track_name(out, ChromeTrack::frames, "frames");
  track_name(out, ChromeTrack::interrupts, "interrupts");
  track_name(out, ChromeTrack::vga_writes, "VGA writes");
  track_name(out, ChromeTrack::sound_blocks, "sound blocks");
  track_name(out, ChromeTrack::display_memory, "display memory writes");
  track_name(out, ChromeTrack::status_reads, "status reads (3DAh)");
  out += '\n';
}

void append_chrome_trace_frame(std::string& out, ChromeTraceState& state, const FrameRecord& r) {
  const EmuTime start = r.scan.start_time;
  const EmuTime end = start + r.scan.total_lines * time_per_line;
  // The block the player was in as the frame began.
  if (!state.block_open || state.block != r.sound_block) {
    if (state.block_open) {
      open_event(out, "E", ChromeTrack::sound_blocks, "block " + std::to_string(state.block),
                 start);
      out += "},\n";
    }
    open_event(out, "B", ChromeTrack::sound_blocks, "block " + std::to_string(r.sound_block),
               start);
    out += "},\n";
    state.block_open = true;
    state.block = r.sound_block;
  }
  open_event(out, "X", ChromeTrack::frames, "frame " + std::to_string(r.frame), start);
  duration(out, start, end);
  out += ",\"args\":{";
  field(out, "frame", r.frame);
  out += ',';
  append_frame_fields(out, r);
  out += "}},\n";
  for (const InterruptTaken& t : r.interrupts) {
    open_event(out, "X", ChromeTrack::interrupts, "IRQ " + std::to_string(t.irq), t.at);
    duration(out, t.at, t.end);
    out += ",\"args\":{";
    beam_args(out, r.scan, t.at);
    out += "}},\n";
  }
  for (const VgaWrite& v : r.vga_writes) {
    open_event(out, "i", ChromeTrack::vga_writes, vga_register_name(v.port, v.index), v.at);
    out += ",\"s\":\"t\",\"args\":{";
    append_event_fields(out, v);
    out += ',';
    beam_args(out, r.scan, v.at);
    out += "}},\n";
  }
  for (const VramRun& v : r.vram_runs) {
    open_event(out, "X", ChromeTrack::display_memory, std::to_string(v.bytes) + " bytes", v.at);
    duration(out, v.at, v.end);
    out += ",\"args\":{";
    append_event_fields(out, v);
    out += ',';
    beam_args(out, r.scan, v.at);
    out += "}},\n";
  }
  for (const StatusRead& s : r.status_reads) {
    open_event(out, "i", ChromeTrack::status_reads, "read", s.at);
    out += ",\"s\":\"t\",\"args\":{";
    append_event_fields(out, s);
    out += ',';
    beam_args(out, r.scan, s.at);
    out += "}},\n";
  }
  state.last_time = end;
}

void append_chrome_trace_end(std::string& out, ChromeTraceState& state) {
  if (state.block_open) {
    open_event(out, "E", ChromeTrack::sound_blocks, "block " + std::to_string(state.block),
               state.last_time);
    out += "},\n";
    state.block_open = false;
  }
  // The last event is followed by a comma like the others; this one closes the list.
  out +=
      "{\"ph\":\"M\",\"pid\":1,\"tid\":0,\"name\":\"process_sort_index\",\"args\":{"
      "\"sort_index\":0}}\n";
  out += "],\"displayTimeUnit\":\"ns\"}\n";
}

}  // namespace quimbel
