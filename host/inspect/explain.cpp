#include "host/inspect/explain.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "demo/text_scroller.h"

namespace quimbel {
namespace {

// Each glyph row of a cell is glyph_row_bytes copied from the font, then one zero byte.
constexpr int cell_row_writes = glyph_row_bytes + 1;

PixelSource source_of(const VramTag& tag) {
  PixelSource s;
  s.kind = write_source_kind(tag.source);
  switch (s.kind) {
    case WriteSourceKind::picture:
      s.offset = picture_token_offset(tag.source);
      s.run = picture_token_is_run(tag.source);
      break;
    case WriteSourceKind::font: {
      s.text_position = font_cell_position(tag.source);
      s.character = font_cell_character(tag.source);
      s.glyph_row = tag.write / cell_row_writes;
      const int column = tag.write % cell_row_writes;
      if (column < glyph_row_bytes)
        s.offset = static_cast<std::uint16_t>(tag.detail + s.glyph_row * glyph_row_bytes + column);
      break;
    }
    case WriteSourceKind::dot:
      s.dot = dot_of(tag.source);
      break;
    case WriteSourceKind::none:
      break;
  }
  return s;
}

std::string hex4(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04Xh", v & 0xFFFF);
  return text;
}

std::string rgb_text(std::uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", rgb & 0xFFFFFF);
  return text;
}

std::string source_json(const PixelSource& s) {
  const std::string offset = s.offset ? std::to_string(*s.offset) : "null";
  switch (s.kind) {
    case WriteSourceKind::picture:
      return std::string("{\"file\":\"") + picture_file_name + "\",\"offset\":" + offset +
             ",\"token\":\"" + (s.run ? "run" : "literal") + "\"}";
    case WriteSourceKind::font:
      return std::string("{\"file\":\"") + font_file_name + "\",\"offset\":" + offset +
             ",\"text_position\":" + std::to_string(s.text_position) +
             ",\"character\":" + std::to_string(s.character) +
             ",\"glyph_row\":" + std::to_string(s.glyph_row) + "}";
    case WriteSourceKind::dot:
      return "{\"dot\":" + std::to_string(s.dot) + "}";
    case WriteSourceKind::none:
      break;
  }
  return "null";
}

std::string character_text(std::uint8_t c) {
  if (c >= first_glyph_char && c <= last_glyph_char && c != '\'')
    return std::string("'") + static_cast<char>(c) + "'";
  return "code " + std::to_string(c);
}

std::string source_words(const PixelSource& s) {
  switch (s.kind) {
    case WriteSourceKind::picture:
      return std::string("the picture file's ") + (s.run ? "run" : "literal pair") + " at offset " +
             std::to_string(*s.offset);
    case WriteSourceKind::font:
      return "the text scroller's cell for " + character_text(s.character) + " (text position " +
             std::to_string(s.text_position) + "), glyph row " + std::to_string(s.glyph_row) +
             (s.offset ? ", from font byte " + std::to_string(*s.offset)
                       : ", the zero byte after the row");
    case WriteSourceKind::dot:
      return "dot " + std::to_string(s.dot);
    case WriteSourceKind::none:
      break;
  }
  return "nothing since the mode set cleared it";
}

bool same_source(const PixelSource& a, const PixelSource& b) {
  return a.kind == b.kind && a.offset == b.offset && a.run == b.run &&
         a.text_position == b.text_position && a.character == b.character &&
         a.glyph_row == b.glyph_row && a.dot == b.dot;
}

}  // namespace

PixelExplanation explain_pixel(const Machine& m, const VramTags& tags, const Frame& frame, int x,
                               int y) {
  const Vga& vga = m.vga;
  const FrameScan& scan = frame.scan;
  PixelExplanation e;
  e.pixel = {frame.number, x, y};
  e.scan_line = 2 * y;
  e.start_address = scan.start_address;
  e.panning = scan.panning;
  e.line_compare = scan.line_compare;

  // The CRTC's address counting down to the line, as the beam does it: each memory row on
  // (max scan line + 1) lines, doubled with double scanning; after the line that matches line
  // compare, memory restarts at offset 0.
  const auto& crtc = vga.crtc.reg;
  const int lines_per_row = ((crtc[9] & 0x1F) + 1) * ((crtc[9] & 0x80) ? 2 : 1);
  std::uint16_t row_address = scan.start_address;
  int row_scan = 0;
  for (int line = 0; line < e.scan_line; ++line) {
    if (line == scan.line_compare) {
      row_address = 0;
      row_scan = 0;
      e.upper = false;
    } else if (++row_scan >= lines_per_row) {
      row_scan = 0;
      row_address = static_cast<std::uint16_t>(row_address + crtc[0x13] * 2);
    }
  }
  // In pixel panning mode the lines after the match are not panned.
  const bool panning_mode = (vga.attr.reg[0x10] & 0x20) != 0;
  const int pan = !e.upper && panning_mode ? 0 : scan.panning & 7;
  const int column = x + pan;
  e.address = static_cast<std::uint16_t>(row_address + column / 8);
  e.bit = 7 - column % 8;

  for (int p = 0; p < 4; ++p) {
    const auto plane = static_cast<std::size_t>(p);
    e.planes[plane] = vga.planes[plane][e.address] >> e.bit & 1;
    e.value |= e.planes[plane] << p;
    e.sources[plane] = source_of(tags.planes[plane][e.address]);
  }
  e.rgb = vga_pixel_colours(vga)[static_cast<std::size_t>(e.value)];
  return e;
}

std::string explanation_json(const PixelExplanation& e) {
  std::string j = "{\"frame\":" + std::to_string(e.pixel.frame) +
                  ",\"x\":" + std::to_string(e.pixel.x) + ",\"y\":" + std::to_string(e.pixel.y) +
                  ",\"area\":\"" + (e.upper ? "upper" : "lower") +
                  "\",\"scan_line\":" + std::to_string(e.scan_line) +
                  ",\"address\":" + std::to_string(e.address) +
                  ",\"bit\":" + std::to_string(e.bit) + ",\"planes\":[";
  for (std::size_t p = 0; p < 4; ++p) j += (p ? "," : "") + std::to_string(e.planes[p]);
  j += "],\"value\":" + std::to_string(e.value) + ",\"rgb\":\"" + rgb_text(e.rgb) +
       "\",\"start_address\":" + std::to_string(e.start_address) +
       ",\"panning\":" + std::to_string(e.panning) +
       ",\"line_compare\":" + std::to_string(e.line_compare) + ",\"sources\":[";
  for (std::size_t p = 0; p < 4; ++p) j += (p ? "," : "") + source_json(e.sources[p]);
  return j + "]}";
}

std::string explanation_sentence(const PixelExplanation& e) {
  std::string s = "Pixel " + std::to_string(e.pixel.x) + "," + std::to_string(e.pixel.y) +
                  " of frame " + std::to_string(e.pixel.frame) + " is bit " +
                  std::to_string(e.bit) + " of byte " + hex4(e.address) +
                  ": its four planes give pixel value " + std::to_string(e.value) + ", shown as " +
                  rgb_text(e.rgb) + ". ";
  // Planes with the same writer are told once.
  std::array<bool, 4> told{};
  std::string writers;
  for (std::size_t p = 0; p < 4; ++p) {
    if (told[p]) continue;
    std::vector<std::size_t> same{p};
    for (std::size_t q = p + 1; q < 4; ++q) {
      if (!told[q] && same_source(e.sources[p], e.sources[q])) {
        told[q] = true;
        same.push_back(q);
      }
    }
    std::string planes = same.size() == 1 ? "plane " : "planes ";
    for (std::size_t i = 0; i < same.size(); ++i) {
      if (i > 0) planes += i + 1 == same.size() ? " and " : ", ";
      planes += std::to_string(same[i]);
    }
    writers += (writers.empty() ? "In " : "; in ") + planes + " it was written by " +
               source_words(e.sources[p]);
  }
  s += writers + ". ";
  if (e.upper) {
    s += "The beam read it on scan line " + std::to_string(e.scan_line) +
         ", above the split, because the start address was " + hex4(e.start_address) +
         " and the panning " + std::to_string(e.panning) + ".";
  } else {
    s += "The beam read it on scan line " + std::to_string(e.scan_line) +
         ", below the split: after line compare " + std::to_string(e.line_compare) +
         " memory starts again at 0000h, not panned.";
  }
  return s;
}

std::vector<std::optional<PixelExplanation>> explain_by_run(const std::string& directory,
                                                            const std::vector<PixelAsk>& asks,
                                                            const std::atomic<bool>* cancel) {
  std::vector<std::optional<PixelExplanation>> answers(asks.size());
  if (asks.empty()) return answers;
  std::uint32_t last = 0;
  for (const PixelAsk& ask : asks) last = std::max(last, ask.frame);
  auto tags = std::make_unique<VramTags>();
  auto run = std::make_unique<Run>();
  RunSetup setup;
  setup.directory = directory;
  setup.esc_after_frame = last;
  setup.vram_tags = tags.get();
  setup.folder_in_messages = false;
  RunHooks hooks;
  hooks.want_frame = [](std::uint32_t) { return false; };
  hooks.frame.add([&](const Frame& frame) {
    for (std::size_t i = 0; i < asks.size(); ++i) {
      if (asks[i].frame == frame.number)
        answers[i] = explain_pixel(*run->machine, *tags, frame, asks[i].x, asks[i].y);
    }
  });
  if (cancel) {
    hooks.pace.add([&](Machine&) {
      if (cancel->load(std::memory_order_relaxed)) run_request_stop(*run);
    });
  }
  run_start(*run, setup, hooks);
  run_to_end(*run);
  if (cancel && cancel->load()) answers.assign(asks.size(), std::nullopt);
  return answers;
}

bool parse_pixel_ask(const char* text, PixelAsk& ask) {
  unsigned long frame = 0;
  int x = -1;
  int y = -1;
  int used = 0;
  // Digits, a colon, digits, a comma, digits: nothing that sscanf would also take (signs,
  // spaces).
  int separators = 0;
  for (const char* c = text; *c; ++c) {
    const bool digit = *c >= '0' && *c <= '9';
    const char wanted = separators == 0 ? ':' : ',';
    if (!digit && (*c != wanted || separators == 2 || c == text || c[-1] == ':')) return false;
    if (!digit) ++separators;
  }
  if (separators != 2 || std::sscanf(text, "%lu:%d,%d%n", &frame, &x, &y, &used) != 3 ||
      text[used] != '\0')
    return false;
  if (frame == 0 || frame > 0xFFFFFFFFul || x < 0 || x >= screen_width || y < 0 ||
      y >= screen_height)
    return false;
  ask = {static_cast<std::uint32_t>(frame), x, y};
  return true;
}

}  // namespace quimbel
