// Writes page-facts.js, the page's copy of what the C++ defines and its scripts need: the
// data file names and how much of each the demo reads, the screen and the shape of its
// pixels, where the sound ring's counters lie, and whether the module has threads. Built with the
// module and run under node, so the layout is the module's own.
#include <cstddef>
#include <cstdio>

#include "demo/data_files.h"
#include "host/web/sound_ring.h"
#include "platform/vga.h"
#include "tools/assets/data_files.h"

namespace {

using quimbel::SoundRing;

struct Counter {
  const char* name;  // as the scripts call it
  std::size_t offset;
};
constexpr Counter ring_counters[] = {
    {"written", offsetof(SoundRing, written)}, {"taken", offsetof(SoundRing, taken)},
    {"pulled", offsetof(SoundRing, pulled)},   {"short", offsetof(SoundRing, short_quanta)},
    {"held", offsetof(SoundRing, held)},       {"end", offsetof(SoundRing, end)},
};
constexpr std::size_t counter_words = offsetof(SoundRing, samples) / 4;

constexpr bool counters_are_words_before_the_samples() {
  for (const Counter& c : ring_counters) {
    if (c.offset % 4 != 0 || c.offset / 4 >= counter_words) return false;
  }
  return offsetof(SoundRing, samples) % 4 == 0;
}
static_assert(counters_are_words_before_the_samples());

}  // namespace

int main() {
  std::printf(
      "// Made at build time by page_facts.cpp from the C++ definitions; not to be edited.\n"
      "'use strict';\n"
      "const quimbelFacts = Object.freeze({\n");
  std::printf("  dataFiles: Object.freeze([");
  const char* separator = "";
  for (const char* name : quimbel::data_file_names) {
    std::printf("%s'%s'", separator, name);
    separator = ", ";
  }
  std::printf("]),\n");
  // What a link or a zip archive may unpack of each file, at most.
  std::printf("  dataReads: Object.freeze({");
  separator = "";
  for (const quimbel::assets::DataFile& file : quimbel::assets::data_files) {
    std::printf("%s '%s': %zu", separator, file.name, file.demo_reads);
    separator = ",";
  }
  std::printf(" }),\n");
  std::printf("  curveFile: '%s', soundFile: '%s',\n", quimbel::curve_file_name,
              quimbel::sound_file_name);
#ifdef __EMSCRIPTEN_PTHREADS__
  std::printf("  threads: true,\n");
#else
  std::printf("  threads: false,\n");
#endif
  std::printf("  screen: Object.freeze({ width: %d, height: %d }),\n", quimbel::screen_width,
              quimbel::screen_height);
  std::printf("  pixelShape: Object.freeze({ width: %d, height: %d }),\n",
              quimbel::pixel_shape.width, quimbel::pixel_shape.height);
  std::printf("  soundRing: Object.freeze({ counters: %zu", counter_words);
  for (const Counter& c : ring_counters) std::printf(", %s: %zu", c.name, c.offset / 4);
  std::printf(" }),\n});\n");
  return 0;
}
