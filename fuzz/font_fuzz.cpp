// The tool's font inputs with any file bytes: as the TrueType file, as a glyph sheet (a PNG)
// to encode, and as a font file to read back.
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
  fuzz::write_file("sheet.png", data, size);
  try {
    FontColours colours{};
    for (int v = 0; v < 8; ++v) colours[v] = {0, static_cast<std::uint8_t>(v * 30), 0};
    pixels_from_sheet(read_png(fuzz::scratch_dir() + "/sheet.png"), colours, "sheet.png");
  } catch (const InputError&) {
  }
  pixels_from_font_file({data, size});
  return 0;
}
