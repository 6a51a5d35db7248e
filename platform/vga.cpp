#include "platform/vga.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace quimbel {
namespace {

struct ModeTable {
  std::uint8_t misc;
  std::array<std::uint8_t, 5> seq;
  std::array<std::uint8_t, 25> crtc;
  std::array<std::uint8_t, 9> gc;
  std::array<std::uint8_t, 21> attr;
};

// The register values a VGA BIOS programs for the two modes the demo uses.
constexpr ModeTable mode_0d = {
    0x63,
    {0x03, 0x09, 0x0F, 0x00, 0x06},
    {0x2D, 0x27, 0x28, 0x90, 0x2B, 0x80, 0xBF, 0x1F, 0x00, 0xC0, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x14, 0x00, 0x96, 0xB9, 0xE3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x10, 0x11, 0x12,
     0x13, 0x14, 0x15, 0x16, 0x17, 0x01, 0x00, 0x0F, 0x00, 0x00},
};

constexpr ModeTable mode_03 = {
    0x67,
    {0x03, 0x00, 0x03, 0x00, 0x02},
    {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
     0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00},
};

// Lines a frame less two, from the CRTC's vertical total register and its two overflow bits.
constexpr int crtc_vertical_total(const std::array<std::uint8_t, 25>& r) {
  return r[6] | (r[7] & 0x01) << 8 | (r[7] & 0x20) << 4;
}
static_assert(crtc_vertical_total(mode_0d.crtc) + 2 == lines_per_frame);
static_assert(crtc_vertical_total(mode_03.crtc) + 2 == lines_per_frame);

// The DAC of the 200-line 16-colour modes: the 64 entries follow the CGA's colours, bit 0
// blue, bit 1 green, bit 2 red, bit 4 intensity (bit 3 and 5 ignored), with brown at 6.
std::array<std::uint8_t, 3> cga_colour(unsigned i) {
  const bool bright = (i & 0x10) != 0;
  const std::uint8_t on = bright ? 63 : 42;
  const std::uint8_t base = bright ? 21 : 0;
  std::array<std::uint8_t, 3> c = {
      static_cast<std::uint8_t>((i & 4) ? on : base),
      static_cast<std::uint8_t>((i & 2) ? on : base),
      static_cast<std::uint8_t>((i & 1) ? on : base),
  };
  if ((i & 7) == 6 && !bright) c[1] = 21;  // brown, not dark yellow
  return c;
}

// The DAC of the text modes: the EGA's 64 colours, bits 0-2 at two thirds, 3-5 at one third.
std::array<std::uint8_t, 3> ega_colour(unsigned i) {
  auto level = [&](unsigned primary, unsigned secondary) {
    return static_cast<std::uint8_t>(((i >> primary) & 1) * 42 + ((i >> secondary) & 1) * 21);
  };
  return {level(2, 5), level(1, 4), level(0, 3)};
}

std::uint8_t six_to_eight(std::uint8_t v) {
  return static_cast<std::uint8_t>((v * 255 + 31) / 63);
}

void update_dac_rgb(Vga& vga, unsigned i) {
  const auto& c = vga.dac.colour[i];
  vga.dac_rgb[i] = static_cast<std::uint32_t>(six_to_eight(c[0])) << 16 |
                   static_cast<std::uint32_t>(six_to_eight(c[1])) << 8 | six_to_eight(c[2]);
}

// Display memory writes leave the inline path from the time the beam has a line to draw
// before them, or at once while the graphics controller does more than plain writes.
void update_slow_writes(Vga& vga) {
  vga.slow_writes_from = vga.plain_writes && !vga.writes_tagged
                             ? vga.beam.draw_deadline
                             : std::numeric_limits<EmuTime>::min();
}

// After the beam moved on or its timing changed: its next event (the end of the last
// displayed line, the start of retrace, or the end of the frame) and when a display write
// must first draw the lines passed.
void update_beam_schedule(Vga& vga) {
  VgaBeam& b = vga.beam;
  int line = b.total_lines - 1;
  if (b.next_line < b.displayed_lines) {
    line = b.displayed_lines - 1;
  } else if (b.next_line < b.retrace_start) {
    line = b.retrace_start - 1;
  }
  b.event_line = line;
  b.next_event = b.frame_start + (line + 1) * time_per_line;
  b.draw_deadline = b.draw_pixels && b.next_line < b.displayed_lines ? b.next_line_end : never;
  update_slow_writes(vga);
}

// A four-bit plane set expanded to a byte mask per plane.
constexpr std::array<std::uint32_t, 16> plane_byte_masks = [] {
  std::array<std::uint32_t, 16> t{};
  for (unsigned set = 0; set < 16; ++set) {
    for (unsigned p = 0; p < 4; ++p) {
      if (set & (1u << p)) t[set] |= 0xFFu << (8 * p);
    }
  }
  return t;
}();

void update_write_path(Vga& vga) {
  const unsigned mask = vga.seq.reg[2] & 0x0F;
  vga.write_mask = plane_byte_masks[mask];
  vga.write_plane = mask != 0 && (mask & (mask - 1)) == 0 ? std::countr_zero(mask) : -1;
  const auto& g = vga.gc.reg;
  const bool a000_map = ((g[6] >> 2) & 3) <= 1;
  vga.plain_writes = (g[5] & 3) == 0 && (g[1] & 0x0F) == 0 && g[3] == 0 && g[8] == 0xFF &&
                     a000_map && (g[6] & 1) != 0;
  update_slow_writes(vga);
}

void update_vertical_timing(Vga& vga) {
  ++vga.beam.timing_changes;
  const auto& r = vga.crtc.reg;
  const int overflow = r[7];
  const int vertical_total = crtc_vertical_total(r);
  const int display_end = r[0x12] | (overflow & 0x02) << 7 | (overflow & 0x40) << 3;
  const int retrace_start = r[0x10] | (overflow & 0x04) << 6 | (overflow & 0x80) << 2;
  VgaBeam& b = vga.beam;
  b.total_lines = vertical_total + 2;
  b.displayed_lines = std::min(display_end + 1, b.total_lines);
  b.retrace_start = std::min(retrace_start, b.total_lines - 1);
  // Retrace ends when the low four bits of the line counter match vertical retrace end.
  const int end_bits = r[0x11] & 0x0F;
  int end = b.retrace_start + 1;
  while ((end & 0x0F) != end_bits) ++end;
  b.retrace_end = std::min(end, b.total_lines);
  update_beam_schedule(vga);
}

int line_compare(const Vga& vga) {
  const auto& r = vga.crtc.reg;
  return r[0x18] | (r[7] & 0x10) << 4 | (r[9] & 0x40) << 3;
}

}  // namespace

