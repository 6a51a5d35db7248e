// The path scroller over any curve file: every record gives some start address and panning,
// and the walk goes on frame after frame.
#include <cstring>

#include "demo/path_scroller.h"
#include "demo/screen.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quimbel;
  auto path = std::make_unique<PathScroller>();
  std::memcpy(path->path_points.data(), data,
              std::min<std::size_t>(size, path->path_points.size()));
  fuzz::run_on_machine([&](Machine& m) {
    screen_setup(m);
    split_setup(m);
    for (int frame = 0; frame < 3; ++frame) path_step(m, *path);
  });
  return 0;
}
