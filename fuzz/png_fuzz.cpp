// The tool's PNG reader with any file bytes, and the picture encoding of what it reads.
#include "fuzz_support.h"
#include "tools/assets/picture_asset.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quimbel;
  using namespace quimbel::assets;
  fuzz::write_file("in.png", data, size);
  // The demo's colours do not depend on the input: taken once.
  static const Colours colours = load_with_demo({}).colours;
  try {
    const PngImage image = read_png(fuzz::scratch_dir() + "/in.png");
    encode_picture(planes_from_pixels(pixels_from_png(image, colours, "in.png")), "in.png");
  } catch (const InputError&) {
  }
  return 0;
}
