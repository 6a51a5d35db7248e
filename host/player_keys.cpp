#include "host/player_keys.h"

#include <string>

namespace quimbel {

std::span<const PlayerKey> player_keys() {
  static constexpr PlayerKey table[] = {
      {PlayerAction::demo_key, "Esc",
       "ends the demo through its own shutdown (the demo's key: closing the window and Ctrl+C "
       "press it)"},
      {PlayerAction::pause, "P, Pause",
       "pauses and goes on: emulated time stops, the picture holds, the sound fades out and in"},
      {PlayerAction::step, "., Right", "while paused, one frame further, with that frame's sound"},
      {PlayerAction::step_back, ", (comma), Left",
       "while paused, one frame back, with that frame's sound (held, again and again)"},
      {PlayerAction::rewind, "Backspace",
       "held while playing, runs the picture backwards; the sound fades out, and comes back "
       "faded in where the key is let go"},
      {PlayerAction::first_frame, "Home", "goes back to frame 1"},
      {PlayerAction::fast_forward, "Tab",
       "held: fast-forward, the picture at the display's rate and the sound muted; released, "
       "the sound fades back in, in step"},
      {PlayerAction::volume_up, "+", "volume up by 10 % (also = and the keypad's +)"},
      {PlayerAction::volume_down, "-", "volume down by 10 % (also the keypad's -)"},
      {PlayerAction::mute, "M", "mutes and unmutes"},
      {PlayerAction::record_picture, "F8",
       "records the next 8 seconds (or until F8 again) as a looping GIF in the capture "
       "folder"},
      {PlayerAction::record_film, "F9",
       "starts and stops a film of what is shown, with its sound, in the capture folder"},
      {PlayerAction::record_sound, "F10",
       "starts and stops a WAV of the sound in the capture folder"},
      {PlayerAction::fullscreen, "F11, Alt+Enter", "toggles full screen"},
      {PlayerAction::screenshot, "F12",
       "writes the frame on screen to the capture folder: quimbel-NNNN.png (320x200) and "
       "quimbel-NNNN-1600x1200.png"},
      {PlayerAction::inspector, "I",
       "opens and closes the inspector beside the picture: how each frame is made (the "
       "window widens, the picture keeps its size)"},
      {PlayerAction::event_view, "E",
       "switches the inspector between its panel and the event view: every VGA write, display "
       "memory run, timer tick and status read where the beam was, over the whole frame, and "
       "what the CPU did line by line (the pointer lists the events under it)"},
  };
  return table;
}

void print_player_keys(std::FILE* out) {
  constexpr std::size_t width = 80;
  constexpr int key_column = 18;
  std::fprintf(out, "\nkeys in the window:\n");
  for (const PlayerKey& k : player_keys()) {
    // Words wrapped into the help column; continuation lines are indented further, as the
    // option lines above them.
    std::string line = "  " + std::string(k.keys);
    line.resize(2 + key_column + 1, ' ');
    const std::string indent(2 + key_column + 3, ' ');
    const std::string help = k.help;
    bool first_word = true;
    std::size_t at = 0;
    while (at < help.size()) {
      std::size_t end = help.find(' ', at);
      if (end == std::string::npos) end = help.size();
      const std::string word = help.substr(at, end - at);
      if (!first_word && line.size() + 1 + word.size() > width) {
        std::fprintf(out, "%s\n", line.c_str());
        line = indent + word;
      } else {
        line += (first_word ? "" : " ") + word;
      }
      first_word = false;
      at = end + 1;
    }
    std::fprintf(out, "%s\n", line.c_str());
  }
  std::fprintf(out, "Every other key goes to the emulated keyboard.\n");
}

}  // namespace quimbel
