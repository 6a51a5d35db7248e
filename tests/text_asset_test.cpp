#include "tools/assets/text_asset.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "demo/text_code.h"
#include "test_support.h"
#include "tools/assets/asset_io.h"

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
       {"in.txt: 3 characters the font lacks (symbols 3): shown as spaces; --strict refuses them",
        "  in.txt:1:2: '{' is not in the font; shown as a space",
        "  in.txt:1:4: '}' is not in the font; shown as a space",
        "  in.txt:2:2: ']' is not in the font; shown as a space (2 times)"}},
      {"\u65e5\u672c. \u03b1\u03b2\u03b3 \u3072",
       "  .      ",
       {"in.txt: 6 characters the font lacks (Han 2, Greek 3, Hiragana 1): shown as spaces; "
        "--strict refuses them",
        "  in.txt:1:1: '\u65e5' (U+65E5) is not in the font; shown as a space",
        "  in.txt:1:2: '\u672c' (U+672C) is not in the font; shown as a space",
        "  in.txt:1:5: '\u03b1' (U+03B1) is not in the font; shown as a space",
        "  in.txt:1:6: '\u03b2' (U+03B2) is not in the font; shown as a space",
        "  in.txt:1:7: '\u03b3' (U+03B3) is not in the font; shown as a space",
        "  in.txt:1:9: '\u3072' (U+3072) is not in the font; shown as a space"}},
      {"caf\xC3\xA9\x01",
       "CAFE ",
       {"in.txt: 1 character the font lacks (symbols 1): shown as spaces; --strict refuses them",
        "  in.txt:1:5: U+0001 is not in the font; shown as a space"}},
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

// The bytes of a text as another encoder wrote them: the compiler's own UTF-16 and UTF-32.
template <typename Unit>
std::string bytes_of(std::basic_string_view<Unit> text, bool big_endian, bool mark) {
  std::basic_string<Unit> units;
  if (mark) units.push_back(Unit(0xFEFF));
  units += text;
  std::string bytes;
  for (const Unit u : units)
    for (std::size_t i = 0; i < sizeof(Unit); ++i) {
      const std::size_t shift = 8 * (big_endian ? sizeof(Unit) - 1 - i : i);
      bytes.push_back(static_cast<char>((static_cast<std::uint32_t>(u) >> shift) & 0xFF));
    }
  return bytes;
}

TEST(TextAsset, ReadsUnicodeByItsMarkOrItsZeroBytesAndOtherEncodingsByName) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* encoding;
  };
  const std::u16string_view text16 = u"Gr\u00fc\u00dfe, \u00e9t\u00e9\r\n";
  const std::u32string_view text32 = U"Gr\u00fc\u00dfe, \u00e9t\u00e9\r\n";
  const Case cases[] = {
      {"UTF-8",
       "Gr\xC3\xBC\xC3\x9F"
       "e, \xC3\xA9t\xC3\xA9\r\n",
       ""},
      {"UTF-16LE with its mark", bytes_of(text16, false, true), ""},
      {"UTF-16BE with its mark", bytes_of(text16, true, true), ""},
      {"UTF-16LE without a mark", bytes_of(text16, false, false), ""},
      {"UTF-16BE without a mark", bytes_of(text16, true, false), ""},
      {"UTF-32LE with its mark", bytes_of(text32, false, true), ""},
      {"UTF-32BE with its mark", bytes_of(text32, true, true), ""},
      {"windows-1252 by name",
       "Gr\xFC\xDF"
       "e, \xE9t\xE9\r\n",
       "windows-1252"},
      {"UTF-16LE by name", bytes_of(text16, false, false), "UTF-16LE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    assets::Warnings warnings;
    const auto file = encode_text(c.bytes, "in.txt", warnings, false, c.encoding);
    EXPECT_TRUE(warnings.empty());
    assets::Warnings decoded;
    EXPECT_EQ(decode_text(file, "in.COD", decoded), "GRUSSE, ETE");
  }
}

