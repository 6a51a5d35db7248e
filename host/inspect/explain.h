// Where a pixel of a frame comes from: the display memory byte and bit the beam read for it,
// the registers that led the beam there, and what last wrote that byte in each plane (a
// picture file token, a text scroller cell copied from the font, a dot). The same answer
// for --explain (as JSON) and for a click on the picture with the inspector open (as a
// sentence in the panel).
//
// Taken at the frame's last displayed line (the run's frame hook): the demo draws only in
// the retrace, so display memory then is what the beam read on every line of the frame.
// The writers come from a run that tags display memory writes (vram_tags.h).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "demo/write_source.h"
#include "host/run/run.h"
#include "platform/machine.h"

namespace quimbel {

struct PixelAsk {
  std::uint32_t frame = 0;  // as frames are numbered: 1 for the first shown
  int x = 0;                // 0-319
  int y = 0;                // 0-199
};

// What last wrote one plane's byte.
struct PixelSource {
  WriteSourceKind kind = WriteSourceKind::none;  // none: nothing since the mode set
  // picture: the token's first byte in the picture file; font: the font byte copied, none
  // for the zero byte after a glyph row.
  std::optional<std::uint16_t> offset;
  bool run = false;                 // picture: a run, else a literal pair
  std::uint16_t text_position = 0;  // font: the text position of the cell's character
  std::uint8_t character = 0;
  int glyph_row = 0;
  int dot = 0;  // 0-27
};

struct PixelExplanation {
  PixelAsk pixel;
  bool upper = true;  // above the split (the line compare)
  int scan_line = 0;  // the frame keeps the first of each pixel row's two lines
  std::uint16_t address = 0;
  int bit = 0;                  // 7 is the byte's leftmost pixel
  std::array<int, 4> planes{};  // the pixel's bit in each plane, plane 0 first
  int value = 0;                // the four bits as the pixel value
  std::uint32_t rgb = 0;        // 0x00RRGGBB
  std::uint16_t start_address = 0;
  int panning = 0;
  int line_compare = 0;
  std::array<PixelSource, 4> sources;
};

// The pixel at (x, y) of `frame`, at its frame hook, from `m`'s display memory and registers
// and the tags of a run that has kept them from power-on.
PixelExplanation explain_pixel(const Machine& m, const VramTags& tags, const Frame& frame, int x,
                               int y);

// One line of JSON, without its newline.
std::string explanation_json(const PixelExplanation& e);
// The same for a newcomer, in a few short sentences.
std::string explanation_sentence(const PixelExplanation& e);

// Answers each ask from a run of its own (with `setup`'s data folder, silent, unpaced), from
// power-on to the last frame asked for: what a front end whose own run does not tag its
// writes (the window, the page) calls for a click. An ask of a frame the demo did not reach
// has no answer, nor any once `cancel` (when given) is set. Blocks until done.
std::vector<std::optional<PixelExplanation>> explain_by_run(
    const std::string& directory, const std::vector<PixelAsk>& asks,
    const std::atomic<bool>* cancel = nullptr);

// Whether (x, y) parse from "N:X,Y" with the frame from 1 and the pixel on the screen.
bool parse_pixel_ask(const char* text, PixelAsk& ask);

}  // namespace quimbel
