// The run as Chrome trace events (--trace-format perfetto): one JSON object,
//
//   {"traceEvents":[
//     {"ph":"M","pid":1,"tid":1,"name":"thread_name","args":{"name":"frames"}},...,
//     {"ph":"X","pid":1,"tid":1,"name":"frame 1","ts":412345.678,"dur":14268.475,"args":{...}},
//     {"ph":"X","pid":1,"tid":2,"name":"IRQ 0","ts":412346.001,"dur":3.700},
//     {"ph":"i","s":"t","pid":1,"tid":3,"name":"PANNING","ts":425437.112,"args":{...}},
//     {"ph":"B","pid":1,"tid":4,"name":"block 1","ts":412345.678},...
//   ],"displayTimeUnit":"ns"}
//
// that Perfetto and the browsers' trace viewers open: `ts` and `dur` in microseconds of
// emulated time (to the nanosecond), one track (tid) each for the frames, the interrupts, the
// VGA register writes, the sound blocks the player plays, the runs of display memory writes
// and the status register's reads. The frames' args are the JSON-lines trace's fields; each
// event's args say where the beam was (line, dot).
#pragma once

#include <cstdint>
#include <string>

#include "host/run/frame_record.h"

namespace quimbel {

enum class ChromeTrack : int {
  frames = 1,
  interrupts,
  vga_writes,
  sound_blocks,
  display_memory,
  status_reads,
};

// What the events written so far leave open: the sound block playing.
struct ChromeTraceState {
  bool block_open = false;
  std::uint16_t block = 0;
  EmuTime last_time = 0;  // the end of the last frame written
};

// The object's opening and the tracks' names.
void append_chrome_trace_begin(std::string& out);
// One frame's events, each followed by a comma.
void append_chrome_trace_frame(std::string& out, ChromeTraceState& state, const FrameRecord& r);
// The sound block left open ends with the last frame; the object closes.
void append_chrome_trace_end(std::string& out, ChromeTraceState& state);

}  // namespace quimbel
