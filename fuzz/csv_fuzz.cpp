// The tool's curve paths: any bytes as the CSV to encode, and as a curve file to decode,
// to check (where each record puts the window) and to draw over a picture.
#include <string_view>

#include "tools/assets/curve_asset.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quimbel::assets;
  Warnings warnings;
  try {
    const auto file =
        encode_curve(std::string_view(reinterpret_cast<const char*>(data), size), "in", warnings);
    decode_curve(file, "in", warnings);
  } catch (const InputError&) {
  }
  try {
    decode_curve({data, size}, "in", warnings);
  } catch (const InputError&) {
  }
  const auto records = records_of_file({data, size});
  for (const CurveRecord& r : records) window_corner(r);
  draw_path(std::vector<std::uint8_t>(picture_width * picture_height * 3), records);
  return 0;
}
