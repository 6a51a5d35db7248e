// Frame shots of the headless runner: the PNG holds the frame as shown, and a shot that is
// not reached or cannot be written fails the run by name.
#include <filesystem>
#include <string>

#include "display_support.h"
#include "host/headless.h"
#include "host/outputs/png.h"
#include "host/run/exit_status.h"
#include "tools/assets/png_io.h"

namespace quimbel::test {
namespace {

Options headless(const TempDir& dir, std::uint32_t frames) {
  Options o;
  o.dir = dir.str();
  o.headless = true;
  o.frames_given = true;
  o.frames = frames;
  return o;
}

TEST(FrameShot, WritesTheFrameAsShownAsA320x200RgbPng) {
  // Given the scene, and its frames 1 and 3 as the demo shows them,
  TempDir dir;
  write_scene(dir);
  std::vector<std::uint8_t> shown_1, shown_3;
  {
    Rig rig(dir.str());
    FrameTap tap;
    tap.on_frame = [&](const Frame& f) {
      if (f.number == 1) shown_1 = frame_rgb(f);
      if (f.number == 3) shown_3 = frame_rgb(f);
    };
    ASSERT_EQ(run_demo(rig, 3, tap), 0);
  }
  // when the headless runner takes shots of them,
  Options o = headless(dir, 3);
  const std::string a = (dir.path() / "a.png").string(), b = (dir.path() / "b.png").string();
  o.shots = {{3, b}, {1, a}};
  ASSERT_EQ(run_headless(o), exit_ok);

  // then each file holds its frame, pixel for pixel, and no temporary file is left.
  const assets::PngImage read_a = assets::read_png(a);
  const assets::PngImage read_b = assets::read_png(b);
  EXPECT_EQ(read_a.width, 320);
  EXPECT_EQ(read_a.height, 200);
  EXPECT_FALSE(read_a.indexed);
  EXPECT_TRUE(read_a.pixels == shown_1);
  EXPECT_TRUE(read_b.pixels == shown_3);
  EXPECT_FALSE(read_a.pixels == read_b.pixels);  // the window moved between the two
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
  }
}

TEST(FrameShot, AFrameTheRunDoesNotReachFailsTheRunNamingTheFrame) {
  // Given a run of two frames,
  TempDir dir;
  write_scene(dir);
  Options o = headless(dir, 2);
  const std::string late = (dir.path() / "late.png").string();
  o.shots = {{1, (dir.path() / "early.png").string()}, {5, late}};
  // when a shot of frame 5 is asked for,
  testing::internal::CaptureStderr();
  const int status = run_headless(o);
  const std::string error = testing::internal::GetCapturedStderr();
  // then the run ends with status 2 and says which frame and file, and writes no such file.
  EXPECT_EQ(status, exit_usage);
  EXPECT_EQ(error,
            "quimbel: frame 5 was not shown (the run showed 2), so " + late + " was not written\n");
  EXPECT_FALSE(std::filesystem::exists(late));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "early.png"));
}

TEST(FrameShot, AShotThatCannotBeWrittenFailsTheRunWithTheReason) {
  // Given a shot into a folder that does not exist,
  TempDir dir;
  write_scene(dir);
  Options o = headless(dir, 1);
  const std::string path = (dir.path() / "missing" / "a.png").string();
  o.shots = {{1, path}};
  // when the run shows that frame,
  testing::internal::CaptureStderr();
  const int status = run_headless(o);
  const std::string error = testing::internal::GetCapturedStderr();
  // then it says why the file could not be written and ends as a failed output.
  EXPECT_EQ(status, exit_output_failed);
  EXPECT_EQ(error, "quimbel: cannot write " + path + ": No such file or directory\n");
}

}  // namespace
}  // namespace quimbel::test
