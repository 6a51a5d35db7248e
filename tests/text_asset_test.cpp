#include "tools/assets/text_asset.h"

#include <string>
#include <vector>

#include "display/text_code.h"
#include "test_support.h"

namespace quimbel::test {
namespace {

using assets::decode_text;
using assets::encode_text;

TEST(TextAsset, EncodesUpperCaseWithLineBreaksAsSpacesAndDecodesBack) {
  struct Case {
    const char* plain;
    const char* shown;
  };
  const Case cases[] = {
      {"A", "A"},                          // text + zero: one word
      {"AB", "AB"},                        // odd: one more zero byte
      {"hello, world\n", "HELLO, WORLD"},  // the last line's break is no space
      {"two\r\nlines\rand\nmore", "TWO LINES AND MORE"},
      {"\n\nblank [lines\n\n", "  BLANK [LINES "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    const auto file = encode_text(c.plain, "in.txt");
    EXPECT_EQ(file.size() % 2, 0u);
    assets::Warnings warnings;
    EXPECT_EQ(decode_text(file, "in.COD", warnings), c.shown);
    EXPECT_TRUE(warnings.empty());
  }
}

TEST(TextAsset, ZeroEndsTheTextInsideItsOwnWordAfterTheDemosUnscrambling) {
  // Given an odd-length text, the word that holds the ending zero must unscramble to a zero
  // in the low byte and the padding zero in the high byte, whatever the buffer held there.
  const auto file = encode_text("ABCD", "in.txt");
  ASSERT_EQ(file.size(), 6u);
  const std::uint16_t last = unscramble_word(static_cast<std::uint16_t>(file[4] | file[5] << 8));
  EXPECT_EQ(last, 0u);
}

TEST(TextAsset, LongestTextFillsTheBuffer) {
  const std::string longest(assets::max_text_length, 'Q');
  const auto file = encode_text(longest, "in.txt");
  EXPECT_EQ(file.size(), static_cast<std::size_t>(text_buffer_size));
  assets::Warnings warnings;
  EXPECT_EQ(decode_text(file, "in.COD", warnings), longest);
}

TEST(TextAsset, DecodingAShortFileWithoutItsZeroShowsThePlaceholderThatFollows) {
  // Given the first word of "HI" scrambled and no ending zero,
  const std::vector<std::uint8_t> file = {
      static_cast<std::uint8_t>(scramble_word('H' | 'I' << 8) & 0xFF),
      static_cast<std::uint8_t>(scramble_word('H' | 'I' << 8) >> 8)};
  assets::Warnings warnings;
  // when decoded, the demo's placeholder bytes unscramble to something outside the font.
  EXPECT_THROW(decode_text(file, "in.COD", warnings), assets::InputError);
}

}  // namespace
}  // namespace quimbel::test
