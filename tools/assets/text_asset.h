// The text file: the scroll text in characters 32-91, ended by a zero byte, scrambled word
// by word with the demo's own transformation.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "display/text_scroller.h"
#include "tools/assets/asset_io.h"

namespace quimbel::assets {

// The buffer also holds the ending zero.
inline constexpr int max_text_length = text_buffer_size - 1;  // 3,999

// Plain text to the file's bytes. Lower-case letters become upper case and every line break
// one space (the break that ends the file's last line is dropped); any other character
// outside 32-91 is an error naming its line and column. `source` names the input.
std::vector<std::uint8_t> encode_text(std::string_view plain, const std::string& source);

// The text the scroller shows for a text file: the file read into the buffer as the demo
// reads it, unscrambled, up to the ending zero (or the buffer's end).
std::string decode_text(std::span<const std::uint8_t> file, const std::string& source,
                        Warnings& warnings);

}  // namespace quimbel::assets
