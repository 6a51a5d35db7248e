// The picture loader with any file bytes and any of its call's sizes: it may only ever
// touch display memory through the machine, and must always return.
#include "demo/picture.h"
#include "demo/screen.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quimbel;
  if (size < 8) return 0;
  auto word = [&](std::size_t i) { return static_cast<std::uint16_t>(data[i] | data[i + 1] << 8); };
  const std::uint16_t plane_count = static_cast<std::uint16_t>(1 + data[0] % 4);
  const std::uint16_t plane_size = word(1);
  const std::uint16_t read_size = word(3);
  const std::uint16_t start = word(5);
  fuzz::write_file(picture_file_name, data + 7, size - 7);
  auto loader = std::make_unique<PictureLoader>();
  fuzz::run_on_machine([&](Machine& m) {
    screen_setup(m);
    load_picture(m, *loader, plane_count, plane_size, read_size, picture_file_name, start);
  });
  return 0;
}
