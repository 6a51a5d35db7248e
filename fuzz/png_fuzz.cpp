// The tool's picture readers with any file bytes: the PNG reader, and libvips as `picture
// encode` uses it (any format it reads, resampled to 640x100), with the colour mapping of
// what it reads. (The coders take any picture in the nine colours: the tests cover them.)
#include "fuzz_support.h"
#include "tools/assets/picture_colour.h"
#include "tools/assets/picture_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quimbel;
  using namespace quimbel::assets;
  fuzz::write_file("in.png", data, size);
  const std::string path = fuzz::scratch_dir() + "/in.png";
  // The demo's colours do not depend on the input: taken once.
  static const ShownColours colours = shown_colours(load_with_demo({}).colours);
  try {
    read_png(path);
  } catch (const InputError&) {
  }
  try {
    map_colours(read_source_picture(path, {}), colours, PictureDither::none);
  } catch (const InputError&) {
  }
  return 0;
}
