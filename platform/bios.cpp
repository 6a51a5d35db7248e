#include "platform/bios.h"

#include "platform/costs.h"
#include "platform/pc.h"

namespace quimbel {
namespace {

constexpr FarPtr timer_handler_address = {bios_segment, 0xFEA5};
constexpr FarPtr keyboard_handler_address = {bios_segment, 0xE987};
constexpr FarPtr dummy_handler_address = {bios_segment, 0xFF53};

std::uint32_t read_dword(const Machine& m, std::uint16_t offset) {
  const std::size_t a = bda_segment * 16 + offset;
  return m.low_memory[a] | m.low_memory[a + 1] << 8 | m.low_memory[a + 2] << 16 |
         static_cast<std::uint32_t>(m.low_memory[a + 3]) << 24;
}

// INT 8: counts the time of day and acknowledges the interrupt.
void bios_timer_interrupt(Machine& m, void*) {
  std::uint32_t ticks =
      (static_cast<std::uint32_t>(peek16(m, bda_segment, bda_timer_count + 2)) << 16) |
      peek16(m, bda_segment, bda_timer_count);
  if (++ticks >= ticks_per_day) {
    ticks = 0;
    poke16(m, bda_segment, bda_timer_rollover, 1);
  }
  poke16(m, bda_segment, bda_timer_count, static_cast<std::uint16_t>(ticks));
  poke16(m, bda_segment, bda_timer_count + 2, static_cast<std::uint16_t>(ticks >> 16));
  out8(m, 0x20, 0x20);
}

// INT 9: takes the byte from the keyboard controller and acknowledges the interrupt.
// Nothing in this machine reads the BIOS keyboard buffer, so the byte goes no further.
void bios_keyboard_interrupt(Machine& m, void*) {
  in8(m, 0x60);
  out8(m, 0x20, 0x20);
}

void bios_dummy_interrupt(Machine&, void*) {}

// The attribute controller's index port takes an index only after the flip-flop is reset;
// the BIOS writes the register with the display off and turns it on again afterwards.
void write_attribute(Machine& m, std::uint8_t index, std::uint8_t value) {
  in8(m, 0x3DA);
  out8(m, 0x3C0, index & 0x1F);
  out8(m, 0x3C0, value);
  out8(m, 0x3C0, 0x20);
}

}  // namespace

void bios_install(Machine& m) {
  machine_add_handler(m, dummy_handler_address, bios_dummy_interrupt, nullptr);
  machine_add_handler(m, timer_handler_address, bios_timer_interrupt, nullptr);
  machine_add_handler(m, keyboard_handler_address, bios_keyboard_interrupt, nullptr);
  for (unsigned v = 0; v < 256; ++v)
    ivt_write(m, static_cast<std::uint8_t>(v), dummy_handler_address);
  ivt_write(m, 0x08, timer_handler_address);
  ivt_write(m, 0x09, keyboard_handler_address);
  m.low_memory[bda_segment * 16 + bda_video_mode] = 0x03;
}

std::uint32_t bios_timer_count(const Machine& m) {
  return read_dword(m, bda_timer_count);
}

std::uint8_t bios_set_mode(Machine& m, std::uint8_t mode) {
  advance(m, cost::bios_set_mode);
  const VideoMode video = (mode & 0x7F) == 0x0D ? VideoMode::planar_320x200 : VideoMode::text_80x25;
  vga_catch_up(m.vga, m.now);
  vga_set_mode(m.vga, video, m.now);
  if (m.host.vram_tags) vram_tags_clear(*m.host.vram_tags);  // the mode set cleared the planes
  m.low_memory[bda_segment * 16 + bda_video_mode] = static_cast<std::uint8_t>(video);
  machine_reschedule(m);
  return static_cast<std::uint8_t>(video);
}

void bios_teletype(Machine& m, char character) {
  advance(m, cost::bios_teletype);
  if (character != '\a') return;  // the machine shows no text; only the bell is heard
  // The bell: timer 2 as a square wave at 896 Hz on the speaker for half a second.
  out8(m, 0x43, 0xB6);
  out8(m, 0x42, static_cast<std::uint8_t>(bios_bell_count));
  out8(m, 0x42, static_cast<std::uint8_t>(bios_bell_count >> 8));
  const std::uint8_t before = in8(m, 0x61);
  out8(m, 0x61, before | 0x03);
  machine_idle_until(m, m.now + cost::bios_bell_duration);
  out8(m, 0x61, before);
}

void bios_set_palette_register(Machine& m, std::uint8_t reg, std::uint8_t value) {
  advance(m, cost::bios_palette_call);
  write_attribute(m, reg, value);
}

void bios_set_dac_register(Machine& m, std::uint8_t reg, std::uint8_t red, std::uint8_t green,
                           std::uint8_t blue) {
  advance(m, cost::bios_palette_call);
  out8(m, 0x3C8, reg);
  out8(m, 0x3C9, red);
  out8(m, 0x3C9, green);
  out8(m, 0x3C9, blue);
}

}  // namespace quimbel
