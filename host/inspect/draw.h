// Drawing for the inspector's panel, on plain 0x00RRGGBB pixels: rectangles, lines, and text
// in a 5x7 bitmap font of our own (the upper half of ASCII, 32-95; lower case is drawn as
// upper case). No SDL: the window uploads what is drawn here, and the headless runner and
// the browser use the same pixels.
#pragma once

#include <cstdint>
#include <string_view>

namespace quimbel {

inline constexpr int glyph_width = 5;
inline constexpr int glyph_height = 7;
inline constexpr int text_advance = 6;      // a glyph and a column of space
inline constexpr int text_line_height = 9;  // a glyph and two rows of space

struct Canvas {
  std::uint32_t* pixels = nullptr;
  int width = 0;
  int height = 0;
};

// Everything outside the canvas is left out.
void fill_rect(Canvas& c, int x, int y, int w, int h, std::uint32_t colour);
void draw_frame_rect(Canvas& c, int x, int y, int w, int h, std::uint32_t colour);
// Returns the x just past the text.
int draw_text(Canvas& c, int x, int y, std::string_view text, std::uint32_t colour);

}  // namespace quimbel
