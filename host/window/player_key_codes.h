// Which keys the window takes as each of the player's actions (host/player_keys.h says what
// they do): SDL's key codes, so the letter on the key cap counts, not its place.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include <SDL_keycode.h>

#include "host/player_keys.h"

namespace quimbel {

// A key as the layout names it, with Alt held or not.
struct KeyMatch {
  SDL_Keycode key = SDLK_UNKNOWN;
  bool alt = false;
};

struct PlayerKeyCodes {
  PlayerAction action;
  std::array<KeyMatch, 3> matches;  // unused ones are SDLK_UNKNOWN
};

std::span<const PlayerKeyCodes> player_key_codes();

// The player's action for a key, if it keeps the key.
std::optional<PlayerAction> player_action(SDL_Keycode key, std::uint16_t modifiers);

}  // namespace quimbel