void vga_tag_writes(Vga& vga, bool tagged) {
  vga.writes_tagged = tagged;
  update_slow_writes(vga);
}

void vga_set_mode(Vga& vga, VideoMode mode, EmuTime now) {
  const ModeTable& t = mode == VideoMode::planar_320x200 ? mode_0d : mode_03;
  vga.mode = mode;
  vga.misc_output = t.misc;
  vga.seq.reg = t.seq;
  vga.crtc.reg = t.crtc;
  vga.gc.reg = t.gc;
  vga.attr.reg = t.attr;
  vga.attr.expect_index = true;
  vga.attr.index = 0x20;
  vga.attr.display_on = true;
  vga.seq.index = 0;
  vga.gc.index = 0;
  vga.crtc.index = 0;
  for (unsigned i = 0; i < 256; ++i) {
    vga.dac.colour[i] =
        mode == VideoMode::planar_320x200 ? cga_colour(i & 0x3F) : ega_colour(i & 0x3F);
    update_dac_rgb(vga, i);
  }
  vga.dac.pel_mask = 0xFF;
  vga.colours_changed = true;
  for (auto& plane : vga.planes) plane.fill(0);
  vga.latch = 0;
  update_write_path(vga);
  update_vertical_timing(vga);
  // The BIOS holds the sequencer in reset while it reprograms the timing; the CRTC begins
  // a new frame when the sequencer runs again.
  VgaBeam& b = vga.beam;
  b.frame_start = now;
  b.next_line = 0;
  b.latched_start = 0;
  b.latched_panning = 0;
  b.row_address = 0;
  b.row_scan = 0;
  b.past_split = false;
  b.frame_all_on = true;
  b.next_line_end = now + time_per_line;
  update_beam_schedule(vga);
}

