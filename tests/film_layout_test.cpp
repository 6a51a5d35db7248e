// How the 320x200 frame sits in a film of another size: whole blocks, the picture at 4:3.
#include <gtest/gtest.h>

#include "host/outputs/video.h"

namespace quimbel::test {
namespace {

TEST(FilmLayout, WholeBlocksCentredAndMarkedToShowAtFourToThree) {
  const struct {
    int width, height;  // 0: not given
    VideoCodec codec;
    FilmLayout expected;
  } cases[] = {
      // The exact frame, its pixels 5:6; 4:2:0 draws each 2x2 unless told otherwise.
      {0, 0, VideoCodec::ffv1, {320, 200, 1, 1, 0, 0, 5, 6}},
      {0, 0, VideoCodec::h264_420, {640, 400, 2, 2, 0, 0, 5, 6}},
      // Square pixels: 5x6 blocks, 10x12 from twice that, black around them.
      {1600, 1200, VideoCodec::ffv1, {1600, 1200, 5, 6, 0, 0, 1, 1}},
      {1920, 1200, VideoCodec::h264, {1920, 1200, 5, 6, 160, 0, 1, 1}},
      {3840, 2400, VideoCodec::h264_420, {3840, 2400, 10, 12, 320, 0, 1, 1}},
      // Below 1600x1200 the largest blocks that fit, marked so the picture shows at 4:3.
      {1920, 1080, VideoCodec::h264_420, {1920, 1080, 4, 5, 320, 40, 25, 24}},
      {640, 480, VideoCodec::ffv1, {640, 480, 2, 2, 0, 40, 5, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    VideoSettings settings;
    if (c.width) {
      settings.width = c.width;
      settings.height = c.height;
      settings.size_given = true;
    }
    const FilmLayout f = film_layout(settings, c.codec);
    const FilmLayout& e = c.expected;
    EXPECT_EQ(std::tie(f.width, f.height, f.block_x, f.block_y, f.x, f.y, f.sar_num, f.sar_den),
              std::tie(e.width, e.height, e.block_x, e.block_y, e.x, e.y, e.sar_num, e.sar_den));
  }
}

}  // namespace
}  // namespace quimbel::test
