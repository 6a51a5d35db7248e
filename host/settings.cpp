#include "host/settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/output_file.h"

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

// A '#' that starts a word starts a comment: "volume = 40  # quieter". One inside a word is
// part of the value (a folder named "take#2").
std::string without_comment(const std::string& line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t'))
      return line.substr(0, i);
  }
  return line;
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
                    std::string& error, std::vector<std::string>* warnings) {
  std::map<const OptionSpec*, int> set_on_line;
  // Editors on some systems begin a UTF-8 file with a byte-order mark.
  constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
  std::size_t at = text.starts_with(byte_order_mark) ? byte_order_mark.size() : 0;
  for (int number = 1; at < text.size(); ++number) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = trimmed(without_comment(text.substr(at, end - at)));
    at = end + 1;
    const std::string where = file + ":" + std::to_string(number) + ": ";
    if (line.empty() || line[0] == '#') continue;
    if (line.find('\0') != std::string::npos) {
      error = where + "not a line of text";
      return false;
    }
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
    if (!spec->apply(options, value.c_str(), why)) {
      error = where + as_setting_error(why);
      return false;
    }
    // The later line wins, as the command line's later option does; but two lines for one
    // setting are most often an edit that forgot the first.
    const auto [earlier, first] = set_on_line.emplace(spec, number);
    if (!first) {
      if (warnings) {
        warnings->push_back(where + name + " is set on line " + std::to_string(earlier->second) +
                            " too; this later line counts");
      }
      earlier->second = number;
    }
  }
  return true;
}

bool load_settings(const std::string& path, Options& options, std::string& error,
                   std::vector<std::string>& warnings) {
  if (path.empty()) return true;
  // Not blocking: a FIFO under the name must not hold the start until someone writes to it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int reason = errno;
    if (reason == ENOENT || reason == ENOTDIR) return true;  // no settings
    const std::string folder = path.substr(0, path.find_last_of('/'));
    if (reason == EACCES && ::access(folder.c_str(), X_OK) != 0) {
      // A folder that cannot be looked in holds no settings file that could be read.
      warnings.push_back("cannot look in " + folder + " for the settings file: " +
                         std::strerror(reason) + "; going on without it");
      return true;
    }
    error = "cannot read " + path + ": " + std::strerror(reason);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    error = "cannot read " + path + ": " +
            (S_ISFIFO(st.st_mode) ? "a FIFO, not a file" : "not a regular file");
    ::close(fd);
    return false;
  }
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > max_settings_bytes) {
      error = "cannot read " + path + ": larger than a settings file can be (64 KB)";
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return parse_settings(text, path, options, error, &warnings);
}

std::string settings_text(const Options& options, const std::string& path, bool explained) {
  std::string text =
      "# the settings in effect: " + (path.empty() ? std::string("no settings file") : path) +
      ", then the command line\n";
  for (const OptionSpec& s : option_table()) {
    if (!s.setting) continue;
    if (explained) {
      // The option's help, its lines as comment lines.
      std::string help = s.help;
      for (std::size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at)) {
        const std::size_t indent = help.find_first_not_of(' ', at + 1);
        help.replace(at, indent - at, "\n# ");
        at += 3;
      }
      text += "\n# " + help + "\n";
    }
    text += std::string(s.name + 2) + " = " + s.setting(options) + "\n";
  }
  return text;
}

bool write_settings(const std::string& file, const Options& options, const std::string& path,
                    std::string& error) {
  const std::string text = settings_text(options, path, true);
  return io::write_file(file, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                        error);
}

}  // namespace quimbel