void vga_port_write(Vga& vga, std::uint16_t port, std::uint8_t value) {
  switch (port) {
    case 0x3C0: {
      VgaAttribute& a = vga.attr;
      if (a.expect_index) {
        a.index = value & 0x3F;
        a.display_on = (value & 0x20) != 0;
      } else {
        // The palette registers are locked while the display reads them (palette address
        // source set); the others can be written either way.
        const unsigned i = a.index & 0x1F;
        const bool palette_locked = i < 0x10 && a.display_on;
        if (i < a.reg.size() && !palette_locked) {
          a.reg[i] = value;
          if (i != 0x11 && i != 0x13) vga.colours_changed = true;  // not overscan or panning
        }
      }
      a.expect_index = !a.expect_index;
      return;
    }
    case 0x3C2:
      vga.misc_output = value;
      return;
    case 0x3C4:
      vga.seq.index = value & 0x07;
      return;
    case 0x3C5:
      if (vga.seq.index < vga.seq.reg.size()) {
        vga.seq.reg[vga.seq.index] = value;
        if (vga.seq.index == 2) update_write_path(vga);
      }
      return;
    case 0x3C6:
      vga.dac.pel_mask = value;
      vga.colours_changed = true;
      return;
    case 0x3C7:
      vga.dac.read_index = value;
      vga.dac.component = 0;
      return;
    case 0x3C8:
      vga.dac.write_index = value;
      vga.dac.component = 0;
      return;
    case 0x3C9: {
      VgaDac& d = vga.dac;
      d.colour[d.write_index][d.component] = value & 0x3F;
      update_dac_rgb(vga, d.write_index);
      vga.colours_changed = true;
      if (++d.component == 3) {
        d.component = 0;
        ++d.write_index;
      }
      return;
    }
    case 0x3CE:
      vga.gc.index = value & 0x0F;
      return;
    case 0x3CF:
      if (vga.gc.index < vga.gc.reg.size()) {
        vga.gc.reg[vga.gc.index] = value;
        update_write_path(vga);
      }
      return;
    case 0x3B4:
    case 0x3D4:
      vga.crtc.index = value & 0x1F;
      return;
    case 0x3B5:
    case 0x3D5: {
      const unsigned i = vga.crtc.index;
      if (i >= vga.crtc.reg.size()) return;
      auto& r = vga.crtc.reg;
      // Vertical retrace end bit 7 protects registers 00h-07h, all but line compare bit 8.
      if ((r[0x11] & 0x80) && i <= 7) {
        if (i == 7) r[7] = static_cast<std::uint8_t>((r[7] & ~0x10) | (value & 0x10));
        return;
      }
      r[i] = value;
      if (i == 6 || i == 7 || (i >= 0x10 && i <= 0x12)) update_vertical_timing(vga);
      return;
    }
    default:
      return;
  }
}

VgaRegister vga_register_of(const Vga& vga, std::uint16_t port, std::uint8_t value) {
  switch (port) {
    case 0x3C0:
      if (vga.attr.expect_index) return {static_cast<std::uint8_t>(value & 0x1F), true};
      return {static_cast<std::uint8_t>(vga.attr.index & 0x1F), false};
    case 0x3C4:
      return {static_cast<std::uint8_t>(value & 0x07), true};
    case 0x3C5:
      return {vga.seq.index, false};
    case 0x3C7:
    case 0x3C8:
      return {value, true};
    case 0x3C9:
      return {vga.dac.write_index, false};
    case 0x3CE:
      return {static_cast<std::uint8_t>(value & 0x0F), true};
    case 0x3CF:
      return {vga.gc.index, false};
    case 0x3B4:
    case 0x3D4:
      return {static_cast<std::uint8_t>(value & 0x1F), true};
    case 0x3B5:
    case 0x3D5:
      return {vga.crtc.index, false};
    default:
      return {};
  }
}

namespace {

// How far `now` is into its frame. The beam's frame start moves only as lines finish, so
// a time in a later frame (as a polling loop looks ahead) is taken modulo the frame.
EmuTime time_into_frame(const VgaBeam& b, EmuTime now) {
  const EmuTime frame_time = b.total_lines * time_per_line;
  const EmuTime t = (now - b.frame_start) % frame_time;
  return t < 0 ? t + frame_time : t;
}

}  // namespace

std::uint8_t vga_status(const Vga& vga, EmuTime now) {
  const VgaBeam& b = vga.beam;
  const EmuTime into_frame = time_into_frame(b, now);
  const auto line = static_cast<int>(into_frame / time_per_line);
  const EmuTime dot_time = into_frame % time_per_line;
  std::uint8_t status = 0;
  const bool in_retrace = line >= b.retrace_start && line < b.retrace_end;
  const bool blank =
      line >= b.displayed_lines || dot_time >= active_dots_per_line * time_per_vga_dot;
  if (in_retrace) status |= 0x08;
  if (blank) status |= 0x01;
  return status;
}

