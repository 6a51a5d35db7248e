// The frame trace and the records under it: each frame's latched start address and panning
// are what the frame shows; each VGA write shows where the latches say it does; the demo's
// own values are those of the frame shown; and watching changes nothing the run produces.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "display_support.h"
#include "host/headless.h"
#include "host/inspect/panel.h"
#include "host/outputs/png.h"
#include "host/outputs/trace.h"
#include "host/run/exit_status.h"
#include "host/run/run.h"
#include "tools/assets/png_io.h"

namespace quimbel::test {
namespace {

const std::string default_data = QUIMBEL_BINARY_DIR "/data";

Options headless(const std::string& dir, std::uint32_t frames) {
  Options o;
  o.dir = dir;
  o.headless = true;
  o.frames_given = true;
  o.frames = frames;
  return o;
}

// The integer after "name": from `from` on; the trace's own fields come before its writes.
std::int64_t json_int(const std::string& line, const std::string& name, std::size_t from = 0) {
  const std::size_t at = line.find("\"" + name + "\":", from);
  EXPECT_NE(at, std::string::npos) << name;
  if (at == std::string::npos) return -1;
  return std::strtoll(line.c_str() + at + name.size() + 3, nullptr, 10);
}

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream f(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(f, line);) lines.push_back(line);
  return lines;
}

// Every record of a run of the default content, and optionally its frames and sound.
struct Watched {
  std::vector<FrameRecord> records;
  std::vector<std::uint64_t> frame_hashes;
  std::uint64_t sound_hash = 1469598103934665603ull;
  std::int64_t samples = 0;
};

std::uint64_t fnv(std::uint64_t h, const void* bytes, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

Watched watch_run(const std::string& dir, std::uint32_t frames, bool with_records) {
  Watched w;
  RunSetup setup;
  setup.directory = dir;
  setup.sound = true;
  setup.esc_after_frame = frames;
  RunHooks hooks;
  hooks.frame.add([&w](const Frame& f) {
    w.frame_hashes.push_back(fnv(1469598103934665603ull, f.pixels.data(), sizeof f.pixels));
  });
  hooks.sound.add([&w](const std::int16_t* samples, std::size_t n) {
    w.sound_hash = fnv(w.sound_hash, samples, n * sizeof *samples);
    w.samples += static_cast<std::int64_t>(n);
  });
  if (with_records) hooks.record.add([&w](const FrameRecord& r) { w.records.push_back(r); });
  auto run = std::make_unique<Run>();
  run_start(*run, setup, hooks);
  EXPECT_EQ(run_to_end(*run).status, exit_ok);
  return w;
}

TEST(FrameTrace, TheStartAddressAndPanningOfAFullCurveCycleAreWhatTheFramesShow) {
  // Given the trace of a whole round of the curve, 2,844 frames of the default content,
  constexpr std::uint32_t cycle = 2844;
  TempDir out;
  Options o = headless(default_data, cycle);
  o.trace = (out.path() / "trace.jsonl").string();
  ASSERT_EQ(run_headless(o), exit_ok);
  const std::vector<std::string> lines = read_lines(o.trace);
  ASSERT_EQ(lines.size(), cycle);

  // when each frame is compared with display memory read from the traced registers,
  Rig rig(default_data);
  PathScroller curve;  // the curve file's records, to check the record named
  {
    std::ifstream f(default_data + "/QUIMBEL.CRV", std::ios::binary);
    f.read(reinterpret_cast<char*>(curve.path_points.data()), curve_file_size);
  }
  FrameTap tap;
  int mismatched_frames = 0;
  tap.on_frame = [&](const Frame& frame) {
    const std::string& line = lines[frame.number - 1];
    ASSERT_EQ(json_int(line, "frame"), frame.number);
    const auto start = static_cast<std::uint16_t>(json_int(line, "start_address"));
    const auto pan = static_cast<unsigned>(json_int(line, "panning"));
    if (layout_mismatches(frame, rig.m().vga, start, pan, 7) != 0) ++mismatched_frames;
    // and the record the trace names is the walk's, whose position they are,
    const int record = static_cast<int>(json_int(line, "curve_record"));
    EXPECT_EQ(record, walk_record(frame.number)) << frame.number;
    const CurvePoint p{path_x(curve, record), path_y(curve, record)};
    EXPECT_EQ(start, start_address(p)) << frame.number;
    EXPECT_EQ(pan, p.x & 7u) << frame.number;
  };
  ASSERT_EQ(run_demo(rig, cycle, tap), 0);
  // then every frame shows the memory its traced start address and panning select.
  EXPECT_EQ(tap.shown, cycle);
  EXPECT_EQ(mismatched_frames, 0);
}

TEST(FrameTrace, WatchingChangesNeitherTheFramesNorTheSound) {
  const Watched plain = watch_run(default_data, 300, false);
  const Watched watched = watch_run(default_data, 300, true);
  EXPECT_EQ(watched.records.size(), 300u);
  EXPECT_EQ(plain.frame_hashes, watched.frame_hashes);
  EXPECT_EQ(plain.samples, watched.samples);
  EXPECT_EQ(plain.sound_hash, watched.sound_hash);
}

TEST(FrameTrace, EachWriteShowsWhereTheLatchesSayItDoes) {
  // Given the records of a run,
  const Watched w = watch_run(default_data, 120, true);
  ASSERT_EQ(w.records.size(), 120u);
  for (std::size_t n = 0; n + 2 < w.records.size(); ++n) {
    SCOPED_TRACE(n + 1);
    const FrameRecord& r = w.records[n];
    EXPECT_EQ(r.frame, n + 1);
    int panning_writes = 0;
    int start = 0;
    for (const VgaWrite& v : r.vga_writes) {
      const int line = line_at(r.scan, v.at);
      EXPECT_GE(line, 0);
      EXPECT_LT(line, r.scan.total_lines);
      if (v.port == 0x3C0 && v.index == 0x13) {
        // the panning is written as the retrace begins and shows from the next frame;
        ++panning_writes;
        EXPECT_EQ(line, r.scan.retrace_start);
        EXPECT_EQ(v.value, w.records[n + 1].scan.panning);
      }
      if (v.port == 0x3D5 && (v.index == 0x0C || v.index == 0x0D)) {
        // the start address after the retrace, shown from the frame after the next retrace.
        EXPECT_GE(line, r.scan.retrace_end);
        start = v.index == 0x0C ? (start & 0xFF) | v.value << 8 : (start & 0xFF00) | v.value;
      }
    }
    EXPECT_EQ(panning_writes, 1);
    EXPECT_EQ(start, w.records[n + 2].scan.start_address);
  }
}

// Where the beam was, worked out from the hardware's own timing rather than the record's:
// 800 dots of 25.175 MHz a line, retrace from the start of line 412 (the CRTC's vertical
// retrace start), and the player's timer ticking every 74 clocks of 1.193182 MHz.
struct BeamAt {
  int line = 0;
  int dot = 0;
};
BeamAt beam_after(double seconds) {
  const double dots = seconds * 25.175e6;
  const auto whole = static_cast<std::int64_t>(dots);
  return {static_cast<int>(whole / 800), static_cast<int>(whole % 800)};
}
double seconds_between(EmuTime from, EmuTime to) {
  return static_cast<double>(to - from) / static_cast<double>(time_per_second);
}

TEST(FrameTrace, EachEventStandsWhereTheBeamWasWhenItHappened) {
  // Given the records of a run,
  const Watched w = watch_run(default_data, 60, true);
  ASSERT_EQ(w.records.size(), 60u);
  const double tick_s = 74 / 1.193182e6;
  for (std::size_t n = 1; n + 1 < w.records.size(); ++n) {
    SCOPED_TRACE(n + 1);
    const FrameRecord& r = w.records[n];
    ASSERT_EQ(r.scan.retrace_start, 412);
    const EmuTime retrace = r.scan.start_time + 412 * time_per_line;
    // the wait for the retrace ends with the read that first sees its bit, at the retrace's
    // first dot, or where an interrupt taken there returned;
    int retrace_reads = 0;
    for (const StatusRead& s : r.status_reads) {
      if ((s.value & 0x08) == 0) continue;
      ++retrace_reads;
      // (A tick taken as that read began holds it back to the handler's end; one whose
      // handler ends later than a read before the retrace's start holds it to a read after.)
      EmuTime expected_read = retrace;
      for (const InterruptTaken& i : r.interrupts) {
        if (i.at == retrace) expected_read = i.end;
        if (i.at < retrace && i.end + from_ns(150) > retrace) expected_read = i.end + from_ns(150);
      }
      EXPECT_EQ(s.at, expected_read);
      const bool after_interrupt = expected_read != retrace;
      if (!after_interrupt) {
        EXPECT_EQ(line_at(r.scan, s.at), 412);
        EXPECT_EQ(dot_at(r.scan, s.at), 0);
      }
      // and the panning goes out 300 ns later (two port bytes of 150 ns: 7.55 dots) unless a
      // tick comes between.
      for (const VgaWrite& v : r.vga_writes) {
        if (v.port != 0x3C0 || v.index != 0x13) continue;
        if (after_interrupt || v.at - s.at != from_ns(300)) continue;
        const BeamAt expected = beam_after(seconds_between(r.scan.start_time, retrace) + 300e-9);
        EXPECT_EQ(line_at(r.scan, v.at), expected.line);
        EXPECT_EQ(dot_at(r.scan, v.at), expected.dot);
        EXPECT_EQ(expected.dot, 7);
      }
    }
    EXPECT_EQ(retrace_reads, 1);
    // While the program waits through the display the ticks are taken as they come: each
    // k ticks after the frame's first, where the timer's clock puts it.
    ASSERT_FALSE(r.interrupts.empty());
    const InterruptTaken& first = r.interrupts.front();
    ASSERT_LT(line_at(r.scan, first.at), 3);
    const double first_s = seconds_between(r.scan.start_time, first.at);
    int checked = 0;
    for (std::size_t k = 0; k < r.interrupts.size(); ++k) {
      const InterruptTaken& i = r.interrupts[k];
      if (line_at(r.scan, i.at) >= 400) break;
      EXPECT_EQ(i.irq, 0);
      const BeamAt expected = beam_after(first_s + static_cast<double>(k) * tick_s);
      EXPECT_EQ(line_at(r.scan, i.at), expected.line) << k;
      EXPECT_EQ(dot_at(r.scan, i.at), expected.dot) << k;
      ++checked;
    }
    EXPECT_GE(checked, 200);
    // The text band goes out as the retrace begins, a run for each plane of a cell: its map
    // mask written, then its 53 glyph rows of five bytes, 80 ns a byte;
    int band_runs = 0;
    for (const VramRun& v : r.vram_runs) {
      if (line_at(r.scan, v.at) < 412 || v.bytes != 265) continue;
      ++band_runs;
      EmuTime handlers = 0;  // a tick taken inside the blit stays inside its run
      for (const InterruptTaken& i : r.interrupts)
        if (i.at >= v.at && i.end <= v.end) handlers += i.end - i.at;
      EXPECT_EQ(v.end - v.at - handlers, from_ns(80) * 264);
      const auto mask = std::find_if(r.vga_writes.rbegin(), r.vga_writes.rend(),
                                     [&](const VgaWrite& x) { return x.at < v.at; });
      ASSERT_NE(mask, r.vga_writes.rend());
      EXPECT_EQ(mask->port, 0x3C5);
      EXPECT_EQ(mask->index, 0x02);
    }
    EXPECT_GE(band_runs, 12);
  }
}

TEST(FrameTrace, TheCpuSpansCoverTheFrameAndSayWhatItDid) {
  const Watched w = watch_run(default_data, 30, true);
  ASSERT_EQ(w.records.size(), 30u);
  for (std::size_t n = 1; n + 1 < w.records.size(); ++n) {
    SCOPED_TRACE(n + 1);
    const FrameRecord& r = w.records[n];
    // Span after span, from the frame's first line to the end of its last;
    ASSERT_FALSE(r.cpu.empty());
    EXPECT_EQ(r.cpu.front().from, r.scan.start_time);
    EXPECT_EQ(r.cpu.back().until, r.scan.start_time + time_per_frame);
    for (std::size_t i = 1; i < r.cpu.size(); ++i) EXPECT_EQ(r.cpu[i].from, r.cpu[i - 1].until);
    // each interrupt taken inside the frame is one interrupt span of the same times;
    std::vector<std::pair<EmuTime, EmuTime>> handlers, taken;
    for (const CpuSpan& c : r.cpu)
      if (c.what == CpuActivity::interrupt) handlers.emplace_back(c.from, c.until);
    for (const InterruptTaken& i : r.interrupts) taken.emplace_back(i.at, i.end);
    // (one taken in the frame before may end in this one)
    if (!handlers.empty() && handlers.front().first == r.scan.start_time &&
        (taken.empty() || taken.front().first != r.scan.start_time)) {
      handlers.erase(handlers.begin());
    }
    if (!taken.empty() && taken.back().second > r.scan.start_time + time_per_frame)
      taken.back().second = r.scan.start_time + time_per_frame;
    EXPECT_EQ(handlers, taken);
    // the program waits for the retrace through the display, and draws as it begins.
    auto doing_at = [&](int line, int dot) {
      const EmuTime at = r.scan.start_time + line * time_per_line + dot * time_per_vga_dot;
      for (const CpuSpan& c : r.cpu)
        if (c.from <= at && at < c.until) return c.what;
      return CpuActivity::idle;
    };
    int waiting = 0;
    for (int line = 0; line < 400; ++line) waiting += doing_at(line, 700) == CpuActivity::waiting;
    EXPECT_GE(waiting, 350);
    int drawing = 0;
    for (int line = 413; line < 425; ++line) drawing += doing_at(line, 400) == CpuActivity::drawing;
    EXPECT_GE(drawing, 9);
  }
}

TEST(FrameTrace, TheDemosValuesAreThoseOfTheFrameShown) {
  // Given a run long enough for the sound to play blocks 1 to 4 (208.6 frames each),
  const Watched w = watch_run(default_data, 700, true);
  ASSERT_EQ(w.records.size(), 700u);
  std::vector<int> blocks;
  for (std::size_t n = 0; n < w.records.size(); ++n) {
    SCOPED_TRACE(n + 1);
    const FrameRecord& r = w.records[n];
    // the scroller's step before the frame drew its band: phase 6 on frame 1, and one
    // character on every seventh frame, until the text's end;
    const auto frame = static_cast<int>(r.frame);
    if (frame < 7 * 40) {
      EXPECT_EQ(r.scroll_phase, frame % 7 == 0 ? 7 : 7 - frame % 7);
      EXPECT_EQ(r.text_position, frame / 7);
    }
    // each timer interrupt loads one count, and the position moves on by the counts loaded;
    EXPECT_LE(r.timer_interrupts, r.pwm_counts.size() + 1);
    EXPECT_GE(r.timer_interrupts + 1, r.pwm_counts.size());
    if (n == 0 || r.sound_block != blocks.back()) blocks.push_back(r.sound_block);
    if (n + 1 < w.records.size() && w.records[n + 1].sound_block == r.sound_block) {
      EXPECT_EQ(w.records[n + 1].sound_position, r.sound_position + r.pwm_counts.size());
    }
  }
  // and the blocks follow the player's sequence.
  EXPECT_EQ(blocks, (std::vector<int>{1, 2, 3, 4}));
  const FrameRecord& steady = w.records[100];
  EXPECT_GE(steady.pwm_counts.size(), 230u);
  EXPECT_LE(steady.pwm_counts.size(), 231u);
}

TEST(FrameTrace, ALineIsOneJsonObjectOfPlainIntegers) {
  FrameRecord r;
  r.frame = 7;
  r.scan.start_time = from_us(1000);
  r.scan.total_lines = 449;
  r.scan.start_address = 0x3098;
  r.scan.panning = 3;
  r.scan.line_compare = 155;
  r.curve_record = 1415;
  r.text_position = 1;
  r.scroll_phase = 7;
  r.sound_block = 2;
  r.sound_position = 47983;
  r.timer_interrupts = 231;
  // 300 ns into line 412 is 7.55 dot clocks of 25.175 MHz; 20 µs into line 427, 503.5; the
  // lines are 31.778 µs.
  const EmuTime line_412 = r.scan.start_time + 412 * time_per_line;
  const EmuTime line_427 = r.scan.start_time + 427 * time_per_line;
  r.vga_writes = {{line_412 + from_ns(300), 0x3C0, 0x13, 3}, {line_427, 0x3D5, 0x0C, 0x30}};
  r.vram_runs = {{line_412 + from_ns(1000), line_427 + from_us(20), 0x1FE0, 2240}};
  r.interrupts = {{line_412 - from_ns(10), line_412 + from_ns(1300), 0}};
  r.status_reads = {{line_412, 0x09}};
  std::string line;
  append_trace_line(line, r);
  EXPECT_EQ(line,
            "{\"frame\":7,\"time_us\":1000,\"start_address\":12440,\"panning\":3,"
            "\"line_compare\":155,\"curve_record\":1415,\"text_position\":1,\"scroll_phase\":7,"
            "\"sound_block\":2,\"sound_position\":47983,\"timer_interrupts\":231,\"vga_writes\":["
            "{\"port\":960,\"index\":19,\"value\":3,\"time_us\":14092,\"line\":412,\"dot\":7},"
            "{\"port\":981,\"index\":12,\"value\":48,\"time_us\":14569,\"line\":427,\"dot\":0}],"
            "\"vram_runs\":[{\"offset\":8160,\"bytes\":2240,\"time_us\":14093,\"line\":412,"
            "\"dot\":25,\"end_line\":427,\"end_dot\":503}],"
            "\"interrupts\":[{\"irq\":0,\"time_us\":14092,\"line\":411,\"dot\":799,"
            "\"end_line\":412,\"end_dot\":32}],"
            "\"status_reads\":[{\"value\":9,\"time_us\":14092,\"line\":412,\"dot\":0}]}");
}

TEST(FrameTrace, AnOutputThatCannotBeWrittenFailsTheRunNamingIt) {
  TempDir dir;
  Options o = headless(default_data, 2);
  o.trace = (dir.path() / "missing" / "trace.jsonl").string();
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_headless(o), exit_output_failed);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot write " + o.trace), std::string::npos) << err;
}

TEST(FrameTrace, DashIsStandardOutputLineByLine) {
  const std::string command = "'" QUIMBEL_BINARY_DIR "/bin/quimbel' --dir '" + default_data +
                              "' --headless --frames 4 --trace -";
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  EXPECT_EQ(pclose(out), 0);
  std::size_t line_start = 0;
  for (std::uint32_t frame = 1; frame <= 4; ++frame) {
    const std::size_t end = text.find('\n', line_start);
    ASSERT_NE(end, std::string::npos) << frame;
    const std::string line = text.substr(line_start, end - line_start);
    EXPECT_EQ(line.front(), '{');
    EXPECT_EQ(line.back(), '}');
    EXPECT_EQ(json_int(line, "frame"), frame);
    line_start = end + 1;
  }
  EXPECT_EQ(line_start, text.size());
}

TEST(InspectShot, TheFrameAt4To3BesideItsPanelAsTheWindowShowsItAtTwice) {
  // Given a shot of frame 40 and its inspector shot,
  TempDir dir;
  Options o = headless(default_data, 41);
  const std::string shot = (dir.path() / "frame.png").string();
  const std::string inspected = (dir.path() / "inspected.png").string();
  o.shots = {{40, shot}};
  o.inspect_shots = {{40, inspected}};
  ASSERT_EQ(run_headless(o), exit_ok);
  const assets::PngImage frame = assets::read_png(shot);
  const assets::PngImage view = assets::read_png(inspected);
  // then the picture fills the left 640x480, each pixel twice as wide and 2.4 rows tall,
  ASSERT_EQ(view.width, 1280);
  ASSERT_EQ(view.height, 480);
  int differing = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      const std::size_t v = (static_cast<std::size_t>(y) * 1280 + x) * 3;
      const std::size_t f = (static_cast<std::size_t>(y * 200 / 480) * 320 + x / 2) * 3;
      for (int k = 0; k < 3; ++k) differing += view.pixels[v + k] != frame.pixels[f + k];
    }
  }
  EXPECT_EQ(differing, 0);
  // and the panel beside it is drawn.
  std::size_t lit = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 640; x < 1280; ++x) {
      const std::size_t v = (static_cast<std::size_t>(y) * 1280 + x) * 3;
      lit += view.pixels[v] > 0x80 || view.pixels[v + 1] > 0x80 || view.pixels[v + 2] > 0x80;
    }
  }
  EXPECT_GT(lit, 20000u);

  // A frame the run does not reach is named, as for a frame shot.
  Options late = headless(default_data, 3);
  late.inspect_shots = {{9, (dir.path() / "late.png").string()}};
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_headless(late), exit_usage);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("frame 9 was not shown"),
            std::string::npos);
}

