#include <utility>
#include <vector>

#include "demo/demo.h"
#include "platform/pc.h"
#include "test_support.h"

namespace quimbel::test {
namespace {

struct Edge {
  EmuTime at;
  bool high;
};

void record_edge(void* context, EmuTime at, bool high) {
  static_cast<std::vector<Edge>*>(context)->push_back({at, high});
}

TEST(Startup, MissingCurveFileRingsTheBellAndExitsWithoutSettingTheMode) {
  TempDir dir;
  Rig rig(dir.str());
  std::vector<Edge> edges;
  rig.m().host.speaker = {record_edge, &edges};
  EXPECT_EQ(rig.run(), 1);
  EXPECT_EQ(rig.m().dos.last_failure.name, "QUIMBEL.CRV");
  EXPECT_EQ(rig.m().vga.mode, VideoMode::text_80x25);
  ASSERT_GE(edges.size(), 2u);
  EXPECT_TRUE(edges.front().high);
  const double tone_hz = 1.0 / to_seconds(edges[2].at - edges[0].at);
  EXPECT_NEAR(tone_hz, 896.0, 1.0);
  const double duration = to_seconds(edges.back().at - edges.front().at);
  EXPECT_NEAR(duration, 0.5, 0.01);
}

TEST(Startup, MissingTextFileFailsAfterTheOtherTwoWereRead) {
  TempDir dir;
  dir.write("QUIMBEL.CRV", std::vector<std::uint8_t>(5692, 0x11));
  // The lower-case name must be found too: the failure expected below is the next file's.
  dir.write("quimbel.fnt", std::vector<std::uint8_t>(100, 0x22));
  Rig rig(dir.str());
  EXPECT_EQ(rig.run(), 1);
  EXPECT_EQ(rig.m().dos.last_failure.name, "QUIMBEL.COD");
  EXPECT_EQ(rig.demo->path.path_points[5691], 0x11);
  EXPECT_EQ(rig.demo->text.font_planes[99], 0x22);
  // The 100-byte file fills indexes 0 to 99, so index 100 must keep the zero it started with.
  EXPECT_EQ(rig.demo->text.font_planes[100], 0x00);
}

struct FrameCount {
  Machine* m = nullptr;
  std::uint32_t shown = 0;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> keys;  // after frame n, send code
};

void count_frames(void* context, const Frame& frame) {
  auto& f = *static_cast<FrameCount*>(context);
  f.shown = frame.number;
  // Entries that share a frame number are all sent, in list order, at the machine's current time.
  for (const auto& [after, code] : f.keys) {
    if (after == frame.number) keyboard_send(*f.m, f.m->now, code);
  }
}

TEST(Startup, EmptyStartupFilesAreAcceptedAndTheLoopRunsUntilEsc) {
  TempDir dir;
  write_empty_startup_files(dir);
  Rig rig(dir.str());
  FrameCount frames{&rig.m(), 0, {{5, esc_make_code}}};
  rig.m().host.frame = count_frames;
  rig.m().host.frame_context = &frames;
  EXPECT_EQ(rig.run(), 0);
  EXPECT_EQ(frames.shown, 5u);
  EXPECT_EQ(rig.m().vga.mode, VideoMode::text_80x25);
}

TEST(Startup, EscAlreadyDownEndsTheRunAfterOneIteration) {
  TempDir dir;
  write_empty_startup_files(dir);
  Rig rig(dir.str());
  FrameCount frames{&rig.m(), 0, {}};
  rig.m().host.frame = count_frames;
  rig.m().host.frame_context = &frames;
  // Sent at time 0, before the run starts, so the key is already down at the loop's first check.
  keyboard_send(rig.m(), 0, esc_make_code);
  EXPECT_EQ(rig.run(), 0);
  EXPECT_EQ(frames.shown, 0u);  // the first path step turned the display on; no frame completed
}

TEST(Startup, OtherKeysAndTheReleaseOfEscNeverEndTheLoop) {
  TempDir dir;
  write_empty_startup_files(dir);
  Rig rig(dir.str());
  // Bit 7 marks a release: 0x9E releases 0x1E. The release of Esc after frame 4 must not count, so
  // the loop lasts until the press after frame 9.
  FrameCount frames{
      &rig.m(),
      0,
      {{2, 0x1E}, {3, 0x9E}, {4, esc_make_code | 0x80}, {5, 0x39}, {9, esc_make_code}}};
  rig.m().host.frame = count_frames;
  rig.m().host.frame_context = &frames;
  EXPECT_EQ(rig.run(), 0);
  EXPECT_EQ(frames.shown, 9u);
}

}  // namespace
}  // namespace quimbel::test
