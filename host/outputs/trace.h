// The frame trace: one JSON object a line for every frame shown, written as the frames end
// (io/output_file.h: a file appears under its name only when complete; "-" and pipes are
// written as the run goes).
//
//   {"frame":1,"time_us":412345,"start_address":12441,"panning":5,"line_compare":155,
//    "curve_record":1421,"text_position":0,"scroll_phase":6,"sound_block":1,
//    "sound_position":203,"timer_interrupts":230,
//    "vga_writes":[{"port":960,"index":19,"value":51,"time_us":425437,"line":412},...]}
//
// Every number is a plain JSON integer; times are emulated microseconds since power-on.
#pragma once

#include <cstdint>
#include <string>

#include "host/outputs/chrome_trace.h"
#include "host/run/frame_record.h"
#include "io/output_file.h"

namespace quimbel {

// One frame's line, without the line break.
void append_trace_line(std::string& out, const FrameRecord& record);

// What both trace formats write of a frame: "name":value, and the frame's own values (the
// registers it was scanned with, the demo's state it shows, the interrupts it took) as such
// fields, from "start_address" to "timer_interrupts".
void append_json_field(std::string& out, const char* name, std::int64_t value);
void append_frame_fields(std::string& out, const FrameRecord& record);
// An event's own values, without where the beam was: port, index, value; offset, bytes; value.
void append_event_fields(std::string& out, const VgaWrite& write);
void append_event_fields(std::string& out, const VramRun& run);
void append_event_fields(std::string& out, const StatusRead& read);

struct TraceWriter {
  io::OutputFile file;
  std::string pending;         // lines not yet written
  bool each_frame = false;     // hand every line over at once (a window run watched live)
  bool chrome_events = false;  // the run as Chrome trace events instead (chrome_trace.h)
  ChromeTraceState chrome;
  std::string error;  // the first failure, as "cannot write FILE: reason"
};

// Opens the output; false with w.error set.
bool trace_open(TraceWriter& w, const std::string& path, bool each_frame,
                bool chrome_events = false);
// Appends the frame's line; false (and nothing more is written) once anything has failed.
bool trace_frame(TraceWriter& w, const FrameRecord& record);
// Writes what is left and puts the file in place; false with w.error set.
bool trace_finish(TraceWriter& w);
void trace_abandon(TraceWriter& w);

}  // namespace quimbel
