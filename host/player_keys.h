// The keys the player keeps for itself: they act in the window and never reach the emulated
// keyboard. One table of what each does, which --help (and so the manual page) and the README
// list; the window matches them by key code (host/window/player_key_codes.h), by action.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

namespace quimbel {

enum class PlayerAction : std::uint8_t {
  demo_key,  // not the player's: listed for the reader, sent to the emulated keyboard
  pause,
  step,
  step_back,
  rewind,
  first_frame,
  fast_forward,
  volume_up,
  volume_down,
  mute,
  record_picture,
  record_film,
  record_sound,
  fullscreen,
  screenshot,
  inspector,
  event_view,
};

struct PlayerKey {
  PlayerAction action;
  const char* keys;  // "P, Pause", as the lists name them
  const char* help;
};

std::span<const PlayerKey> player_keys();

// The table as --help shows it: a heading, one line a key (wrapped at 80 columns, continued
// further indented), and a closing line about every other key.
void print_player_keys(std::FILE* out);

}  // namespace quimbel
