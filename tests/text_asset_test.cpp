#include "tools/assets/text_asset.h"

#include <string>
#include <vector>

#include "demo/text_code.h"
#include "test_support.h"

namespace quimbel::test {
namespace {

using assets::decode_text;
using assets::encode_text;

TEST(TextAsset, EncodesWhatTheFontCanShowAndDecodesBack) {
  struct Case {
    const char* plain;
    const char* shown;
    std::vector<std::string> warnings = {};
  };
  const Case cases[] = {
      {"A", "A"},                          // text + zero: one word
      {"AB", "AB"},                        // odd: one more zero byte
      {"hello, world\n", "HELLO, WORLD"},  // the last line's break is no space
      {"two\r\nlines\rand\nmore", "TWO LINES AND MORE"},
      {"\n\nblank [lines\n\n", "  BLANK [LINES "},
      {"Caf\u00e9 \u00dcber Stra\u00dfe", "CAFE UBER STRASSE"},
      {"e\u0301te\u0301", "ETE"},  // letters and accents apart
      {"\xEF\xBB\xBF"
       "bom",
       "BOM"},
      {"a\tb\u00a0c\u2003d\u2028e", "A B C D E"},
      {"soft\u00adhy\u200bphen", "SOFTHYPHEN"},  // invisible characters
      {"\u201cquoted\u201d \u2013 \u00bd", "\"QUOTED\" -  1/2"},
      {"x{y}\nz]]",
       "X Y  Z  ",
       {"in.txt:1:2: '{' is not in the font; shown as a space",
        "in.txt:1:4: '}' is not in the font; shown as a space",
        "in.txt:2:2: ']' is not in the font; shown as a space (2 times)"}},
      {"\u65e5\u672c.",
       "  .",
       {"in.txt:1:1: '\u65e5' (U+65E5) is not in the font; shown as a space",
        "in.txt:1:2: '\u672c' (U+672C) is not in the font; shown as a space"}},
      {"caf\xE9\x01",
       "CAFE ",
       {"in.txt: not UTF-8; read as Latin-1",
        "in.txt:1:5: U+0001 is not in the font; shown as a space"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    assets::Warnings warnings;
    const auto file = encode_text(c.plain, "in.txt", warnings);
    EXPECT_EQ(warnings, c.warnings);
    EXPECT_EQ(file.size() % 2, 0u);
    assets::Warnings decoded;
    EXPECT_EQ(decode_text(file, "in.COD", decoded), c.shown);
    EXPECT_TRUE(decoded.empty());
  }
}

TEST(TextAsset, StrictRefusesTheFirstCharacterOutsideTheFont) {
  assets::Warnings warnings;
  try {
    encode_text("fine\nnot {fine}", "in.txt", warnings, true);
    FAIL() << "accepted";
  } catch (const assets::InputError& e) {
    EXPECT_STREQ(e.what(),
                 "in.txt:2:5: '{' is not in the font (characters 32-91: space, punctuation, "
                 "digits, letters, '[')");
  }
  // What only needs converting is no refusal.
  EXPECT_NO_THROW(encode_text("Stra\u00dfe\tok", "in.txt", warnings, true));
}

TEST(TextAsset, ZeroEndsTheTextInsideItsOwnWordAfterTheDemosUnscrambling) {
  // Given an odd-length text, the word that holds the ending zero must unscramble to a zero
  // in the low byte and the padding zero in the high byte, whatever the buffer held there.
  assets::Warnings warnings;
  const auto file = encode_text("ABCD", "in.txt", warnings);
  ASSERT_EQ(file.size(), 6u);
  const std::uint16_t last = unscramble_word(static_cast<std::uint16_t>(file[4] | file[5] << 8));
  EXPECT_EQ(last, 0u);
}

TEST(TextAsset, LongestTextFillsTheBuffer) {
  const std::string longest(assets::max_text_length, 'Q');
  assets::Warnings warnings;
  const auto file = encode_text(longest, "in.txt", warnings);
  EXPECT_EQ(file.size(), static_cast<std::size_t>(text_buffer_size));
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
