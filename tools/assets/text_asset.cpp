#include "tools/assets/text_asset.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <span>

#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "demo/text_code.h"

namespace quimbel::assets {
namespace {

std::string describe(unsigned char c) {
  char buffer[32];
  if (c >= 0x21 && c < 0x7F)
    std::snprintf(buffer, sizeof buffer, "'%c' (%u)", c, c);
  else
    std::snprintf(buffer, sizeof buffer, "byte %02Xh", c);
  return buffer;
}

// A character of the source as a message shows it: "'{'", "'€' (U+20AC)", "U+0009".
std::string describe_char(UChar32 c) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  if (c >= 0x21 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  if (u_isprint(c) && !u_isspace(c)) {
    std::string utf8;
    icu::UnicodeString(c).toUTF8String(utf8);
    return "'" + utf8 + "' (" + code + ")";
  }
  return code;
}

bool is_line_break(UChar32 c) {
  return c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The source as Unicode: UTF-8, else Latin-1 (each byte one character).
icu::UnicodeString decoded(std::string_view plain, const std::string& source, Warnings& warnings) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(plain.data());
  const auto length = static_cast<std::int32_t>(plain.size());
  std::int32_t at = 0;
  bool valid = true;
  while (at < length && valid) {
    UChar32 c;
    U8_NEXT(bytes, at, length, c);
    valid = c >= 0;
  }
  if (valid) return icu::UnicodeString::fromUTF8(icu::StringPiece(plain.data(), length));
  warnings.push_back(source + ": not UTF-8; read as Latin-1");
  icu::UnicodeString text;
  for (const std::uint8_t b : std::span(bytes, plain.size())) text.append(static_cast<UChar32>(b));
  return text;
}

struct Unshown {
  int line = 0;
  int column = 0;
  int count = 0;
};

}  // namespace

std::vector<std::uint8_t> encode_text(std::string_view plain, const std::string& source,
                                      Warnings& warnings, bool strict) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  std::unique_ptr<icu::Transliterator> latin_ascii(
      icu::Transliterator::createInstance("Latin-ASCII", UTRANS_FORWARD, status));
  if (U_FAILURE(status) || !latin_ascii)
    throw InputError(
        source + ": the Latin-ASCII transliteration is missing from ICU: " + u_errorName(status));
  // Composed, so that a letter and its accent count as one column and transliterate together.
  icu::UnicodeString text = nfc->normalize(decoded(plain, source, warnings), status);
  if (U_FAILURE(status)) throw InputError(source + ": cannot normalise the text");
  if (text.startsWith(icu::UnicodeString(static_cast<UChar32>(0xFEFF)))) text.remove(0, 1);
  // The break that ends the last line is no space.
  if (text.endsWith(icu::UnicodeString(u"\r\n")))
    text.truncate(text.length() - 2);
  else if (text.length() > 0 && is_line_break(text.char32At(text.length() - 1)))
    text.truncate(text.length() - 1);

  std::vector<std::uint8_t> shown;
  std::map<UChar32, Unshown> unshown;
  std::vector<UChar32> unshown_order;
  int line = 1;
  int column = 1;  // in characters: a letter and its accents count once
  for (std::int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    const UChar32 c = text.char32At(i);
    if (is_line_break(c)) {
      if (c == '\r' && i + 1 < text.length() && text.charAt(i + 1) == '\n') ++i;
      shown.push_back(' ');
      ++line;
      column = 1;
      continue;
    }
    std::string plain_letters;
    if (u_isUWhiteSpace(c)) {
      plain_letters = " ";
    } else if (c < 0x80) {
      plain_letters = static_cast<char>(c);
    } else if (!u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) {
      icu::UnicodeString one(c);
      latin_ascii->transliterate(one);
      one.toUTF8String(plain_letters);
    }
    bool in_font = true;
    for (char& p : plain_letters) {
      if (p >= 'a' && p <= 'z') p = static_cast<char>(p - 'a' + 'A');
      const auto u = static_cast<unsigned char>(p);
      in_font = in_font && u >= first_glyph_char && u <= last_glyph_char;
    }
    if (!in_font) {
      if (strict)
        throw InputError(source + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " +
                         describe_char(c) +
                         " is not in the font (characters 32-91: space, punctuation, digits, "
                         "letters, '[')");
      Unshown& u = unshown[c];
      if (u.count++ == 0) {
        u.line = line;
        u.column = column;
        unshown_order.push_back(c);
      }
      plain_letters = " ";
    }
    shown.insert(shown.end(), plain_letters.begin(), plain_letters.end());
    ++column;
  }
  for (const UChar32 c : unshown_order) {
    const Unshown& u = unshown[c];
    warnings.push_back(source + ":" + std::to_string(u.line) + ":" + std::to_string(u.column) +
                       ": " + describe_char(c) + " is not in the font; shown as a space" +
                       (u.count > 1 ? " (" + grouped(u.count) + " times)" : ""));
  }
  if (shown.empty())
    throw InputError(source + ": the text is empty; the scroller needs a character");
  if (static_cast<int>(shown.size()) > max_text_length)
    throw InputError(source + ": the text is " + grouped(static_cast<long long>(shown.size())) +
                     " characters long; the text file holds at most " + grouped(max_text_length));

  // The ending zero, and one more when needed to fill the word that holds it: the demo
  // unscrambles whole words, and half a word of placeholder would not unscramble to zero.
  shown.push_back(0);
  if (shown.size() % 2) shown.push_back(0);
  std::vector<std::uint8_t> file;
  file.reserve(shown.size());
  for (std::size_t i = 0; i < shown.size(); i += 2)
    put_word(file, scramble_word(static_cast<std::uint16_t>(shown[i] | shown[i + 1] << 8)));
  return file;
}

std::string decode_text(std::span<const std::uint8_t> file, const std::string& source,
                        Warnings& warnings) {
  // Loaded and unscrambled as the demo does it: the file over the buffer's placeholder.
  auto scroller = std::make_unique<TextScroller>();
  auto& buffer = scroller->text_buffer;
  const std::size_t loaded = std::min<std::size_t>(file.size(), buffer.size());
  std::copy_n(file.begin(), loaded, buffer.begin());
  if (file.size() > buffer.size())
    warnings.push_back(source + ": bytes after the first " + grouped(text_buffer_size) +
                       " are never read");
  unscramble_text(*scroller);
  std::string text;
  for (std::size_t i = 0; i < buffer.size() && buffer[i] != 0; ++i) {
    const std::uint8_t c = buffer[i];
    if (c < first_glyph_char || c > last_glyph_char)
      throw InputError(source + ": character " + std::to_string(i + 1) + " unscrambles to " +
                       describe(c) + ", outside 32-91: not a text file, or damaged");
    text.push_back(static_cast<char>(c));
  }
  if (text.empty()) warnings.push_back(source + ": the text is empty");
  if (loaded == buffer.size() && text.size() == buffer.size())
    warnings.push_back(source + ": no ending zero; the text runs to the end of the buffer");
  else if (text.size() + 1 > loaded)
    warnings.push_back(source +
                       ": the text ends past the file's end, in the placeholder that the " +
                       "file did not overwrite");
  return text;
}

}  // namespace quimbel::assets
