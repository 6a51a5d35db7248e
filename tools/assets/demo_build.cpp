#include "tools/assets/demo_build.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "tools/assets/build_settings.h"
#include "tools/assets/data_files.h"

namespace quimbel::assets {
namespace {

namespace fs = std::filesystem;
using OptionValues = std::map<std::string, std::string>;

// The most a converted data file may be when the build reads it back from its scratch folder.
constexpr InputLimit data_file_output{1 * mebibyte, "a data file"};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// FNV-1a: enough to tell whether a source, its settings or a built file changed.
struct Digest {
  std::uint64_t value = 0xcbf29ce484222325ull;
  void add(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Each byte is mixed in before the multiplication, so the order of the bytes matters. The
    // product wraps at 64 bits, which unsigned arithmetic allows.
    for (std::size_t i = 0; i < size; ++i) value = (value ^ bytes[i]) * 0x100000001b3ull;
  }
  void add(const std::string& text) {
    add(text.data(), text.size());
    add("", 1);  // "ab","c" differs from "a","bc"
  }
  void add(const std::vector<std::uint8_t>& bytes) {
    // The size goes in first so that two byte lists in a row cannot trade bytes across their
    // border and digest alike. It is hashed as it lies in memory, so digests depend on the
    // machine's byte order.
    const std::uint64_t size = bytes.size();
    add(&size, sizeof size);
    add(bytes.data(), bytes.size());
  }
};

// Serves both for the record's `made` and for checking the file on disk later; the two agree only
// while both go through here.
std::uint64_t digest_of(const std::vector<std::uint8_t>& bytes) {
  Digest d;
  d.add(bytes);
  return d.value;
}

// The sections of the settings file, and the source each one's converter reads.
struct Kind {
  const char* section;      // "picture"
  const char* file;         // the data file it makes
  const char* source_stem;  // "picture": picture.* in SRC
  const char* fixed_name;   // "text.txt": only this name (else any extension of the stem)
  InputLimit limit;         // the most its converter takes, by the same bound
};
constexpr Kind kinds[] = {{"curve", curve_file_name, "curve", "curve.csv", curve_source},
                          {"font", font_file_name, "font", nullptr, font_source},
                          {"text", text_file_name, "text", "text.txt", text_source},
                          {"picture", picture_file_name, "picture", nullptr, picture_source},
                          {"music", sound_file_name, "music", nullptr, sound_source}};

// Editors' backups and scratch files beside a source are none.
bool ignored_name(const std::string& name) {
  // The empty test comes first because back() needs at least one character.
  return name.empty() || name[0] == '.' || name.back() == '~' || name[0] == '#';
}

bool matches_kind(const Kind& kind, const std::string& name) {
  const std::string l = lower(name);
  // The whole name has to match, in any case: "Text.TXT" is taken, "text.md" is not.
  if (kind.fixed_name) return l == kind.fixed_name;
  const fs::path p(l);
  // Only the last extension is split off, so "picture.old.png" has the stem "picture.old" and does
  // not match; a bare "picture" has no extension and is refused too.
  return p.stem() == kind.source_stem && !p.extension().empty();
}

struct Plan {
  const Kind* kind = nullptr;
  std::size_t demo_reads = 0;
  std::string from;                           // for its line: "picture.jpg", "the default content"
  std::vector<std::string> inputs;            // the converter's inputs
  const BuildConverter* converter = nullptr;  // null: the default content's data file
  OptionValues options;
  std::string settings_path;                // where the options came from, for messages
  std::map<std::string, int> option_lines;  // "--fit" -> its line in the settings file
  std::string settings_note;                // for its line: the settings it was built with
  std::uint64_t key = 0;                    // of everything it is made from
};

// A file is skipped only when both digests agree: `key` shows that its sources are the same,
// `made` that the file in the folder is still the one the build wrote.
struct Record {
  std::uint64_t key = 0;
  std::uint64_t made = 0;  // digest of the file as built
};

std::map<std::string, Record> read_record(const std::string& folder) {
  std::map<std::string, Record> record;
  std::vector<std::uint8_t> bytes;
  try {
    bytes = read_file(folder + "/" + build_record_name, text_source);
  } catch (const InputError&) {
    return record;  // none, or unreadable: everything is built again
  }
  std::istringstream lines(std::string(bytes.begin(), bytes.end()));
  std::string line;
  while (std::getline(lines, line)) {
    // Room for the 31 characters that %31s may store and the terminating zero.
    char name[32] = {};
    Record r;
    // A line without a name and two hexadecimal numbers is passed over, which just means that its
    // file is built again. Of two lines with one name the later counts.
    if (std::sscanf(line.c_str(), "%31s %" SCNx64 " %" SCNx64, name, &r.key, &r.made) == 3)
      record[name] = r;
  }
  return record;
}

// The converters' outputs, each in a file of memory with no name anywhere, which its
// converter writes through /proc/self/fd like any output: whatever ends the build, a signal
// or a crash, nothing of them is left behind.
class Scratch {
 public:
  Scratch() = default;
  ~Scratch() {
    for (const int fd : fds_) ::close(fd);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  // A fresh file for `name`, by the path that writes and reads it.
  std::string file(const std::string& name) {
    const int fd = ::memfd_create(("quimbel-build-" + name).c_str(), MFD_CLOEXEC);
    if (fd < 0)
      throw InputError("cannot make a scratch file for " + name + ": " + std::strerror(errno));
    fds_.push_back(fd);
    return "/proc/self/fd/" + std::to_string(fd);
  }

 private:
  std::vector<int> fds_;
};

std::string takes_list(const std::vector<std::string>& keys) {
  if (keys.empty()) return "it takes none";
  std::string list;
  for (const std::string& k : keys) list += (list.empty() ? "" : ", ") + k;
  return "it takes " + list;
}

// The settings of one section as the converter's options, each key checked against its
// flags (and `extra`, the build's own keys).
OptionValues options_of(const Settings& settings, const std::string& section,
                        const BuildConverter* converter, const std::vector<std::string>& extra) {
  OptionValues options;
  const auto found = settings.sections.find(section);
  if (found == settings.sections.end()) return options;
  std::vector<std::string> allowed = extra;
  if (converter)
    for (const BuildConverter::Flag& f : converter->options) allowed.push_back(f.name.substr(2));
  for (const auto& [key, setting] : found->second) {
    if (key == settings_for_key || std::find(extra.begin(), extra.end(), key) != extra.end())
      continue;
    const BuildConverter::Flag* flag = nullptr;
    if (converter)
      for (const BuildConverter::Flag& f : converter->options)
        if (f.name == "--" + key) flag = &f;
    if (!flag)
      throw InputError(settings.path + ":" + std::to_string(setting.line) + ": [" + section +
                       "] has no setting '" + key + "' (" + takes_list(allowed) + ")");
    if (!flag->takes_value) {
      if (flag_value(settings, section, key)) options[flag->name] = "";
    } else {
      options[flag->name] = setting.value;
    }
  }
  return options;
}

// A missing section, a missing key and an empty value all give an empty string, so `font` left
// blank in the settings counts as not set.
std::string setting_of(const Settings& settings, const std::string& section,
                       const std::string& key) {
  const auto s = settings.sections.find(section);
  if (s == settings.sections.end()) return {};
  const auto k = s->second.find(key);
  return k == s->second.end() ? std::string() : k->second.value;
}

std::vector<Plan> plan_build(const BuildOptions& o, const BuildConverters& c, Warnings& w) {
  std::error_code ec;
  if (!fs::is_directory(o.source, ec))
    throw InputError(o.source + ": " +
                     (fs::exists(o.source, ec) ? "not a folder" : "no such folder"));
  std::vector<std::string> names;
  for (fs::directory_iterator it(o.source, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (ignored_name(name)) continue;
    if (it->is_regular_file(ec)) {
      names.push_back(name);
      continue;
    }
    // A source that is there but cannot be read as a file would otherwise leave the default
    // in its place without a word.
    const bool named_as_source = std::any_of(std::begin(kinds), std::end(kinds),
                                             [&](const Kind& k) { return matches_kind(k, name); });
    const fs::file_status status = it->status(ec);
    const char* what = fs::is_symlink(it->symlink_status(ec)) && !fs::exists(status)
                           ? "a link to nothing"
                       : fs::is_fifo(status)                                        ? "a FIFO"
                       : fs::is_block_file(status) || fs::is_character_file(status) ? "a device"
                       : fs::is_socket(status)                                      ? "a socket"
                                                                                    : nullptr;
    if (named_as_source && what)
      throw InputError(o.source + "/" + name + ": " + what +
                       ", not a file a source can be read from");
  }
  std::sort(names.begin(), names.end());

  Settings settings;
  settings.path = o.source + "/" + settings_file_name;
  if (fs::exists(settings.path, ec))
    settings = parse_settings(read_text_file(settings.path, settings_source), settings.path);
  for (const auto& entry : settings.sections) {
    const std::string& section = entry.first;
    if (std::none_of(std::begin(kinds), std::end(kinds),
                     [&](const Kind& k) { return section == k.section; }))
      throw InputError(settings.path + ":" + std::to_string(settings.section_lines[section]) +
                       ": no converter takes [" + section +
                       "] (the sections: curve, font, text, picture, music)");
  }

  std::vector<Plan> plans;
  for (std::size_t i = 0; i < std::size(kinds); ++i) {
    const Kind& kind = kinds[i];
    Plan plan;
    plan.kind = &kind;
    plan.settings_path =
        settings.path.empty() ? o.source + "/" + settings_file_name : settings.path;
    if (const auto section = settings.sections.find(kind.section);
        section != settings.sections.end())
      for (const auto& [key, setting] : section->second)
        plan.option_lines["--" + key] = setting.line;
    plan.demo_reads = data_files[i].demo_reads;
    std::vector<std::string> found;
    for (const std::string& name : names)
      if (matches_kind(kind, name)) found.push_back(name);
    if (found.size() > 1) {
      std::string list;
      for (const std::string& f : found) list += (list.empty() ? "" : ", ") + f;
      throw InputError(o.source + ": " + list + " are all " + kind.section + " sources; keep one");
    }
    const std::string section = kind.section;
    const BuildConverter* by_file = section == "curve"     ? &c.curve
                                    : section == "font"    ? &c.font
                                    : section == "text"    ? &c.text
                                    : section == "picture" ? &c.picture
                                                           : &c.sound;
    const bool has_settings = settings.sections.count(section) > 0;
    if (!found.empty()) {
      plan.from = found[0];
      plan.inputs = {o.source + "/" + found[0]};
      plan.converter = by_file;
      plan.options = options_of(
          settings, section, by_file,
          section == "font" ? std::vector<std::string>{"font"} : std::vector<std::string>{});
      // Settings made for one source file (new's for its own music) are not for another.
      const std::string meant_for = setting_of(settings, section, settings_for_key);
      if (!meant_for.empty() &&
          meant_for != source_binding(found[0], read_file(plan.inputs[0], picture_source))) {
        plan.options.clear();
        plan.settings_note = "the defaults: the [" + section + "] settings are for " +
                             meant_for.substr(0, meant_for.find(' ')) + " as it was made";
      } else if (!plan.options.empty()) {
        std::string used;
        for (const auto& [flag, value] : plan.options)
          used +=
              (used.empty() ? "" : ", ") + flag.substr(2) + (value.empty() ? "" : " = " + value);
        plan.settings_note = "[" + section + "] " + used;
      }
      if (section == "font" && !setting_of(settings, section, "font").empty())
        w.push_back(settings.path + ": [font] font is not used: " + o.source + " holds " +
                    found[0]);
    } else if (section == "font" && !setting_of(settings, section, "font").empty()) {
      // A font named by a fontconfig pattern, or a file elsewhere.
      const std::string font = setting_of(settings, section, "font");
      plan.from = "font '" + font + "'";
      plan.inputs = {font};
      plan.converter = by_file;
      if (section == "curve" && has_settings && c.curve_make) {
        // The settings make a curve; a curve file of one's own goes before them.
        options_of(settings, section, &*c.curve_make, {});
        w.push_back(settings.path + ": [curve] is not used: " + o.source + " holds " + found[0]);
      } else
        plan.options = options_of(settings, section, by_file, {"font"});
    } else if (section == "curve" && has_settings) {
      if (!c.curve_make)
        throw InputError(settings.path + ": [curve] settings need a curve.csv in " + o.source);
      plan.from = "[curve] settings";
      plan.converter = &*c.curve_make;
      plan.options = options_of(settings, section, plan.converter, {});
    } else {
      // Checked all the same: a mistyped key is told before it would matter.
      options_of(settings, section, by_file,
                 section == "font" ? std::vector<std::string>{"font"} : std::vector<std::string>{});
      if (has_settings)
        w.push_back(settings.path + ": [" + section + "] is not used: " + o.source + " has no " +
                    (kind.fixed_name ? std::string(kind.fixed_name)
                                     : std::string(kind.source_stem) + ".*") +
                    ", so the default content's " + kind.file + " is taken as it is");
      plan.from = "the default content";
    }

    Digest d;
    d.add(std::string(kind.file));
    if (plan.converter) {
      d.add(plan.converter->command);
      for (const std::string& input : plan.inputs) {
        // A source of the folder by its name alone: the same folder named another way
        // (./mydemo, its absolute path, a link to it) builds nothing again.
        const std::string in_folder = o.source + "/";
        d.add(input.rfind(in_folder, 0) == 0 ? input.substr(in_folder.size()) : input);
        // A font pattern is no file: its name alone stands for it.
        if (fs::is_regular_file(input, ec)) {
          std::uint64_t size = 0;
          read_pieces(input, kind.limit, [&](std::span<const std::uint8_t> piece) {
            d.add(piece.data(), piece.size());
            size += piece.size();
          });
          d.add(&size, sizeof size);
        }
      }
      for (const auto& [name, value] : plan.options) {
        d.add(name);
        d.add(value);
      }
    } else {
      d.add(read_data_file(o.default_data + "/" + kind.file, plan.demo_reads));
    }
    plan.key = d.value;
    plans.push_back(std::move(plan));
  }
  return plans;
}

// Makes DIR itself, not its parents (a mistyped path should not grow a tree); true when it
// was made.
// A converter's word on one of its options, told at the settings line the option came from:
// "--fit: unknown value 'zoom' (...)" as "quimbel-build.ini:3: [picture] fit: unknown ...".
std::string setting_error(const Plan& plan, const std::string& what) {
  const std::string where = plan.settings_path;
  const std::size_t colon = what.find(':');
  const auto line = what.rfind("--", 0) == 0 && colon != std::string::npos
                        ? plan.option_lines.find(what.substr(0, colon))
                        : plan.option_lines.end();
  if (line == plan.option_lines.end()) return where + ": [" + plan.kind->section + "] " + what;
  return where + ":" + std::to_string(line->second) + ": [" + plan.kind->section + "] " +
         what.substr(2);
}

// Makes DIR itself, not its parents (a mistyped path should not grow a tree); true when it
// was made.
bool make_folder(const std::string& folder) {
  // Trying first and asking afterwards leaves no gap between a test and the making. A missing
  // parent gives an error other than EEXIST and is reported.
  if (::mkdir(folder.c_str(), 0777) == 0) return true;
  std::error_code ec;
  if (errno != EEXIST)
    throw InputError("cannot make the folder " + folder + ": " + std::strerror(errno));
  if (!fs::is_directory(folder, ec)) throw InputError(folder + ": not a folder");
  return false;
}

std::string size_line(const Plan& plan, std::size_t size) {
  return grouped(static_cast<long long>(size)) + " of " +
         grouped(static_cast<long long>(plan.demo_reads)) + " bytes";
}

}  // namespace

std::string source_binding(const std::string& name, std::span<const std::uint8_t> bytes) {
  Digest d;
  d.add(bytes.data(), bytes.size());
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016" PRIx64, d.value);
  return name + " " + hex;
}

// Judges by the name alone, with the same matching as plan_build, and never looks at the disk, so
// the name of a deleted source still counts.
bool is_build_source_name(const std::string& name) {
  if (ignored_name(name)) return false;
  if (lower(name) == settings_file_name) return true;
  return std::any_of(std::begin(kinds), std::end(kinds),
                     [&](const Kind& k) { return matches_kind(k, name); });
}

BuildResult build_demo(const BuildOptions& o, const BuildConverters& c) {
  // The settings' own warnings come first: they are about the build as a whole.
  Warnings warnings;
  const auto tell = [&](const Warnings& told, const char* prefix) {
    tell_warnings(o.log, told, o.verbose, prefix);
  };
  std::vector<Plan> plans;
  try {
    plans = plan_build(o, c, warnings);
  } catch (const InputError&) {
    tell(warnings, "quimbel-assets: ");
    throw;
  }
  tell(warnings, "quimbel-assets: ");
  std::map<std::string, Record> record = read_record(o.folder);

  BuildResult result;
  Scratch scratch;
  struct Built {
    std::string path;
    std::vector<std::uint8_t> bytes;
    std::string line;   // what it was made from, its size and, for the picture, its error
    Warnings warnings;  // its converter's, told under its line
  };
  // Under a file's line, in from the name's column.
  constexpr const char* under_line = "            ";
  std::vector<Built> built;
  for (const Plan& plan : plans) {
    const std::string name = plan.kind->file;
    const std::string target = o.folder + "/" + name;
    const auto was = record.find(name);
    // Only a file is read back: a FIFO in its place would wait for a writer.
    struct stat st {};
    if (was != record.end() && was->second.key == plan.key && ::stat(target.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode)) {
      try {
        if (digest_of(read_data_file(target, plan.demo_reads)) == was->second.made) continue;
      } catch (const InputError&) {
        // Gone or unreadable: built again.
      }
    }
    Built file{target, {}, {}, {}};
    std::string error_text;
    try {
      if (plan.converter) {
        const std::string out = scratch.file(name);
        std::vector<std::string> args = plan.inputs;
        args.push_back(out);
        try {
          // Quiet: the file's line says what became of it.
          plan.converter->run(args, plan.options, file.warnings, Progress{.quiet = true});
        } catch (const InputError&) {
          throw;
        } catch (const std::exception& e) {
          throw InputError(setting_error(plan, e.what()));
        }
        file.bytes = read_file(out, data_file_output);
        if (plan.kind->section == std::string("picture") && c.picture_error)
          error_text = c.picture_error(plan.inputs[0], file.bytes, plan.options);
      } else {
        file.bytes = read_data_file(o.default_data + "/" + name, plan.demo_reads);
      }
    } catch (const InputError& e) {
      if (!o.keep_good) {
        tell(file.warnings, "quimbel-assets: ");
        throw;
      }
      result.ok = false;
      std::fprintf(o.log, "%-12s not built from %s: %s; the last good one stays\n", name.c_str(),
                   plan.from.c_str(), e.what());
      tell(file.warnings, under_line);
      continue;
    }
    file.line = name + std::string(12 - std::min<std::size_t>(12, name.size()), ' ') + "from " +
                plan.from + ": " + size_line(plan, file.bytes.size()) +
                (error_text.empty() ? "" : "; " + error_text) +
                (plan.settings_note.empty() ? "" : "; " + plan.settings_note);
    record[name] = {plan.key, digest_of(file.bytes)};
    built.push_back(std::move(file));
  }
  if (built.empty()) {
    if (result.ok)
      std::fprintf(o.log, "nothing changed: %s is up to date with %s\n", o.folder.c_str(),
                   o.source.c_str());
    return result;
  }

  std::string record_text;
  for (const auto& [name, r] : record) {
    char line[96];
    std::snprintf(line, sizeof line, "%s %016" PRIx64 " %016" PRIx64 "\n", name.c_str(), r.key,
                  r.made);
    record_text += line;
  }
  const bool made = make_folder(o.folder);
  std::vector<FileToWrite> files;
  for (const Built& b : built) files.push_back({b.path, b.bytes});
  const std::vector<std::uint8_t> record_bytes(record_text.begin(), record_text.end());
  files.push_back({o.folder + "/" + build_record_name, record_bytes});
  try {
    write_files(files, o.read_only);
  } catch (const InputError&) {
    if (made) ::rmdir(o.folder.c_str());
    throw;
  }
  for (const Built& b : built) {
    std::fprintf(o.log, "%s\n", b.line.c_str());
    tell(b.warnings, under_line);
  }
  result.rebuilt = static_cast<int>(built.size());
  return result;
}

}  // namespace quimbel::assets
