#include "host/window/player_key_codes.h"

namespace quimbel {

std::span<const PlayerKeyCodes> player_key_codes() {
  static constexpr PlayerKeyCodes table[] = {
      {PlayerAction::pause, {{{SDLK_p}, {SDLK_PAUSE}}}},
      {PlayerAction::step, {{{SDLK_PERIOD}, {SDLK_RIGHT}}}},
      {PlayerAction::step_back, {{{SDLK_COMMA}, {SDLK_LEFT}}}},
      {PlayerAction::rewind, {{{SDLK_BACKSPACE}}}},
      {PlayerAction::first_frame, {{{SDLK_HOME}}}},
      {PlayerAction::fast_forward, {{{SDLK_TAB}}}},
      {PlayerAction::volume_up, {{{SDLK_PLUS}, {SDLK_EQUALS}, {SDLK_KP_PLUS}}}},
      {PlayerAction::volume_down, {{{SDLK_MINUS}, {SDLK_KP_MINUS}}}},
      {PlayerAction::mute, {{{SDLK_m}}}},
      {PlayerAction::record_picture, {{{SDLK_F8}}}},
      {PlayerAction::record_film, {{{SDLK_F9}}}},
      {PlayerAction::record_sound, {{{SDLK_F10}}}},
      {PlayerAction::fullscreen, {{{SDLK_F11}, {SDLK_RETURN, true}}}},
      {PlayerAction::screenshot, {{{SDLK_F12}}}},
      {PlayerAction::inspector, {{{SDLK_i}}}},
      {PlayerAction::event_view, {{{SDLK_e}}}},
  };
  return table;
}

std::optional<PlayerAction> player_action(SDL_Keycode key, std::uint16_t modifiers) {
  const bool alt = (modifiers & KMOD_ALT) != 0;
  for (const PlayerKeyCodes& k : player_key_codes()) {
    for (const KeyMatch& m : k.matches) {
      if (m.key != SDLK_UNKNOWN && m.key == key && (!m.alt || alt)) return k.action;
    }
  }
  return std::nullopt;
}

}  // namespace quimbel
