// The player's keys: one table that the window matches and the README lists.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "host/player_keys.h"
#include "host/window/player_key_codes.h"

namespace quimbel::test {
namespace {

// Rows are compared as whole strings and in order, so adding, moving or rewording a key in only
// one of the two places fails here.
TEST(PlayerKeys, TheReadmeListsTheTableAsItIs) {
  std::ifstream readme(QUIMBEL_SOURCE_DIR "/README.md");
  ASSERT_TRUE(readme);
  std::vector<std::string> rows;
  bool in_table = false;
  for (std::string line; std::getline(readme, line);) {
    // The heading must match exactly; otherwise no row is collected. The rule line starting with
    // "|---" is skipped because rfind at position 0 tests only the line's start.
    if (line == "| Key | What it does |") {
      in_table = true;
    } else if (in_table && line.rfind("|---", 0) != 0) {
      // The first line without a leading bar ends the table, so later tables in the README are not
      // read.
      if (line.empty() || line[0] != '|') break;
      rows.push_back(line);
    }
  }
  std::vector<std::string> expected;
  for (const PlayerKey& k : player_keys())
    expected.push_back(std::string("| ") + k.keys + " | " + k.help + " |");
  EXPECT_EQ(rows, expected);
}

TEST(PlayerKeys, KeptKeysAreMatchedByWhatTheKeyCapSaysAndTheRestGoToTheDemo) {
  const struct {
    SDL_Keycode key;
    Uint16 modifiers;
    std::optional<PlayerAction> action;
  } cases[] = {
      {SDLK_p, KMOD_NONE, PlayerAction::pause},
      {SDLK_PAUSE, KMOD_NONE, PlayerAction::pause},
      {SDLK_PERIOD, KMOD_NONE, PlayerAction::step},
      {SDLK_COMMA, KMOD_NONE, PlayerAction::step_back},
      {SDLK_LEFT, KMOD_NONE, PlayerAction::step_back},
      {SDLK_BACKSPACE, KMOD_NONE, PlayerAction::rewind},
      {SDLK_HOME, KMOD_NONE, PlayerAction::first_frame},
      {SDLK_TAB, KMOD_NONE, PlayerAction::fast_forward},
      {SDLK_EQUALS, KMOD_LSHIFT, PlayerAction::volume_up},  // + on a US keyboard
      {SDLK_KP_MINUS, KMOD_NONE, PlayerAction::volume_down},
      {SDLK_RETURN, KMOD_LALT, PlayerAction::fullscreen},
      {SDLK_i, KMOD_NONE, PlayerAction::inspector},
      {SDLK_e, KMOD_NONE, PlayerAction::event_view},
      {SDLK_RETURN, KMOD_NONE, std::nullopt},  // Enter alone is the demo's
      {SDLK_ESCAPE, KMOD_NONE, std::nullopt},
      {SDLK_a, KMOD_NONE, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(player_action(c.key, c.modifiers), c.action);
  }
}

// The two tables are joined by action: a key listed for the reader that the window does not
// match, or one matched that no list names, is a fault in one of them.
TEST(PlayerKeys, EveryListedKeyOfThePlayersHasKeyCodesAndEveryKeyCodeIsListed) {
  std::vector<PlayerAction> listed;
  for (const PlayerKey& k : player_keys()) {
    if (k.action != PlayerAction::demo_key) listed.push_back(k.action);
  }
  std::vector<PlayerAction> matched;
  for (const PlayerKeyCodes& k : player_key_codes()) {
    EXPECT_NE(k.matches[0].key, SDLK_UNKNOWN);
    matched.push_back(k.action);
  }
  EXPECT_EQ(matched, listed);
}

}  // namespace
}  // namespace quimbel::test