EmuTime vga_status_change_after(const Vga& vga, EmuTime now, std::uint8_t mask) {
  const VgaBeam& b = vga.beam;
  const EmuTime into_frame = time_into_frame(b, now);
  const EmuTime frame_start = now - into_frame;
  const auto line = static_cast<int>(into_frame / time_per_line);
  auto line_time = [&](int l) { return frame_start + l * time_per_line; };
  if ((mask & 0x01) == 0) {  // vertical retrace alone: it changes twice a frame
    if (line < b.retrace_start) return line_time(b.retrace_start);
    if (line < b.retrace_end) return line_time(b.retrace_end);
    return line_time(b.total_lines + b.retrace_start);
  }
  if (line < b.displayed_lines) {
    const EmuTime active_end = line_time(line) + active_dots_per_line * time_per_vga_dot;
    return now < active_end ? active_end : line_time(line + 1);
  }
  if (line < b.retrace_start) return line_time(b.retrace_start);
  if (line < b.retrace_end) return line_time(b.retrace_end);
  return line_time(b.total_lines);
}

std::uint8_t vga_port_read(Vga& vga, std::uint16_t port, EmuTime now) {
  switch (port) {
    case 0x3BA:
    case 0x3DA:
      vga.attr.expect_index = true;
      return vga_status(vga, now);
    case 0x3C0:
      return static_cast<std::uint8_t>(vga.attr.index | (vga.attr.display_on ? 0x20 : 0));
    case 0x3C1: {
      const unsigned i = vga.attr.index & 0x1F;
      return i < vga.attr.reg.size() ? vga.attr.reg[i] : 0;
    }
    case 0x3C4:
      return vga.seq.index;
    case 0x3C5:
      return vga.seq.index < vga.seq.reg.size() ? vga.seq.reg[vga.seq.index] : 0xFF;
    case 0x3C6:
      return vga.dac.pel_mask;
    case 0x3C9: {
      VgaDac& d = vga.dac;
      const std::uint8_t v = d.colour[d.read_index][d.component];
      if (++d.component == 3) {
        d.component = 0;
        ++d.read_index;
      }
      return v;
    }
    case 0x3CC:
      return vga.misc_output;
    case 0x3CE:
      return vga.gc.index;
    case 0x3CF:
      return vga.gc.index < vga.gc.reg.size() ? vga.gc.reg[vga.gc.index] : 0xFF;
    case 0x3B4:
    case 0x3D4:
      return vga.crtc.index;
    case 0x3B5:
    case 0x3D5:
      return vga.crtc.index < vga.crtc.reg.size() ? vga.crtc.reg[vga.crtc.index] : 0xFF;
    default:
      return 0xFF;
  }
}

void vga_write_general(Vga& vga, std::uint16_t offset, std::uint8_t value) {
  const auto& g = vga.gc.reg;
  const unsigned map = (g[6] >> 2) & 3;
  if (map >= 2) return;  // the A000h window is not decoded in the text modes' maps
  const unsigned rotate = g[3] & 7;
  const unsigned function = (g[3] >> 3) & 3;
  std::uint8_t v = static_cast<std::uint8_t>((value >> rotate) | (value << (8 - rotate)));
  std::uint32_t data = v * 0x01010101u;
  std::uint32_t bit_mask = g[8] * 0x01010101u;
  auto expand = [](unsigned four_bits) { return plane_byte_masks[four_bits & 0x0F]; };
  switch (g[5] & 3) {
    case 0: {
      const std::uint32_t enable = expand(g[1] & 0x0F);
      data = (data & ~enable) | (expand(g[0] & 0x0F) & enable);
      break;
    }
    case 1:
      vga_set_memory_word(
          vga, offset,
          (vga_memory_word(vga, offset) & ~vga.write_mask) | (vga.latch & vga.write_mask));
      return;
    case 2:
      data = expand(value & 0x0F);
      break;
    case 3:
      bit_mask &= v * 0x01010101u;
      data = expand(g[0] & 0x0F);
      break;
  }
  switch (function) {
    case 1:
      data &= vga.latch;
      break;
    case 2:
      data |= vga.latch;
      break;
    case 3:
      data ^= vga.latch;
      break;
    default:
      break;
  }
  data = (data & bit_mask) | (vga.latch & ~bit_mask);
  vga_set_memory_word(vga, offset,
                      (vga_memory_word(vga, offset) & ~vga.write_mask) | (data & vga.write_mask));
}

void vga_plain_write_planes(Vga& vga, std::uint16_t offset, std::uint8_t value) {
  const unsigned mask = vga.seq.reg[2] & 0x0F;
  for (unsigned p = 0; p < 4; ++p) {
    if (mask & (1u << p)) vga.planes[p][offset] = value;
  }
}

