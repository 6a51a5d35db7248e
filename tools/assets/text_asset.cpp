#include "tools/assets/text_asset.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "display/text_code.h"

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

}  // namespace

std::vector<std::uint8_t> encode_text(std::string_view plain, const std::string& source) {
  if (plain.ends_with("\r\n"))
    plain.remove_suffix(2);
  else if (plain.ends_with('\n') || plain.ends_with('\r'))
    plain.remove_suffix(1);

  std::vector<std::uint8_t> text;
  int line = 1;
  int column = 1;  // in characters: a UTF-8 sequence counts once
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const auto c = static_cast<unsigned char>(plain[i]);
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < plain.size() && plain[i + 1] == '\n') ++i;
      text.push_back(' ');
      ++line;
      column = 1;
      continue;
    }
    if (c >= 'a' && c <= 'z') {
      text.push_back(static_cast<std::uint8_t>(c - 'a' + 'A'));
    } else if (c >= first_glyph_char && c <= last_glyph_char) {
      text.push_back(c);
    } else {
      const std::string what = c >= 0x80 ? "a character outside ASCII" : describe(c);
      throw InputError(source + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " +
                       what + " is not in the font (characters 32-91: space, punctuation, " +
                       "digits, letters, '[')");
    }
    ++column;
  }
  if (text.empty())
    throw InputError(source + ": the text is empty; the scroller needs a character");
  if (static_cast<int>(text.size()) > max_text_length)
    throw InputError(source + ": the text is " + grouped(static_cast<long long>(text.size())) +
                     " characters long; the text file holds at most " + grouped(max_text_length));

  // The ending zero, and one more when needed to fill the word that holds it: the demo
  // unscrambles whole words, and half a word of placeholder would not unscramble to zero.
  text.push_back(0);
  if (text.size() % 2) text.push_back(0);
  std::vector<std::uint8_t> file;
  file.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); i += 2)
    put_word(file, scramble_word(static_cast<std::uint16_t>(text[i] | text[i + 1] << 8)));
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
