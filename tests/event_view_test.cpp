// The inspector's event view: each mark lands on the pixel of the beam's line and dot (five
// dots and two lines a pixel), the outlines stand where the CRTC's values put them, the band
// shares each row between what the CPU did, and the pointer lists the events under it.
#include <gtest/gtest.h>

#include <memory>

#include "host/inspect/event_view.h"

namespace quimbel::test {
namespace {

// Mode 0Dh as the BIOS sets it up and the demo splits it: 449 lines, 400 displayed, retrace
// on lines 412 and 413, line compare at 155.
FrameRecord mode_0d_record(int line_compare = 155) {
  FrameRecord r;
  r.frame = 9;
  r.scan.start_time = from_us(500'000);
  r.scan.total_lines = 449;
  r.scan.displayed_lines = 400;
  r.scan.retrace_start = 412;
  r.scan.retrace_end = 414;
  r.scan.line_compare = line_compare;
  r.cpu = {{r.scan.start_time, r.scan.start_time + time_per_frame, CpuActivity::drawing}};
  return r;
}

EmuTime beam(const FrameRecord& r, int line, int dot) {
  return r.scan.start_time + line * time_per_line + dot * time_per_vga_dot;
}

struct View {
  std::unique_ptr<PanelPixels> pixels = std::make_unique<PanelPixels>();
  std::uint32_t at(int x, int y) const {
    return (*pixels)[static_cast<std::size_t>(y * panel_width + x)];
  }
};

View draw(const FrameRecord& r, const FrameRecord* before = nullptr, ViewPointer pointer = {}) {
  View v;
  event_view_draw(r, before, pointer, *v.pixels);
  return v;
}

TEST(EventView, EachMarkLandsOnThePixelOfItsLineAndDot) {
  FrameRecord r = mode_0d_record();
  // The panning 300 ns into line 412 (dot 7: pixel 1, row 206); a start address byte at line
  // 301, dot 794 (pixel 158, row 150); a tick at line 10, dot 403 (pixel 80, row 5).
  r.vga_writes = {{beam(r, 301, 794), 0x3D5, 0x0C, 0x30},
                  {beam(r, 412, 0) + from_ns(300), 0x3C0, 0x13, 5}};
  r.interrupts = {{beam(r, 10, 403), beam(r, 10, 500), 0}};
  const View v = draw(r);
  const std::uint32_t start_high = vga_register_colour(0x3D5, 0x0C);
  const std::uint32_t panning = vga_register_colour(0x3C0, 0x13);
  ASSERT_NE(start_high, panning);
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      EXPECT_EQ(v.at(158 + dx, 150 + dy), start_high) << dx << "," << dy;
      EXPECT_EQ(v.at(1 + dx, 206 + dy), panning) << dx << "," << dy;
    }
  }
  EXPECT_NE(v.at(156, 150), start_high);
  EXPECT_NE(v.at(3, 206), panning);
  // The tick is a stroke of three rows at its pixel.
  const std::uint32_t tick = v.at(80, 5);
  EXPECT_EQ(v.at(80, 4), tick);
  EXPECT_EQ(v.at(80, 6), tick);
  EXPECT_NE(v.at(79, 5), tick);
  EXPECT_NE(v.at(81, 5), tick);
  EXPECT_NE(v.at(80, 8), tick);
}

TEST(EventView, ARunOfDisplayWritesFollowsTheBeamFromItsFirstWriteToItsLast) {
  FrameRecord r = mode_0d_record();
  // From line 420, dot 100 (pixel 20) to line 423, dot 52 (pixel 10): row 210 from pixel 20
  // on (line 421 whole), row 211 whole (line 422) and up to pixel 10 (line 423).
  r.vram_runs = {{beam(r, 420, 100), beam(r, 423, 52), 0x1FE0, 1120}};
  const View v = draw(r);
  const std::uint32_t run = v.at(20, 210);
  EXPECT_EQ(v.at(159, 210), run);
  EXPECT_EQ(v.at(0, 210), run);  // line 421 from its first dot
  EXPECT_EQ(v.at(159, 211), run);
  EXPECT_EQ(v.at(10, 211), run);
  EXPECT_NE(v.at(80, 209), run);
  EXPECT_NE(v.at(80, 212), run);
  // The pointer finds it anywhere on its path.
  EXPECT_EQ(events_under(r, 5, 210).size(), 1u);
  EXPECT_TRUE(events_under(r, 80, 212).empty());
}

TEST(EventView, TheOutlinesStandWhereTheCrtcsValuesPutThem) {
  for (int line_compare : {155, 301}) {
    SCOPED_TRACE(line_compare);
    const View v = draw(mode_0d_record(line_compare));
    // The split: the row of the line after line compare, across the 640 displayed dots.
    const int split_row = (line_compare + 1) / 2;
    EXPECT_NE(v.at(60, split_row), v.at(60, split_row - 1));
    EXPECT_NE(v.at(60, split_row), v.at(60, split_row + 1));
    EXPECT_EQ(v.at(60, split_row - 1), v.at(60, split_row - 4));  // the upper area
    EXPECT_EQ(v.at(60, split_row + 1), v.at(60, split_row + 4));  // the split area
    // The displayed area ends at dot 640 (pixel 128) and line 400 (row 200).
    EXPECT_NE(v.at(127, 100), v.at(126, 100));
    EXPECT_NE(v.at(127, 100), v.at(128, 100));
    EXPECT_EQ(v.at(128, 100), v.at(140, 100));  // blanking
    EXPECT_NE(v.at(60, 199), v.at(60, 198));
    EXPECT_NE(v.at(60, 199), v.at(60, 200));
    // The retrace: lines 412 and 413, row 206, the whole line wide.
    EXPECT_NE(v.at(150, 206), v.at(150, 205));
    EXPECT_NE(v.at(150, 206), v.at(150, 207));
    EXPECT_EQ(v.at(150, 205), v.at(150, 203));
  }
}

TEST(EventView, TheBandSharesEachRowBetweenWhatTheCpuDid) {
  FrameRecord r = mode_0d_record();
  // Waiting through the display, drawing from line 400, a handler for all of lines 412 and
  // 413, and for line 420 of the row of lines 420 and 421.
  r.cpu = {{beam(r, 0, 0), beam(r, 400, 0), CpuActivity::waiting},
           {beam(r, 400, 0), beam(r, 412, 0), CpuActivity::drawing},
           {beam(r, 412, 0), beam(r, 414, 0), CpuActivity::interrupt},
           {beam(r, 414, 0), beam(r, 420, 0), CpuActivity::drawing},
           {beam(r, 420, 0), beam(r, 421, 0), CpuActivity::interrupt},
           {beam(r, 421, 0), beam(r, 449, 0), CpuActivity::drawing}};
  const View v = draw(r);
  const int left = event_band_x;
  const int right = event_band_x + event_band_width - 1;
  const std::uint32_t waiting = v.at(left, 100);
  const std::uint32_t drawing = v.at(left, 202);
  const std::uint32_t handler = v.at(left, 206);
  EXPECT_NE(waiting, drawing);
  EXPECT_NE(handler, drawing);
  EXPECT_NE(handler, waiting);
  EXPECT_EQ(v.at(right, 100), waiting);
  EXPECT_EQ(v.at(right, 206), handler);
  // Half and half: the handler's half first.
  EXPECT_EQ(v.at(left + event_band_width / 2 - 1, 210), handler);
  EXPECT_EQ(v.at(left + event_band_width / 2, 210), drawing);
}

TEST(EventView, ThePointerListsTheEventsUnderItWithTheirRegisters) {
  FrameRecord r = mode_0d_record();
  r.status_reads = {{beam(r, 412, 0), 0x09}};
  r.vga_writes = {{beam(r, 412, 0) + from_ns(300), 0x3C0, 0x13, 5},
                  {beam(r, 427, 400), 0x3D5, 0x0D, 0x4B}};
  const std::vector<ViewEvent> under = events_under(r, 1, 206);
  ASSERT_EQ(under.size(), 2u);
  EXPECT_EQ(under[0].kind, EventKind::status_read);
  EXPECT_EQ(under[0].line, 412);
  EXPECT_EQ(under[0].dot, 0);
  EXPECT_EQ(under[0].value, 0x09u);
  EXPECT_EQ(under[1].kind, EventKind::vga_write);
  EXPECT_EQ(under[1].line, 412);
  EXPECT_EQ(under[1].dot, 7);
  EXPECT_EQ(under[1].port, 0x3C0);
  EXPECT_EQ(under[1].index, 0x13);
  EXPECT_EQ(under[1].name, "PANNING");
  const std::vector<ViewEvent> start = events_under(r, 80, 213);
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].name, "START LOW");
  EXPECT_EQ(vga_register_name(0x3B5, 0x18), "LINE COMPARE");  // the monochrome alias
  EXPECT_EQ(vga_register_name(0x3C0, 0x03), "PALETTE 3");
  // The list beside the grid changes with the pointer, and the frame before shows faded.
  const View plain = draw(r);
  const View pointed = draw(r, nullptr, {1, 206});
  bool list_changed = false;
  for (int y = 0; y < event_grid_height; ++y)
    for (int x = event_list_x; x < panel_width; ++x)
      list_changed |= plain.at(x, y) != pointed.at(x, y);
  EXPECT_TRUE(list_changed);
  FrameRecord before = mode_0d_record();
  before.frame = 8;
  before.vga_writes = {{beam(before, 100, 400), 0x3D5, 0x0C, 0x30}};
  const View faded = draw(r, &before);
  EXPECT_NE(faded.at(80, 50), plain.at(80, 50));
  EXPECT_NE(faded.at(80, 50), vga_register_colour(0x3D5, 0x0C));
}

}  // namespace
}  // namespace quimbel::test
