// Host keys as the PC keyboard sends them: scan code set 1, a make code when the key goes
// down and the same code with bit 7 set when it comes up; keys added with the enhanced
// keyboard are preceded by E0h.
#pragma once

#include <cstdint>

#include <SDL_scancode.h>

namespace quimbel {

inline constexpr int max_key_bytes = 6;  // Pause sends six bytes

// Writes the bytes the keyboard sends for `key` going down or up and returns their number;
// 0 for a key the PC keyboard does not have.
int set1_bytes(SDL_Scancode key, bool down, std::uint8_t (&bytes)[max_key_bytes]);

}  // namespace quimbel
