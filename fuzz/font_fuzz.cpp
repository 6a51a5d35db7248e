// The tool's font input with any file bytes as the TrueType file, and any bytes as a font
// file to read back.
#include "fuzz_support.h"
#include "tools/assets/font_asset.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quimbel;
  using namespace quimbel::assets;
  fuzz::write_file("in.ttf", data, size);
  Warnings warnings;
  try {
    font_file_from_pixels(
        render_font(FontFace{fuzz::scratch_dir() + "/in.ttf", 0, ""}, FontStyle{}, warnings));
  } catch (const InputError&) {
  }
  pixels_from_font_file({data, size});
  return 0;
}
