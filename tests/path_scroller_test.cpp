// The path scroller on the emulated VGA: which record each frame shows, where the start
// address and panning put the window, and that a frame always shows one record whole.
#include <filesystem>
#include <map>
#include <random>
#include <vector>

#include "display_support.h"

namespace quimbel::test {
namespace {

std::string first_frames(const std::vector<std::uint32_t>& frames) {
  std::string s;
  for (std::size_t i = 0; i < frames.size() && i < 8; ++i) s += std::to_string(frames[i]) + " ";
  return s;
}

TEST(PathScroller, WalksBackToRecordOneForwardToTheLastAndBackShowingEachRecordWhole) {
  // Given the scene's curve over its picture,
  TempDir dir;
  write_scene(dir);
  Rig rig(dir.str());
  // the turns of the walk, frame by frame,
  const std::map<std::uint32_t, int> turns = {{1, 1421},    {2, 1420},    {1421, 1},
                                              {1422, 1},    {1423, 2},    {2842, 1421},
                                              {2843, 1422}, {2844, 1422}, {2845, 1421}};
  std::vector<std::uint32_t> wrong;
  FrameTap tap;
  tap.on_frame = [&](const Frame& f) {
    const auto turn = turns.find(f.number);
    const int record = turn != turns.end() ? turn->second : walk_record(f.number);
    const CurvePoint p = scene_point(record);
    const int row_step = turn != turns.end() ? 1 : 13;
    if (layout_mismatches(f, rig.m().vga, start_address(p), p.x & 7, row_step) != 0) {
      wrong.push_back(f.number);
    }
  };

  // when the demo runs for two rounds' turns,
  EXPECT_EQ(run_demo(rig, 2845, tap), 0);

  // then every frame showed its record's start address with its own panning: 1421 first,
  // record 1 and record 1422 twice at the turns, and record 0 never.
  EXPECT_EQ(tap.shown, 2845u);
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " frames wrong, first: " << first_frames(wrong);
}

TEST(PathScroller, StartAddressIsRowTimesEightyPlusXOverEightAndPanningIsXAndSeven) {
  // Given records whose start address and panning are known,
  struct Case {
    CurvePoint point;
    std::uint16_t start;
    unsigned pan;
  };
  const std::vector<Case> cases = {
      {{43, 10}, 805, 3},         // x = 8 * 5 + 3
      {{40, 10}, 805, 0},         // x = 8k to 8k + 7 share one start address
      {{47, 10}, 805, 7},         //
      {{640, 0}, 80, 0},          // x is not clamped: the next memory row
      {{0, 820}, 64, 0},          // y * 80 wraps at 65536
      {{65535, 65535}, 8111, 7},  // both wrap
      {{0, 0}, 0, 0},             // a record a short curve file did not reach
  };
  Rig rig(".");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    set_record(rig.demo->path, 1421 - static_cast<int>(i), cases[i].point);
  }
  std::vector<int> mismatches;
  FrameTap tap;
  tap.on_frame = [&](const Frame& f) {
    const Case& c = cases[f.number - 1];
    mismatches.push_back(layout_mismatches(f, rig.m().vga, c.start, c.pan));
  };

  // when the path scroller shows them one a frame on patterned display memory,
  run_path_program(rig, static_cast<std::uint32_t>(cases.size()), tap);

  // then each frame's window starts at that byte with that panning.
  EXPECT_EQ(mismatches, std::vector<int>(cases.size(), 0));
}

TEST(PathScroller, AFrameNeverShowsOneRecordsStartAddressWithAnothersPanning) {
  // Given records that jump anywhere in display memory with any panning,
  Rig rig(".");
  std::mt19937 random(7);
  std::vector<CurvePoint> shown;
  constexpr std::uint32_t frames = 40;
  for (std::uint32_t n = 1; n <= frames; ++n) {
    const CurvePoint p = {static_cast<std::uint16_t>(random()),
                          static_cast<std::uint16_t>(random())};
    set_record(rig.demo->path, walk_record(n), p);
    shown.push_back(p);
  }
  std::vector<std::uint32_t> wrong;
  FrameTap tap;
  tap.on_frame = [&](const Frame& f) {
    const CurvePoint p = shown[f.number - 1];
    if (layout_mismatches(f, rig.m().vga, start_address(p), p.x & 7) != 0)
      wrong.push_back(f.number);
  };

  // when the path scroller walks them,
  run_path_program(rig, frames, tap);

  // then every frame pairs the start address and the panning of the same record.
  EXPECT_EQ(tap.shown, frames);
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " frames wrong, first: " << first_frames(wrong);
}

TEST(PathScroller, WithTheWholeDemoEachFrameShowsDisplayMemoryAsItsIterationLeftIt) {
  // Given the default data files, text, dots and sound included,
  Rig rig((std::filesystem::path(QUIMBEL_BINARY_DIR) / "data").string());
  std::vector<std::uint32_t> wrong;
  FrameTap tap;
  tap.on_frame = [&](const Frame& f) {
    // The next iteration is waiting for the retrace: memory is as this frame's iteration left
    // it, and the window is at the record of the walk.
    const PathScroller& path = rig.demo->path;
    const int record = walk_record(f.number);
    const CurvePoint p = {path_x(path, record), path_y(path, record)};
    if (layout_mismatches(f, rig.m().vga, start_address(p), p.x & 7) != 0) {
      wrong.push_back(f.number);
    }
  };

  // when the demo runs for a few seconds,
  EXPECT_EQ(run_demo(rig, 150, tap), 0);

  // then no frame shows anything else: the steps after the path step end before the beam
  // reaches the first displayed line.
  EXPECT_EQ(tap.shown, 150u);
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " frames wrong, first: " << first_frames(wrong);
}

TEST(PathScroller, ShortCurveFileLeavesTheRecordsItDoesNotReachAtZero) {
  // Given a curve file that ends after the low byte of record 1421's y,
  TempDir dir;
  write_scene(dir);
  std::vector<std::uint8_t> curve = scene_curve_file();
  put_word(curve, 1421 * 4 + 2, 0x01A0);  // y = 416; only the low byte, 160, is in the file
  curve.resize(1421 * 4 + 3);
  dir.write("QUIMBEL.CRV", curve);
  Rig rig(dir.str());
  std::vector<int> mismatches;
  const CurvePoint read_1421 = {scene_point(1421).x, 160};
  FrameTap tap;
  tap.on_frame = [&](const Frame& f) {
    const CurvePoint p = f.number == 1 ? read_1421 : scene_point(1420);
    mismatches.push_back(layout_mismatches(f, rig.m().vga, start_address(p), p.x & 7));
  };

  // when the demo shows two frames,
  EXPECT_EQ(run_demo(rig, 2, tap), 0);

  // then record 1421 has its y from the one byte read, record 1422 stayed (0, 0), and the
  // records before are as in the file.
  EXPECT_EQ(mismatches, std::vector<int>(2, 0));
  EXPECT_EQ(path_x(rig.demo->path, 1422), 0);
  EXPECT_EQ(path_y(rig.demo->path, 1422), 0);
}

}  // namespace
}  // namespace quimbel::test
