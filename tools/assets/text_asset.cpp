#include "tools/assets/text_asset.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <span>
#include <string_view>

#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include "demo/text_code.h"

namespace quimbel::assets {
namespace {

// Starts at 21h, not 20h, so a space or control character is shown as a hex byte instead of
// between quotes: 126 gives "'~' (126)", 7 gives "byte 07h".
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

// Vertical tab and form feed are not listed, so encode_text handles them as plain white space:
// they still become a space, but the line number stays.
bool is_line_break(UChar32 c) {
  return c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The encoding that a text's first bytes name (a byte-order mark), or that its zero bytes
// show: a text of the font's characters in UTF-16 has a zero in every other byte, the high
// byte of each unit. Empty for a text to be read as UTF-8.
std::string encoding_seen(std::string_view bytes) {
  const auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  using namespace std::string_view_literals;
  if (starts("\xFF\xFE\0\0"sv)) return "UTF-32LE";
  if (starts("\0\0\xFE\xFF"sv)) return "UTF-32BE";
  if (starts("\xFF\xFE"sv)) return "UTF-16LE";
  if (starts("\xFE\xFF"sv)) return "UTF-16BE";
  if (starts("\xEF\xBB\xBF"sv)) return "";
  std::size_t zeros_even = 0;
  std::size_t zeros_odd = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == '\0') ++(i % 2 ? zeros_odd : zeros_even);
  const std::size_t units = bytes.size() / 2;
  // Most units of a UTF-16 text in a Latin script have a zero high byte, and its low bytes
  // are rarely zero; anything else with zero bytes is no text.
  if (bytes.size() % 2 == 0 && units > 0) {
    if (zeros_odd * 2 >= units && zeros_even * 8 <= zeros_odd) return "UTF-16LE";
    if (zeros_even * 2 >= units && zeros_odd * 8 <= zeros_even) return "UTF-16BE";
  }
  return "";
}

// Where byte `offset` of the source stands, as "line L, column C" counted in bytes.
std::string place_of(std::string_view bytes, std::size_t offset) {
  const std::string_view before = bytes.substr(0, offset);
  const std::size_t line_start = before.rfind('\n');
  const auto line = std::count(before.begin(), before.end(), '\n') + 1;
  const std::size_t column =
      line_start == std::string_view::npos ? offset + 1 : offset - line_start;
  return "line " + std::to_string(line) + ", byte " + std::to_string(column);
}

const char* const encoding_hint =
    "; name its encoding with --encoding (for example --encoding windows-1252)";

icu::UnicodeString converted(std::string_view bytes, const std::string& encoding,
                             const std::string& source) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> converter(ucnv_open(encoding.c_str(), &status),
                                                               ucnv_close);
  if (U_FAILURE(status) || !converter)
    throw InputError(source + ": '" + encoding + "' is not an encoding that can be read");
  // A byte sequence that the encoding does not have is an error, not a replacement character.
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  icu::UnicodeString text(bytes.data(), static_cast<std::int32_t>(bytes.size()), converter.get(),
                          status);
  if (U_FAILURE(status))
    throw InputError(source + ": not a text in " + encoding + ": " +
                     (status == U_TRUNCATED_CHAR_FOUND ? "it ends inside a character"
                                                       : "it has bytes that the encoding has not"));
  return text;
}

// The source as Unicode: in `encoding` when one is named; else by its byte-order mark, as
// UTF-16 by its zero bytes, or as UTF-8. A text in none of these is refused: read as some
// other encoding it would come out as nonsense.
icu::UnicodeString decoded(std::string_view plain, const std::string& source,
                           const std::string& encoding) {
  if (!encoding.empty()) return converted(plain, encoding, source);
  if (const std::string seen = encoding_seen(plain); !seen.empty())
    return converted(plain, seen, source);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(plain.data());
  const auto length = static_cast<std::int32_t>(plain.size());
  for (std::int32_t at = 0; at < length;) {
    const std::int32_t from = at;
    UChar32 c;
    U8_NEXT(bytes, at, length, c);
    if (c < 0)
      throw InputError(source + ": not UTF-8, UTF-16 or UTF-32: " + describe(bytes[from]) + " at " +
                       place_of(plain, static_cast<std::size_t>(from)) + " is not UTF-8" +
                       encoding_hint);
    if (c == 0)
      throw InputError(source + ": a zero byte at " +
                       place_of(plain, static_cast<std::size_t>(from)) +
                       ": not a text in UTF-8, UTF-16 or UTF-32" + encoding_hint);
  }
  return icu::UnicodeString::fromUTF8(icu::StringPiece(plain.data(), length));
}

// Where a character without a glyph first appeared, and how often it occurs in all. The zero count
// of a fresh entry marks that first appearance.
struct Unshown {
  int line = 0;
  int column = 0;
  int count = 0;
};

}  // namespace