std::uint8_t vga_read(Vga& vga, std::uint16_t offset) {
  vga.latch = vga_memory_word(vga, offset);
  return vga.planes[vga.gc.reg[4] & 3][offset];
}

namespace {

// Lines between the frame's events that nobody will see: only whether the display was on
// for them counts, and it cannot change within a catch-up, so they pass in one step.
void pass_undrawn_lines(Vga& vga, int up_to_line) {
  VgaBeam& b = vga.beam;
  if (up_to_line <= b.next_line) return;
  if (b.next_line < b.displayed_lines) b.frame_all_on = b.frame_all_on && vga_display_on(vga);
  b.next_line = up_to_line;
  b.next_line_end = b.frame_start + (b.next_line + 1) * time_per_line;
  update_beam_schedule(vga);
}

}  // namespace

void vga_write_slow(Vga& vga, EmuTime now, std::uint16_t offset, std::uint8_t value) {
  if (now >= vga.beam.draw_deadline) vga_catch_up(vga, now);
  if (vga.plain_writes) {
    vga_plain_write(vga, offset, value);
  } else {
    vga_write_general(vga, offset, value);
  }
}

void vga_want_pixels(Vga& vga, bool wanted) {
  VgaBeam& b = vga.beam;
  b.draw_pixels = wanted;
  update_beam_schedule(vga);
}

void vga_catch_up(Vga& vga, EmuTime now) {
  VgaBeam& b = vga.beam;
  const int last_plain = b.event_line;  // exclusive
  if (!b.draw_pixels) {
    const auto ended = static_cast<int>((now - b.frame_start) / time_per_line);
    pass_undrawn_lines(vga, std::min(ended, last_plain));
    return;
  }
  while (b.next_line_end <= now && b.next_line < last_plain) vga_finish_line(vga);
}

bool vga_run_event(Vga& vga) {
  VgaBeam& b = vga.beam;
  const int line = b.event_line;
  if (!b.draw_pixels) pass_undrawn_lines(vga, line);
  while (b.next_line < line) vga_finish_line(vga);
  return vga_finish_line(vga);
}

bool vga_finish_line(Vga& vga) {
  VgaBeam& b = vga.beam;
  const int line = b.next_line;
  bool frame_done = false;
  if (line < b.displayed_lines) {
    const bool on = vga_display_on(vga);
    b.frame_all_on = b.frame_all_on && on;
    if (b.draw_pixels) vga_draw_line(vga, line);
    // Address counting: each memory row shows on (max scan line + 1) lines, twice that with
    // double scanning; the line counter matching line compare restarts memory at offset 0.
    const int lines_per_row = ((vga.crtc.reg[9] & 0x1F) + 1) * ((vga.crtc.reg[9] & 0x80) ? 2 : 1);
    if (line == line_compare(vga)) {
      b.row_address = 0;
      b.row_scan = 0;
      b.past_split = true;
    } else if (++b.row_scan >= lines_per_row) {
      b.row_scan = 0;
      b.row_address = static_cast<std::uint16_t>(b.row_address + vga.crtc.reg[0x13] * 2);
    }
    if (line == b.displayed_lines - 1 && b.frame_all_on) {
      Frame& frame = vga_frame_buffer(vga);
      frame.number = ++b.frames_shown;
      frame.end_time = vga_next_line_end(vga);
      frame.scan = {.start_time = b.frame_start,
                    .total_lines = b.total_lines,
                    .displayed_lines = b.displayed_lines,
                    .retrace_start = b.retrace_start,
                    .retrace_end = b.retrace_end,
                    .line_compare = line_compare(vga),
                    .start_address = b.latched_start,
                    .panning = b.latched_panning};
      frame_done = true;
    }
  }
  if (line + 1 == b.retrace_start) {
    b.latched_start = static_cast<std::uint16_t>(vga.crtc.reg[0x0C] << 8 | vga.crtc.reg[0x0D]);
  }
  if (++b.next_line >= b.total_lines) {
    b.frame_start += b.total_lines * time_per_line;
    b.next_line = 0;
    b.latched_panning = vga.attr.reg[0x13] & 0x0F;
    b.row_address = b.latched_start;
    b.row_scan = 0;
    b.past_split = false;
    b.frame_all_on = true;
  }
  b.next_line_end = b.frame_start + (b.next_line + 1) * time_per_line;
  update_beam_schedule(vga);
  return frame_done;
}

}  // namespace quimbel
