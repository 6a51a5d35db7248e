/*
 * Finds the settings file, reads it whole into memory and applies it line by line to an Options.
 * Names are looked up in the option table and values go through each entry's own apply function,
 * so this code holds no list of settings. Errors come back as text with a false result, and the
 * first one ends the work. Printing walks the same table.
 */
#include "host/settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace quimbel {
namespace {

// A settings file is a few lines; anything much larger is not one.
constexpr std::size_t max_settings_bytes = 64 * 1024;

std::string trimmed(const std::string& s) {
  const char* space = " \t\r";
  const std::size_t first = s.find_first_not_of(space);
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

const OptionSpec* setting_named(const std::string& name) {
  for (const OptionSpec& s : option_table()) {
    // Adding 2 skips the leading "--" of the table's name, so "volume" matches "--volume". Entries
    // without a setting function are passed over and so count as unknown names.
    if (s.setting && name == s.name + 2) return &s;
  }
  return nullptr;
}

std::string setting_names() {
  std::string names;
  for (const OptionSpec& s : option_table()) {
    if (s.setting) names += (names.empty() ? "" : ", ") + std::string(s.name + 2);
  }
  return names;
}

// "--volume needs ..." reads "volume needs ..." in the file.
std::string as_setting_error(const std::string& error) {
  return error.rfind("--", 0) == 0 ? error.substr(2) : error;
}

}  // namespace

std::string settings_path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string folder;
  // Only an absolute path counts: an empty or relative value falls through to HOME.
  if (config && config[0] == '/') {
    folder = config;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    folder = std::string(home) + "/.config";
  } else {
    return "";
  }
  return folder + "/quimbel/quimbel.conf";
}

bool parse_settings(const std::string& text, const std::string& file, Options& options,
                    std::string& error) {
  std::size_t at = 0;
  // The count goes up in the loop header, so blank lines and comments, which continue early, are
  // still numbered.
  for (int number = 1; at < text.size(); ++number) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = trimmed(text.substr(at, end - at));
    // For "a=1\n" this gives 4, the text's size, so a final newline adds no extra line; without
    // the newline it also gives 4.
    at = end + 1;
    const std::string where = file + ":" + std::to_string(number) + ": ";
    if (line.empty() || line[0] == '#') continue;
    // The value is passed on as a C string, which would end silently at a zero byte.
    if (line.find('\0') != std::string::npos) {
      error = where + "not a line of text";
      return false;
    }
    // The first '=' splits the line, so "a=b=c" gives the value "b=c".
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
      error = where + "expected 'name = value', not '" + line + "'";
      return false;
    }
    const std::string name = trimmed(line.substr(0, equals));
    std::string value = trimmed(line.substr(equals + 1));
    // No shell reads the file: "~/" is the home folder all the same.
    if (const char* home = std::getenv("HOME"); home && value.rfind("~/", 0) == 0) {
      value = home + value.substr(1);
    }
    const OptionSpec* spec = setting_named(name);
    if (!spec) {
      error = where + "'" + name + "' is not a setting (the settings are " + setting_names() + ")";
      return false;
    }
    std::string why;
    // Settings take effect one at a time: when a line fails, those before it stay applied in
    // options.
    if (!spec->apply(options, value.c_str(), why)) {
      error = where + as_setting_error(why);
      return false;
    }
  }
  return true;
}

bool load_settings(const std::string& path, Options& options, std::string& error) {
  if (path.empty()) return true;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return true;  // no settings
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The message is built before close, which could change errno.
      error = "cannot read " + path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    // Checked after each chunk, so an endless input stops at most one chunk past the limit.
    if (text.size() > max_settings_bytes) {
      error = "cannot read " + path + ": larger than a settings file can be (64 KB)";
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return parse_settings(text, path, options, error);
}

void print_settings(std::FILE* out, const Options& options, const std::string& path) {
  std::fprintf(out, "# the settings in effect: %s, then the command line\n",
               path.empty() ? "no settings file" : path.c_str());
  for (const OptionSpec& s : option_table()) {
    if (s.setting) std::fprintf(out, "%s = %s\n", s.name + 2, s.setting(options).c_str());
  }
}

}  // namespace quimbel
