/*
 * Turns the text of a settings file into maps of sections and keys, and reads yes/no values out of
 * them. The text is walked twice: inih splits it and its handler fills the maps through a Reading,
 * then a second pass over the same copy puts line numbers on the stored keys. Names are
 * lower-cased in both walks so that they meet in the maps, and flag_value relies on those line
 * numbers for its message.
 */
#include "tools/assets/build_settings.h"

#include <ini.h>

#include <algorithm>
#include <cctype>

namespace quimbel::assets {
namespace {

struct Reading {
  Settings settings;
  std::string error;  // the first complaint of the handler; inih gives its line
};

std::string lower(std::string s) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char may hold beyond ASCII.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

Settings parse_settings(std::string_view text, const std::string& path) {
  // inih reads a string up to its first zero byte: such a file is no text.
  if (text.find('\0') != std::string_view::npos)
    throw InputError(path + ": holds a zero byte; a settings file is plain text");
  Reading reading;
  reading.settings.path = path;
  // A string_view need not end in a zero byte, and inih needs one.
  const std::string copy(text);
  const int failed = ini_parse_string(
      copy.c_str(),
      [](void* user, const char* section, const char* name, const char* value) -> int {
        auto& r = *static_cast<Reading*>(user);
        // inih may go on calling after a 0; returning at once keeps a later key from overwriting
        // the first complaint.
        if (!r.error.empty()) return 0;
        if (!name) return 1;  // a section header alone
        if (!*section) {
          r.error = std::string("'") + name + "' is outside any section ([picture], [text], ...)";
          return 0;
        }
        Section& s = r.settings.sections[lower(section)];
        const std::string key = lower(name);
        if (s.count(key)) {
          r.error = "[" + lower(section) + "] gives " + key + " twice";
          return 0;
        }
        s[key] = {value ? value : "", 0};
        return 1;
      },
      &reading);
  // inih returns a negative number for a failure of its own, 0 for success, otherwise the line of
  // the first error.
  if (failed < 0) throw InputError(path + ": cannot be read");
  if (failed > 0) {
    const std::string why =
        reading.error.empty() ? "not a [section], a key = value or a comment" : reading.error;
    throw InputError(path + ":" + std::to_string(failed) + ": " + why);
  }
  // inih does not tell the handler its line: find each key's own for later messages.
  int number = 0;
  std::string section;
  for (std::size_t at = 0; at <= copy.size();) {
    const std::size_t end = std::min(copy.find('\n', at), copy.size());
    std::string line = copy.substr(at, end - at);
    ++number;
    // The last line ends at copy.size(), so this step goes past it and ends the loop.
    at = end + 1;
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || first > 0) continue;  // blank, or a value going on
    if (line[0] == '[') {
      const auto close = line.find(']');
      if (close == std::string::npos) continue;
      section = lower(line.substr(1, close - 1));
      section.erase(0, section.find_first_not_of(" \t"));
      section.erase(section.find_last_not_of(" \t") + 1);
      // emplace leaves an existing entry alone, so a section opened again keeps its first line. A
      // section without keys gets an entry here though it has none in sections.
      reading.settings.section_lines.emplace(section, number);
      continue;
    }
    const auto equals = line.find_first_of("=:");
    if (equals == std::string::npos) continue;
    std::string key = lower(line.substr(0, equals));
    key.erase(key.find_last_not_of(" \t") + 1);
    auto s = reading.settings.sections.find(section);
    if (s == reading.settings.sections.end()) continue;
    // A comment such as "; fit = x" gives the key "; fit", which matches no setting.
    auto k = s->second.find(key);
    if (k != s->second.end() && k->second.line == 0) k->second.line = number;
  }
  // A member is not moved implicitly on return; without std::move the maps would be copied.
  return std::move(reading.settings);
}

// Section and key must be present and in lower case, as parse_settings stores them; at() throws
// std::out_of_range otherwise.
bool flag_value(const Settings& settings, const std::string& section, const std::string& key) {
  const Setting& s = settings.sections.at(section).at(key);
  const std::string v = lower(s.value);
  if (v == "yes" || v == "true" || v == "on" || v == "1") return true;
  if (v == "no" || v == "false" || v == "off" || v == "0") return false;
  throw InputError(settings.path + ":" + std::to_string(s.line) + ": [" + section + "] " + key +
                   " is a flag: yes or no, not '" + s.value + "'");
}

}  // namespace quimbel::assets
