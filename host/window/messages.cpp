#include "host/window/messages.h"

#include <algorithm>

#include "host/inspect/draw.h"

namespace quimbel {
namespace {

constexpr int margin = 4;   // from the picture's corner, in the frame's pixels
constexpr int padding = 2;  // around the text, inside its box
constexpr int line_step = glyph_height + 2 * padding + 2;
constexpr int max_lines = (overlay_height - margin) / line_step;
constexpr std::size_t line_chars = (overlay_width - 2 * margin - 2 * padding) / text_advance;

// Premultiplied ARGB: black three quarters opaque behind white text.
constexpr std::uint32_t box_colour = 0xC0000000u;
constexpr std::uint32_t text_colour = 0xFFFFFFFFu;

// Words wrapped at the overlay's width; a word longer than a line is cut.
void wrap(const std::string& text, std::vector<std::string>& lines) {
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.size() + 1 + word.size() > line_chars) {
      lines.push_back(line);
      line.clear();
    }
    while (word.size() > line_chars) {
      lines.push_back(word.substr(0, line_chars));
      word.erase(0, line_chars);
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(line);
}

void draw(Messages& m) {
  m.pixels.fill(0);
  m.used = {};
  Canvas canvas{m.pixels.data(), overlay_width, overlay_height};
  int y = margin;
  for (const std::string& line : m.lines) {
    const int w = static_cast<int>(line.size()) * text_advance - 1 + 2 * padding;
    fill_rect(canvas, margin, y, w, glyph_height + 2 * padding, box_colour);
    draw_text(canvas, margin + padding, y + padding, line, text_colour);
    m.used.w = std::max(m.used.w, margin + w);
    y += line_step;
    m.used.h = y - 2;
  }
}

}  // namespace

void messages_notice(Messages& m, std::string text, std::int64_t now_ns) {
  m.notice = std::move(text);
  m.notice_until_ns = now_ns + message_ns;
}

bool messages_update(Messages& m, const std::vector<std::string>& lasting, std::int64_t now_ns) {
  std::vector<std::string> lines;
  if (m.shown) {
    for (const std::string& text : lasting) wrap(text, lines);
    if (now_ns < m.notice_until_ns) wrap(m.notice, lines);
  }
  if (lines.size() > static_cast<std::size_t>(max_lines)) lines.resize(max_lines);
  if (lines == m.lines) return false;
  m.lines = std::move(lines);
  draw(m);
  return true;
}

}  // namespace quimbel