TEST(TextAsset, RefusesATextInNoEncodingItKnowsInOneLine) {
  const struct {
    std::string bytes;
    const char* encoding;
    const char* error;
  } cases[] = {
      {"first\ncaf\xE9", "",
       "in.txt: not UTF-8, UTF-16 or UTF-32: byte E9h at line 2, byte 4 is not UTF-8; "
       "name its encoding with --encoding (for example --encoding windows-1252)"},
      {std::string("ab\0\0\0cdef", 9), "",
       "in.txt: a zero byte at line 1, byte 3: not a text in UTF-8, UTF-16 or UTF-32; name its "
       "encoding with --encoding (for example --encoding windows-1252)"},
      {"caf\xE9", "no-such-encoding",
       "in.txt: 'no-such-encoding' is not an encoding that can be read"},
      {"caf\xE9", "UTF-8", "in.txt: not a text in UTF-8: it ends inside a character"},
      {"\x81\x20", "Shift_JIS",
       "in.txt: not a text in Shift_JIS: it has bytes that the encoding has not"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    assets::Warnings warnings;
    try {
      encode_text(c.bytes, "in.txt", warnings, false, c.encoding);
      FAIL() << "accepted";
    } catch (const assets::InputError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

// Files as an editor saves them "as Unicode" (iconv's UTF-16 writes the byte-order mark) or
// in a Windows code page, through the command and through a build.
TEST(TextAssetCommand, ReadsFilesSavedInUnicodeOrNamedCodePages) {
  TempDir dir;
  dir.write("utf8.txt",
            "Gr\xC3\xBC\xC3\x9F"
            "e\n");
  ASSERT_EQ(std::system(("cd '" + dir.str() +
                         "' && iconv -f UTF-8 -t UTF-16 utf8.txt > utf16.txt && "
                         "iconv -f UTF-8 -t WINDOWS-1252 utf8.txt > cp1252.txt")
                            .c_str()),
            0);
  const auto file_text = [&](const std::string& name) {
    assets::Warnings warnings;
    return decode_text(assets::read_data_file(dir.str() + "/" + name, 4000), name, warnings);
  };
  ASSERT_EQ(run_command(dir.str(), "quimbel-assets", "text encode utf16.txt a.COD").status, 0);
  EXPECT_EQ(file_text("a.COD"), "GRUSSE");
  ASSERT_EQ(run_command(dir.str(), "quimbel-assets",
                        "text encode --encoding windows-1252 cp1252.txt b.COD")
                .status,
            0);
  EXPECT_EQ(file_text("b.COD"), "GRUSSE");
  const CommandResult refused =
      run_command(dir.str(), "quimbel-assets", "text encode cp1252.txt c.COD");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("cp1252.txt: not UTF-8, UTF-16 or UTF-32"), std::string::npos)
      << refused.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "c.COD"));

  std::filesystem::create_directory(dir.path() / "src");
  std::filesystem::copy_file(dir.path() / "utf16.txt", dir.path() / "src/text.txt");
  ASSERT_EQ(run_command(dir.str(), "quimbel-assets", "build src out").status, 0);
  EXPECT_EQ(file_text("out/QUIMBEL.COD"), "GRUSSE");
  std::filesystem::copy_file(dir.path() / "cp1252.txt", dir.path() / "src/text.txt",
                             std::filesystem::copy_options::overwrite_existing);
  dir.write("src/quimbel-build.ini", "[text]\nencoding = windows-1252\n");
  ASSERT_EQ(run_command(dir.str(), "quimbel-assets", "build src out").status, 0);
  EXPECT_EQ(file_text("out/QUIMBEL.COD"), "GRUSSE");
}

// The file's bytes for a few texts, worked out by hand from the format: each word, low byte
// first, rotated left by 3 bits and XORed with 9E37h. "A" is 0041h, rotated 0208h, XORed
// 9C3Fh. The ending zero shares the last character's word, or fills a word of its own with
// a zero after it; "QU" (5551h) carries set bits round the rotation.
TEST(TextAsset, TheFileHoldsEachWordRotatedLeftByThreeAndXoredWith9E37h) {
  const struct {
    const char* plain;
    std::vector<std::uint8_t> file;
  } cases[] = {
      {"A", {0x3F, 0x9C}},                // A, zero
      {"AB", {0x3D, 0x8C, 0x37, 0x9E}},   // A B, then zero and zero: 0000h is 9E37h
      {"HI", {0x75, 0xD4, 0x37, 0x9E}},   // H I (4948h: 4A42h, D475h)
      {"ABC", {0x3D, 0x8C, 0x2F, 0x9C}},  // A B, then C and the ending zero
      {"QUIMBEL ZX-09 [",
       {0xBD, 0x34, 0x7D, 0xF4, 0x25, 0xB4, 0x56, 0x9C, 0xE5, 0x5C, 0x5E, 0x1F, 0xFE, 0x9F, 0xEF,
        0x9C}},  // ... [ and zero: 005Bh, 02D8h, 9CEFh
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    assets::Warnings warnings;
    EXPECT_EQ(encode_text(c.plain, "in.txt", warnings), c.file);
    EXPECT_EQ(decode_text(c.file, "in.COD", warnings), c.plain);
    EXPECT_TRUE(warnings.empty());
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
