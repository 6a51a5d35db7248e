#include "tools/assets/curve_asset.h"

#include <string>

#include "test_support.h"

namespace quimbel::test {
namespace {

TEST(CurveAsset, FullCurveRoundTripsAndReadsAsTheDemoReadsIt) {
  std::string csv;
  for (int i = 0; i < path_record_count; ++i)
    csv += std::to_string(i * 45 % 65536) + "," + std::to_string(65535 - i) + "\n";
  assets::Warnings warnings;
  const auto file = assets::encode_curve(csv, "in.csv", warnings);
  EXPECT_TRUE(warnings.empty());
  ASSERT_EQ(file.size(), static_cast<std::size_t>(curve_file_size));
  PathScroller path;
  std::copy(file.begin(), file.end(), path.path_points.begin());
  EXPECT_EQ(path_x(path, 1000), 45'000);
  EXPECT_EQ(path_y(path, 1422), 65535 - 1422);
  EXPECT_EQ(assets::decode_curve(file, "in.CRV", warnings), csv);
  EXPECT_TRUE(warnings.empty());
}

TEST(CurveAsset, AcceptsSpacesCarriageReturnsAndBlankLines) {
  assets::Warnings warnings;
  const auto file = assets::encode_curve(" 8 , 9\r\n\n10,11", "in.csv", warnings);
  EXPECT_EQ(file, (std::vector<std::uint8_t>{8, 0, 9, 0, 10, 0, 11, 0}));
  EXPECT_EQ(warnings.size(), 1u);
}

}  // namespace
}  // namespace quimbel::test
