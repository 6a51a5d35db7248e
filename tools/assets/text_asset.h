// The text file: the scroll text in characters 32-91, ended by a zero byte, scrambled word
// by word with the demo's own transformation.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "demo/text_scroller.h"
#include "tools/assets/asset_io.h"

namespace quimbel::assets {

// The buffer also holds the ending zero.
inline constexpr int max_text_length = text_buffer_size - 1;  // 3,999

// Plain text to the file's bytes, as the scroller can show it. The text is read in
// `encoding` (an ICU converter name: "windows-1252", "latin1", "Shift_JIS") when one is named;
// else as UTF-8, UTF-16 or UTF-32 by its byte-order mark, as UTF-16 by its zero bytes, or as
// UTF-8; a text in none of these, or not valid in the encoding named, is refused.
// - Latin letters with accents and the like become their plain letters (ICU's Latin-ASCII
//   transliteration: "Straße" becomes "STRASSE"), lower case becomes upper case;
// - every line break, tab or other white space becomes one space (the break that ends the
//   last line is dropped), a byte-order mark and invisible characters are dropped;
// - a character the font has no glyph for becomes a space, as the demo would show it, with
//   one warning for each such character naming the line and column where it first appears;
//   `strict` refuses it instead.
// `source` names the input in messages.
std::vector<std::uint8_t> encode_text(std::string_view plain, const std::string& source,
                                      Warnings& warnings, bool strict = false,
                                      const std::string& encoding = "");

// The text the scroller shows for a text file: the file read into the buffer as the demo
// reads it, unscrambled, up to the ending zero (or the buffer's end).
std::string decode_text(std::span<const std::uint8_t> file, const std::string& source,
                        Warnings& warnings);

}  // namespace quimbel::assets
