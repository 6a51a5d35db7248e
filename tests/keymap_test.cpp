// Host keys to the PC keyboard's scan code set 1.
#include <gtest/gtest.h>

#include <vector>

#include <SDL_keyboard.h>

#include "host/window/keymap.h"

namespace quimbel::test {
namespace {

std::vector<int> bytes_for(SDL_Scancode key, bool down) {
  std::uint8_t bytes[max_key_bytes];
  const int n = set1_bytes(key, down, bytes);
  return std::vector<int>(bytes, bytes + n);
}

TEST(Keymap, KeysSendMakeCodesAndBreakCodesWithBit7) {
  struct Case {
    SDL_Scancode key;
    std::vector<int> make, brk;
  };
  const Case cases[] = {
      {SDL_SCANCODE_ESCAPE, {0x01}, {0x81}},
      {SDL_SCANCODE_A, {0x1E}, {0x9E}},
      {SDL_SCANCODE_Z, {0x2C}, {0xAC}},
      {SDL_SCANCODE_1, {0x02}, {0x82}},
      {SDL_SCANCODE_0, {0x0B}, {0x8B}},
      {SDL_SCANCODE_SPACE, {0x39}, {0xB9}},
      {SDL_SCANCODE_F10, {0x44}, {0xC4}},
      {SDL_SCANCODE_F12, {0x58}, {0xD8}},
      {SDL_SCANCODE_KP_8, {0x48}, {0xC8}},
      // The enhanced keyboard's own keys come after E0h.
      {SDL_SCANCODE_UP, {0xE0, 0x48}, {0xE0, 0xC8}},
      {SDL_SCANCODE_RCTRL, {0xE0, 0x1D}, {0xE0, 0x9D}},
      {SDL_SCANCODE_KP_ENTER, {0xE0, 0x1C}, {0xE0, 0x9C}},
      {SDL_SCANCODE_PRINTSCREEN, {0xE0, 0x2A, 0xE0, 0x37}, {0xE0, 0xB7, 0xE0, 0xAA}},
      // Pause sends its make and break at once and nothing on release.
      {SDL_SCANCODE_PAUSE, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, {}},
      // Not on a PC keyboard.
      {SDL_SCANCODE_AUDIOPLAY, {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bytes_for(c.key, true), c.make) << SDL_GetScancodeName(c.key);
    EXPECT_EQ(bytes_for(c.key, false), c.brk) << SDL_GetScancodeName(c.key);
  }
}

}  // namespace
}  // namespace quimbel::test
