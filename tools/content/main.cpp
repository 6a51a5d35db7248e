// quimbel-content: writes the sources of the default content (the picture as a palette PNG,
// the curve as CSV, the music as WAV), which quimbel-assets then turns into data files.
// Everything is computed from fixed tables and seeds: every run writes the same bytes.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "io/output_file.h"
#include "io/standard_streams.h"
#include "tools/content/curve.h"
#include "tools/content/music.h"
#include "tools/content/picture.h"

namespace {

using namespace quimbel::content;
using quimbel::io::write_file;

constexpr const char* usage =
    "usage: quimbel-content picture OUT.png | curve OUT.csv | music OUT.wav\n";

bool make(const std::string& what, const std::string& path, std::string& error) {
  if (what == "picture") return write_file(path, encode_palette_png(draw_picture()), error);
  if (what == "curve") {
    const std::string csv = curve_csv(make_curve());
    return write_file(path, std::vector<std::uint8_t>(csv.begin(), csv.end()), error);
  }
  if (what == "music") {
    std::fprintf(stderr, "quimbel-content: rendering %d blocks of music\n", quimbel::block_count);
    const std::vector<std::int16_t> pcm = render_music();
    return write_file(path, encode_wav(pcm.data(), pcm.size(), wav_rate), error);
  }
  error = "unknown command '" + what + "' (picture, curve or music)";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  quimbel::io::hold_standard_streams();
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (argc != 3) {
    std::fputs(usage, stderr);
    return 2;
  }
  std::string error;
  try {
    if (make(argv[1], argv[2], error)) return 0;
  } catch (const std::exception& e) {
    error = std::string(argv[2]) + ": " + e.what();
  }
  std::fprintf(stderr, "quimbel-content: %s\n", error.c_str());
  return 1;
}
