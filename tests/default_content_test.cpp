// The default data files that `make build` puts in build/data, judged as the demo reads them.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "demo/data_files.h"
#include "demo/path_scroller.h"
#include "demo/picture.h"
#include "demo/sample_file.h"
#include "demo/screen.h"
#include "demo/text_scroller.h"
#include "test_support.h"
#include "tools/assets/curve_asset.h"
#include "tools/assets/sound_asset.h"
#include "tools/content/curve.h"
#include "tools/content/music.h"
#include "tools/content/picture.h"

namespace quimbel::test {
namespace {

const std::filesystem::path data_dir = std::filesystem::path(QUIMBEL_BINARY_DIR) / "data";
const std::filesystem::path content_dir = std::filesystem::path(QUIMBEL_BINARY_DIR) / "content";

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  EXPECT_TRUE(f.good()) << path << " is missing; `make build` makes it";
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

TEST(DefaultContent, EachDataFileHasTheSizeOfItsFormat) {
  struct Case {
    const char* name;
    std::size_t least, most;
  };
  // The sound file: every block's values reach 191,876 bytes; past 216,653 the fourth read
  // would run out of sample memory.
  const Case cases[] = {
      {curve_file_name, curve_file_size, curve_file_size},
      {font_file_name, font_file_size, font_file_size},
      {text_file_name, 2, text_buffer_size},
      {picture_file_name, 8, picture_read_size},
      {sound_file_name, 191'876, 216'653},
  };
  for (const Case& c : cases) {
    const auto size = read_bytes(data_dir / c.name).size();
    EXPECT_GE(size, c.least) << c.name;
    EXPECT_LE(size, c.most) << c.name;
  }
}

// The build (the content, the install, the page's build script) takes the names from the
// demo's header; what it read is the demo's list, whole and in order.
TEST(DefaultContent, TheBuildNamesTheFilesAsTheDemoOpensThem) {
  std::string names;
  for (const char* name : data_file_names) names += (names.empty() ? "" : " ") + std::string(name);
  EXPECT_EQ(std::string(QUIMBEL_BUILD_DATA_FILES), names);
  EXPECT_EQ(names, "QUIMBEL.CRV QUIMBEL.FNT QUIMBEL.COD QUIMBEL.PCM quimbel.snd");
}

TEST(DefaultContent, PictureLoadsThroughTheDemosLoaderAsGenerated) {
  // Given the demo's screen, when the loader decodes the picture file,
  Rig rig(data_dir.string());
  screen_setup(rig.m());
  load_picture(rig.m(), rig.demo->picture, picture_plane_count, picture_plane_size,
               picture_read_size, picture_file_name, picture_video_start);
  // then every pixel shows the generated picture's colour, from byte 40 of memory row 155
  // (values 8-15 all show white: the encoder picks planes 0-2 under it).
  const content::Picture expected = content::draw_picture();
  const auto shown = [](int value) { return std::min(value, 8); };
  int wrong = 0;
  for (int y = 0; y < content::picture_height; ++y) {
    for (int x = 0; x < content::picture_width; ++x) {
      const std::uint32_t planes = vga_memory_word(
          rig.m().vga, static_cast<std::uint16_t>(picture_video_start + 80 * y + x / 8));
      int value = 0;
      for (int p = 0; p < 4; ++p) value |= ((planes >> (8 * p + 7 - x % 8)) & 1) << p;
      if (shown(value) != shown(expected[y * content::picture_width + x]) && ++wrong <= 5)
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << value;
    }
  }
  EXPECT_EQ(wrong, 0);
  // And nothing lands past the picture.
  for (int offset = picture_video_start + 8000; offset < 0x10000; ++offset)
    ASSERT_EQ(vga_memory_word(rig.m().vga, static_cast<std::uint16_t>(offset)), 0u)
        << "offset " << offset;
}

TEST(DefaultContent, SourcesAreTheGeneratorsOutputByteForByte) {
  const content::Picture picture = content::draw_picture();
  EXPECT_EQ(read_bytes(content_dir / "picture.png"), content::encode_palette_png(picture));
  const std::string csv = content::curve_csv(content::make_curve());
  EXPECT_EQ(read_bytes(content_dir / "curve.csv"),
            std::vector<std::uint8_t>(csv.begin(), csv.end()));
  const std::vector<std::int16_t> music = content::render_music();
  EXPECT_EQ(read_bytes(content_dir / "music.wav"),
            content::encode_wav(music.data(), music.size(), content::wav_rate));
}

TEST(DefaultContent, TextIsCharacters32To91WithSixSpacesAtEachEnd) {
  // Given the text file read into the buffer and unscrambled as the demo does it,
  const std::vector<std::uint8_t> file = read_bytes(data_dir / text_file_name);
  TextScroller t;
  std::memcpy(t.text_buffer.data(), file.data(),
              std::min<std::size_t>(file.size(), text_buffer_size));
  unscramble_text(t);
  // then the text ends with a zero byte inside the file,
  const auto end = std::find(t.text_buffer.begin(), t.text_buffer.end(), 0);
  ASSERT_LT(end - t.text_buffer.begin(), static_cast<std::ptrdiff_t>(file.size()));
  const std::string text(t.text_buffer.begin(), end);
  // holds only characters with a glyph, and starts over without a jump.
  for (std::size_t i = 0; i < text.size(); ++i) {
    EXPECT_GE(text[i], first_glyph_char) << "at " << i;
    EXPECT_LE(text[i], last_glyph_char) << "at " << i;
  }
  ASSERT_GT(text.size(), 12u);
  EXPECT_EQ(text.substr(0, 6), "      ");
  EXPECT_EQ(text.substr(text.size() - 6), "      ");
  EXPECT_NE(text[6], ' ');
  EXPECT_NE(text[text.size() - 7], ' ');
}

TEST(DefaultContent, CurveKeepsTheWindowInsideThePictureAndEasesIntoItsEnds) {
  const std::vector<std::uint8_t> file = read_bytes(data_dir / curve_file_name);
  ASSERT_EQ(file.size(), static_cast<std::size_t>(curve_file_size));
  // Each record as the window's corner in picture pixels, where the window sees whole
  // picture rows.
  struct Corner {
    long qx, qy;
  };
  std::vector<Corner> corners;
  for (int i = 0; i < path_record_count; ++i) {
    const assets::CurveRecord record{
        static_cast<std::uint16_t>(file[4 * i] | file[4 * i + 1] << 8),
        static_cast<std::uint16_t>(file[4 * i + 2] | file[4 * i + 3] << 8)};
    const assets::WindowCorner c = assets::window_corner(record);
    EXPECT_EQ(c.place, assets::WindowPlace::inside) << "record " << i;
    corners.push_back({c.cx, c.cy});
  }
  // The walk shows records 1 to 1422: from one to the next the window moves at most a
  // pixel and a row, and in the twenty records at either end, where it turns, hardly at all.
  for (int i = 2; i < path_record_count; ++i) {
    EXPECT_LE(std::abs(corners[i].qx - corners[i - 1].qx), 1) << "record " << i;
    EXPECT_LE(std::abs(corners[i].qy - corners[i - 1].qy), 1) << "record " << i;
  }
  const Corner first = corners[1], last = corners[path_record_count - 1];
  EXPECT_LE(std::abs(corners[20].qx - first.qx) + std::abs(corners[20].qy - first.qy), 1);
  EXPECT_LE(std::abs(corners[path_record_count - 21].qx - last.qx) +
                std::abs(corners[path_record_count - 21].qy - last.qy),
            1);
}

TEST(DefaultContent, MusicIsLoudWithoutClippingAndEveryBlockFillsThePwmRange) {
  // The rendered music: four whole blocks, its peak just short of full scale.
  const std::vector<std::uint8_t> wav = read_bytes(content_dir / "music.wav");
  constexpr std::size_t header = 44;
  ASSERT_EQ(wav.size(), header + 2u * block_count * block_length);
  int peak = 0;
  for (std::size_t i = header; i + 1 < wav.size(); i += 2)
    peak = std::max(peak, std::abs(static_cast<std::int16_t>(wav[i] | wav[i + 1] << 8)));
  EXPECT_GE(peak, 29'000);
  EXPECT_LT(peak, 32'767);

  // The sound file as the player plays it: every value of every block keeps both edges of
  // the pulse inside its tick, and every block swings over nearly the whole range.
  const auto blocks = assets::blocks_from_file(read_bytes(data_dir / sound_file_name));
  for (int k = 0; k < block_count; ++k) {
    const int first = k == 0 ? static_cast<int>(first_block_first_offset) : 1;
    const auto begin = blocks[k].begin() + first;
    const auto [low, high] = std::minmax_element(begin, blocks[k].end());
    EXPECT_GE(*low, assets::lowest_value) << "block " << k + 1;
    EXPECT_LE(*high, assets::highest_value) << "block " << k + 1;
    EXPECT_LE(*low, assets::lowest_value + 8) << "block " << k + 1;
    EXPECT_GE(*high, assets::highest_value - 8) << "block " << k + 1;
  }
}

}  // namespace
}  // namespace quimbel::test
