// The keys the player keeps for itself: they act in the window and never reach the emulated
// keyboard. One table, from which the window matches its keys and --help (and so the manual
// page) and the README list them.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

#include <SDL_keycode.h>

namespace quimbel {

enum class PlayerAction : std::uint8_t {
  demo_key,  // not the player's: listed for the reader, sent to the emulated keyboard
  pause,
  step,
  volume_up,
  volume_down,
  mute,
  record_film,
  record_sound,
  fullscreen,
  screenshot,
  inspector,
};

// A key as the layout names it (SDL's key codes: the letter on the key cap, not its place),
// with Alt held or not.
struct KeyMatch {
  SDL_Keycode key = SDLK_UNKNOWN;
  bool alt = false;
};

struct PlayerKey {
  PlayerAction action;
  const char* keys;  // "P, Pause", as the lists name them
  const char* help;
  std::array<KeyMatch, 3> matches;  // unused ones are SDLK_UNKNOWN
};

std::span<const PlayerKey> player_keys();

// The player's action for a key, if it keeps the key.
std::optional<PlayerAction> player_action(SDL_Keycode key, std::uint16_t modifiers);

// The table as --help shows it: a heading, one line a key (wrapped at 80 columns, continued
// further indented), and a closing line about every other key.
void print_player_keys(std::FILE* out);

}  // namespace quimbel
