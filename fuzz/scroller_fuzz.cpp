// The text scroller over any text file and font file: the text is unscrambled as the demo
// does after reading it, then the band is drawn frame after frame from any point of the text.
#include <algorithm>
#include <cstring>

#include "demo/screen.h"
#include "demo/text_scroller.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quimbel;
  if (size < 3) return 0;
  auto text = std::make_unique<TextScroller>();
  // Where the walk stands: a whole text takes 28,000 steps to cross, far too many for one
  // input, so the input picks the character and the phase the band has reached.
  text->text_pos = static_cast<std::uint16_t>((data[0] | data[1] << 8) % text_buffer_size);
  text->scroll_phase = static_cast<std::uint16_t>(1 + data[2] % steps_per_character);
  data += 3;
  size -= 3;
  // What the two reads would leave: the file's bytes over the initial buffer contents.
  const std::size_t text_bytes = std::min<std::size_t>(size, text_buffer_size);
  std::memcpy(text->text_buffer.data(), data, text_bytes);
  std::memcpy(text->font_planes.data(), data + text_bytes,
              std::min<std::size_t>(size - text_bytes, font_file_size));
  unscramble_text(*text);
  fuzz::run_on_machine([&](Machine& m) {
    screen_setup(m);
    split_setup(m);
    for (int frame = 0; frame < 16; ++frame) scroller_step(m, *text);
  });
  return 0;
}
