// The build's settings file, `quimbel-build.ini` in a source folder: each converter's options
// in a section of its own, by the names of its command-line flags without the dashes.
//
//   [picture]
//   fit = contain        ; picture encode --fit contain
//   exact = yes          ; a flag: yes/no, true/false, on/off or 1/0
//
// Read with inih: ';' and '#' start a comment, a line that starts with white space goes on
// the value before it. The sections and keys a build takes are checked against the converters'
// own option tables (demo_build.h); this room only reads the file.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "tools/assets/asset_io.h"

namespace quimbel::assets {

inline constexpr const char* settings_file_name = "quimbel-build.ini";
inline constexpr InputLimit settings_source{64 * 1024, "a settings file"};

struct Setting {
  std::string value;
  int line = 0;
};
using Section = std::map<std::string, Setting>;  // key -> setting

struct Settings {
  std::string path;  // for messages: "mydemo/quimbel-build.ini"
  std::map<std::string, Section> sections;
  std::map<std::string, int> section_lines;  // where each section first began
};

// Throws InputError "PATH:LINE: what is wrong" for a line that is not a section, a key = value
// or a comment, a key outside any section, or a key given twice in one section.
Settings parse_settings(std::string_view text, const std::string& path);

// A flag's value: true for yes/true/on/1, false for no/false/off/0 (in any case); anything
// else throws InputError naming the file, line and key.
bool flag_value(const Settings& settings, const std::string& section, const std::string& key);

}  // namespace quimbel::assets
