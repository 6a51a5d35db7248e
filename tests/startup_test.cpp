#include <vector>

#include "control/demo.h"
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
  dir.write("quimbel.fnt", std::vector<std::uint8_t>(100, 0x22));
  Rig rig(dir.str());
  EXPECT_EQ(rig.run(), 1);
  EXPECT_EQ(rig.m().dos.last_failure.name, "QUIMBEL.COD");
  EXPECT_EQ(rig.demo->path.path_points[5691], 0x11);
  EXPECT_EQ(rig.demo->text.font_planes[99], 0x22);
  EXPECT_EQ(rig.demo->text.font_planes[100], 0x00);
}

}  // namespace
}  // namespace quimbel::test