TEST(InspectorPanel, DrawnAgainIntoOneBufferItIsWhatAFreshDrawingIs) {
  // Given the records of a run and the picture each frame was shown with,
  struct Drawn {
    PanelCache cache;
    std::vector<std::shared_ptr<const PanelPicture>> pictures;
    Watched watched;
    quimbel::Run* run = nullptr;
  } d;
  RunSetup setup;
  setup.directory = default_data;
  setup.esc_after_frame = 90;
  RunHooks hooks;
  hooks.frame.add([&d](const Frame&) {
    d.pictures.push_back(panel_take_picture(d.cache, *d.run->machine, *d.run->demo));
  });
  hooks.record.add([&d](const FrameRecord& r) { d.watched.records.push_back(r); });
  auto run = std::make_unique<quimbel::Run>();
  d.run = run.get();
  run_start(*run, setup, hooks);
  ASSERT_EQ(run_to_end(*run).status, exit_ok);
  ASSERT_EQ(d.watched.records.size(), 90u);
  EXPECT_EQ(d.cache.pictures_made, 1u);  // the picture never changes after start-up

  // when each panel is drawn into the same buffer with its memo, and alone into a fresh one,
  auto kept = std::make_unique<PanelPixels>();
  auto fresh = std::make_unique<PanelPixels>();
  PanelMemo memo;
  int differing_frames = 0;
  for (std::size_t i = 0; i < d.watched.records.size(); ++i) {
    const FrameRecord& r = d.watched.records[i];
    panel_draw(*d.pictures[i], r, *kept, &memo);
    panel_draw(*d.pictures[i], r, *fresh);
    if (*kept != *fresh) ++differing_frames;
  }
  // then the two are the same, frame after frame.
  EXPECT_EQ(differing_frames, 0);
}