std::vector<std::uint8_t> encode_text(std::string_view plain, const std::string& source,
                                      Warnings& warnings, bool strict,
                                      const std::string& encoding) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  std::unique_ptr<icu::Transliterator> latin_ascii(
      icu::Transliterator::createInstance("Latin-ASCII", UTRANS_FORWARD, status));
  if (U_FAILURE(status) || !latin_ascii)
    throw InputError(
        source + ": the Latin-ASCII transliteration is missing from ICU: " + u_errorName(status));
  // Composed, so that a letter and its accent count as one column and transliterate together.
  icu::UnicodeString text = nfc->normalize(decoded(plain, source, encoding), status);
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
  if (!unshown_order.empty()) {
    // One line for them all, by script ("Greek 5, Han 4"); each one under it.
    std::vector<std::pair<std::string, int>> scripts;
    for (const UChar32 c : unshown_order) {
      UErrorCode script_status = U_ZERO_ERROR;
      const UScriptCode code = uscript_getScript(c, &script_status);
      const std::string script =
          code == USCRIPT_COMMON || code == USCRIPT_INHERITED || U_FAILURE(script_status)
              ? "symbols"
              : uscript_getName(code);
      auto it = std::find_if(scripts.begin(), scripts.end(),
                             [&](const auto& s) { return s.first == script; });
      if (it == scripts.end())
        scripts.emplace_back(script, 1);
      else
        ++it->second;
    }
    std::string by_script;
    for (const auto& [script, count] : scripts)
      by_script += (by_script.empty() ? "" : ", ") + script + " " + std::to_string(count);
    const std::size_t n = unshown_order.size();
    warnings.push_back(source + ": " + grouped(static_cast<long long>(n)) +
                       (n == 1 ? " character" : " characters") + " the font lacks (" + by_script +
                       "): shown as spaces; --strict refuses them");
    for (const UChar32 c : unshown_order) {
      const Unshown& u = unshown[c];
      warnings.push_back(std::string(warning_detail) + source + ":" + std::to_string(u.line) + ":" +
                         std::to_string(u.column) + ": " + describe_char(c) +
                         " is not in the font; shown as a space" +
                         (u.count > 1 ? " (" + grouped(u.count) + " times)" : ""));
    }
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
  // A short file leaves placeholder behind it, which has been unscrambled too, so this loop can
  // run on past the loaded bytes.
  for (std::size_t i = 0; i < buffer.size() && buffer[i] != 0; ++i) {
    const std::uint8_t c = buffer[i];
    if (c < first_glyph_char || c > last_glyph_char)
      throw InputError(source + ": character " + std::to_string(i + 1) + " unscrambles to " +
                       describe(c) + ", outside 32-91: not a text file, or damaged");
    text.push_back(static_cast<char>(c));
  }
  if (text.empty()) warnings.push_back(source + ": the text is empty");
  // The ending zero sits at index text.size() and must lie within the loaded bytes: with 4 loaded,
  // 3 characters pass and 4 give the second warning. An empty file gets it too.
  if (loaded == buffer.size() && text.size() == buffer.size())
    warnings.push_back(source + ": no ending zero; the text runs to the end of the buffer");
  else if (text.size() + 1 > loaded)
    warnings.push_back(source +
                       ": the text ends past the file's end, in the placeholder that the " +
                       "file did not overwrite");
  return text;
}

}  // namespace quimbel::assets
