// The tool's text paths: any bytes as the plain text to encode, and as a text file to decode.
#include <string_view>

#include "tools/assets/text_asset.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quimbel::assets;
  try {
    Warnings warnings;
    const auto file =
        encode_text(std::string_view(reinterpret_cast<const char*>(data), size), "in", warnings);
    decode_text(file, "in", warnings);
  } catch (const InputError&) {
  }
  Warnings warnings;
  try {
    decode_text({data, size}, "in", warnings);
  } catch (const InputError&) {
  }
  return 0;
}