std::vector<std::uint8_t> file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The 16-bit samples of a WAV file's data chunk.
std::vector<std::int16_t> wav_samples(const std::string& path) {
  const std::vector<std::uint8_t> bytes = file_bytes(path);
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::uint32_t size = bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 |
                               static_cast<std::uint32_t>(bytes[at + 7]) << 24;
    if (std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                   bytes.begin() + static_cast<std::ptrdiff_t>(at + 4), "data")) {
      std::vector<std::int16_t> samples(size / 2);
      std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
      return samples;
    }
    at += 8 + size + (size & 1);
  }
  ADD_FAILURE() << path << " has no data chunk";
  return {};
}

TEST(StartFrame, ShotsTraceAndSoundAreWhatARunFromTheStartWritesFromThatFrameOn) {
  // Given a run from the start, and runs that begin at a later frame,
  constexpr std::uint32_t frames = 400;
  TempDir dir;
  const auto file = [&](const std::string& name) { return (dir.path() / name).string(); };
  Options whole = headless(default_data, frames);
  whole.wav = file("whole.wav");
  whole.trace = file("whole.jsonl");
  const std::uint32_t starts[] = {2, 141, 397};
  for (std::uint32_t n : starts) {
    whole.shots.push_back({n, file("whole-" + std::to_string(n) + ".png")});
    whole.shots.push_back({n + 2, file("whole-" + std::to_string(n + 2) + ".png")});
  }
  ASSERT_EQ(run_headless(whole), exit_ok);
  const std::vector<std::int16_t> all = wav_samples(whole.wav);
  const std::vector<std::string> all_lines = read_lines(whole.trace);
  ASSERT_EQ(all_lines.size(), frames);

  for (std::uint32_t n : starts) {
    SCOPED_TRACE("--start-frame " + std::to_string(n));
    Options late = headless(default_data, frames);
    late.start_frame = n;
    late.wav = file("late.wav");
    late.trace = file("late.jsonl");
    late.shots = {{n, file("late-a.png")}, {n + 2, file("late-b.png")}};
    ASSERT_EQ(run_headless(late), exit_ok);
    // the shots are the same files,
    EXPECT_EQ(file_bytes(late.shots[0].file),
              file_bytes(file("whole-" + std::to_string(n) + ".png")));
    EXPECT_EQ(file_bytes(late.shots[1].file),
              file_bytes(file("whole-" + std::to_string(n + 2) + ".png")));
    // the trace is the whole run's from frame n on, line for line,
    const std::vector<std::string> lines = read_lines(late.trace);
    ASSERT_EQ(lines.size(), frames - n + 1);
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], all_lines[n - 1 + i]) << i;
    // and the sound is the whole run's from where frame n - 1 was complete, at the end of its
    // last displayed line (its start time from the trace, to the microsecond), to the end.
    const std::vector<std::int16_t> sound = wav_samples(late.wav);
    const double shown_s =
        static_cast<double>(json_int(all_lines[n - 2], "time_us")) / 1e6 + 400 * 800 / 25.175e6;
    const auto expected_first = static_cast<std::int64_t>(shown_s * 48000);
    const auto first =
        static_cast<std::int64_t>(all.size()) - static_cast<std::int64_t>(sound.size());
    EXPECT_LE(std::abs(first - expected_first), 1) << first << " " << expected_first;
    ASSERT_GE(first, 0);
    EXPECT_TRUE(std::equal(sound.begin(), sound.end(), all.begin() + first));
  }
}

}  // namespace
}  // namespace quimbel::test
