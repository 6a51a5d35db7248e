/*
 * Checks the curve tools against the demo's own view of a curve: text becomes a file of four-byte
 * records, each an x and a y, and a record becomes a place of the window over the picture. The
 * tests go from the file format to single records, then to whole generated curves and last to the
 * command-line tool. The later ones rely on window_corner, which has its own table of worked
 * cases, to judge the curves.
 */
#include "tools/assets/curve_asset.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "test_support.h"
#include "tools/assets/png_io.h"

namespace quimbel::test {
namespace {

TEST(CurveAsset, FullCurveRoundTripsAndReadsAsTheDemoReadsIt) {
  std::string csv;
  for (int i = 0; i < path_record_count; ++i)
    csv += std::to_string(i * 45 % 65536) + "," + std::to_string(65535 - i) + "\n";
  // The same list serves both directions, so its being empty at the end covers encoding and
  // decoding.
  assets::Warnings warnings;
  const auto file = assets::encode_curve(csv, "in.csv", warnings);
  EXPECT_TRUE(warnings.empty());
  ASSERT_EQ(file.size(), static_cast<std::size_t>(curve_file_size));
  PathScroller path;
  std::copy(file.begin(), file.end(), path.path_points.begin());
  // 1000 * 45 = 45,000 is above 32,767, so it would come out negative if the demo read the value
  // as signed.
  EXPECT_EQ(path_x(path, 1000), 45'000);
  EXPECT_EQ(path_y(path, 1422), 65535 - 1422);
  EXPECT_EQ(assets::decode_curve(file, "in.CRV", warnings), csv);
  EXPECT_TRUE(warnings.empty());
}

TEST(CurveAsset, AcceptsSpacesCarriageReturnsAndBlankLines) {
  assets::Warnings warnings;
  const auto file = assets::encode_curve(" 8 , 9\r\n\n10,11", "in.csv", warnings);
  // Each number takes two bytes, low byte first, so 8 becomes 8, 0. The blank line makes no
  // record, and the last line counts without a newline.
  EXPECT_EQ(file, (std::vector<std::uint8_t>{8, 0, 9, 0, 10, 0, 11, 0}));
  EXPECT_EQ(warnings.size(), 1u);
}

TEST(CurveAsset, WindowPlaceFollowsTheStartAddressAndPanning) {
  struct Case {
    assets::CurveRecord record;
    assets::WindowPlace place;
    long cx, cy;
  };
  using assets::WindowPlace;
  // A memory row is 80 bytes and the picture starts at 155 * 80 + 40 = 12,440. Record (7,156)
  // starts at 12,480, 40 bytes or 320 pixels on, and panning adds 7: corner (327, 0). Record
  // (0,1000) gives 80,000, which wraps to 14,464; that is 2,024 bytes on, or 25 rows and 24 bytes,
  // so (192, 25).
  const Case cases[] = {
      {assets::record_at(0, 0), WindowPlace::inside, 0, 0},
      {assets::record_at(320, 22), WindowPlace::inside, 320, 22},
      {{320, 155}, WindowPlace::inside, 0, 0},  // byte 40 of memory row 155
      {{7, 156}, WindowPlace::across, 327, 0},  // panned by 7: past the row's first half
      {assets::record_at(321, 5), WindowPlace::across, 321, 5},
      {assets::record_at(0, 23), WindowPlace::below, 0, 23},
      {{319, 155}, WindowPlace::above, 0, 0},
      {{640 + 320, 154}, WindowPlace::inside, 0, 0},  // x past the row runs into the next
      {{0, 1000}, WindowPlace::below, 192, 25},       // the start address wraps at 64 KB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.record.x) + "," + std::to_string(c.record.y));
    const assets::WindowCorner corner = assets::window_corner(c.record);
    EXPECT_EQ(corner.place, c.place);
    // A window that starts before the picture has no corner in it to compare.
    if (c.place != WindowPlace::above) {
      EXPECT_EQ(std::make_pair(corner.cx, corner.cy), std::make_pair(c.cx, c.cy));
    }
  }
}

TEST(CurveAsset, PresetsKeepTheWindowInsideAndCoverTheirTravel) {
  using assets::CurveShape;
  struct Case {
    CurveShape shape;
    long cy_low, cy_high;  // the rows the corner reaches
  };
  // The sweep stays on row 11, midway between 0 and 22; the other shapes must reach both ends.
  const Case cases[] = {{CurveShape::sweep, 11, 11},
                        {CurveShape::ellipse, 0, 22},
                        {CurveShape::figure8, 0, 22},
                        {CurveShape::wave, 0, 22}};
  for (const Case& c : cases)
    for (const bool ease : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(c.shape)) + (ease ? " eased" : ""));
      const auto records = assets::make_curve(c.shape, ease);
      ASSERT_EQ(records.size(), static_cast<std::size_t>(path_record_count));
      EXPECT_EQ(records[0].x, records[1].x);
      // The lows start above and the highs below any corner inside the picture, so the first
      // record replaces them all.
      long cx_low = 1000, cx_high = -1, cy_low = 1000, cy_high = -1;
      // Starting from record 1 makes the first step zero. Record 0 is left out, as the walk
      // doesn't show it.
      assets::WindowCorner last = assets::window_corner(records[1]);
      for (int r = 1; r < path_record_count; ++r) {
        const assets::WindowCorner corner = assets::window_corner(records[r]);
        // This stops the test at once, since the steps and limits below mean something only for a
        // corner inside the picture.
        ASSERT_EQ(corner.place, assets::WindowPlace::inside) << "record " << r;
        // smooth: a few pixels and a row at the most from one frame to the next
        EXPECT_LE(std::abs(corner.cx - last.cx), 3) << "record " << r;
        EXPECT_LE(std::abs(corner.cy - last.cy), 1) << "record " << r;
        cx_low = std::min(cx_low, corner.cx), cx_high = std::max(cx_high, corner.cx);
        cy_low = std::min(cy_low, corner.cy), cy_high = std::max(cy_high, corner.cy);
        last = corner;
      }
      // Exact equality means the curve touches both ends of its travel and passes neither.
      EXPECT_EQ(cx_low, 0);
      EXPECT_EQ(cx_high, assets::corner_x_travel);
      EXPECT_EQ(cy_low, c.cy_low);
      EXPECT_EQ(cy_high, c.cy_high);
      // eased, the window rests where the walk turns
      const auto at = [&](int r) { return std::make_pair(records[r].x, records[r].y); };
      if (ease) {
        // Twelve equal records at each end: 1 to 12, and the last twelve.
        EXPECT_EQ(at(1), at(12));
        EXPECT_EQ(at(path_record_count - 1), at(path_record_count - 12));
      }
    }
  // Without easing the window has already moved by record 12, so the rest above comes from the
  // easing.
  EXPECT_NE(assets::make_curve(CurveShape::sweep, false)[12].x,
            assets::make_curve(CurveShape::sweep, false)[1].x);
}

TEST(CurveTool, CheckListsTheRecordsThatLeaveThePictureAndPreviewDrawsThePath) {
  TempDir dir;
  // Records 1-1,420 a sweep; 1,421 across the right edge, 1,422 above the picture.
  auto records = assets::make_curve(assets::CurveShape::sweep, false);
  // Column 400 is byte 50, so the address is 12,440 + 3 * 80 + 50 = 12,730, which is row 159, byte
  // 10: the (80,159) in the listing below.
  records[1421] = assets::record_at(400, 3);
  // Row 100 starts at byte 8,000, before the picture's first byte at 12,440.
  records[1422] = {0, 100};
  dir.write("c.CRV", assets::curve_file_of(records));
  const std::string tool = "'" QUIMBEL_BINARY_DIR "/bin/quimbel-assets' ";
  // The two streams go to separate files because the records are listed on standard output and the
  // summary on standard error.
  const int status = std::system(
      ("cd '" + dir.str() + "' && " + tool + "curve check c.CRV >list.txt 2>err.txt").c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream list(dir.path() / "list.txt"), err(dir.path() / "err.txt");
  std::stringstream listed, said;
  listed << list.rdbuf();
  said << err.rdbuf();
  EXPECT_EQ(listed.str(),
            "record 1421 (80,159): the window runs past the picture's right edge into its next "
            "row\nrecord 1422 (0,100): the window shows memory above the picture\n");
  EXPECT_NE(said.str().find("c.CRV: 2 of the 1,422 records shown put the window outside the "
                            "picture"),
            std::string::npos)
      << said.str();

  // The preview: the picture as the demo loads it, the path of the window's centre over it.
  const std::string data = QUIMBEL_BINARY_DIR "/data";
  // The decoded picture is the reference for the preview's pixels that the path doesn't cover.
  ASSERT_EQ(run_command(dir.str(), "quimbel-assets",
                        "picture decode " + data + "/QUIMBEL.PCM picture.png")
                .status,
            0);
  ASSERT_EQ(run_command(dir.str(), "quimbel-assets",
                        "curve preview c.CRV " + data + "/QUIMBEL.PCM preview.png")
                .status,
            0);
  const assets::PngImage picture = assets::read_png(dir.str() + "/picture.png");
  const assets::PngImage preview = assets::read_png(dir.str() + "/preview.png");
  ASSERT_EQ(preview.width, 640);
  ASSERT_EQ(preview.height, 100);
  // An indexed image holds one palette number per pixel, any other three bytes in the order red,
  // green, blue; both come out as a colour, so the two files need not be stored alike.
  const auto rgb_at = [](const assets::PngImage& p, int x, int y) {
    const std::size_t at = static_cast<std::size_t>(y) * p.width + x;
    return p.indexed ? p.palette[p.pixels[at]]
                     : assets::Rgb{p.pixels[at * 3], p.pixels[at * 3 + 1], p.pixels[at * 3 + 2]};
  };
  // the sweep's centre runs along row 11 + 39 from x 160 to 480
  for (const int x : {160, 300, 470}) EXPECT_EQ(rgb_at(preview, x, 50), (assets::Rgb{255, 220, 0}));
  // These points lie well away from row 50, so the picture must show through unchanged.
  for (const auto& [x, y] : {std::pair{20, 10}, {600, 90}, {300, 30}})
    EXPECT_EQ(rgb_at(preview, x, y), rgb_at(picture, x, y));
}

}  // namespace
}  // namespace quimbel::test
