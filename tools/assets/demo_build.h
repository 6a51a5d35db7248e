// `quimbel-assets build SRC DIR`: a folder of ordinary sources to the five data files.
//
// The sources are found in SRC by name: picture.* (any picture the picture converter reads),
// text.txt, font.* (or `font = FILE or fontconfig pattern` in the [font] settings), music.*
// (any recording the sound converter reads), curve.csv (or [curve] settings for a made
// curve). The settings file (build_settings.h) gives each converter its options by the names
// of its flags. A source that is missing takes the default content's data file.
//
// Each file is converted by the same command, options and checks as by hand (the converters
// are handed in by the program, from its command table), into a scratch folder; the new files
// then go into DIR together (write_files), with a record of what each was made from
// (DIR/.quimbel-build), so that the next build converts only what changed since.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/data_folder.h"
#include "tools/assets/asset_io.h"

namespace quimbel::assets {

// One converter as the build calls it.
struct BuildConverter {
  std::string command;  // "picture encode", for messages
  struct Flag {
    std::string name;  // "--fit"
    bool takes_value;
  };
  std::vector<Flag> options;
  // Converts the inputs to the output (the last of `args`) with the options given by name
  // ("--fit" -> "contain"; "" for a flag); throws InputError, or std::invalid_argument for an
  // option's bad value.
  std::function<void(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& options, Warnings& warnings,
                     const Progress& progress)>
      run;
};

struct BuildConverters {
  BuildConverter picture;                    // IN OUT.PCM
  BuildConverter text;                       // IN.txt OUT.COD
  BuildConverter font;                       // FONT OUT.FNT
  BuildConverter sound;                      // IN OUT.snd
  BuildConverter curve;                      // IN.csv OUT.CRV
  std::optional<BuildConverter> curve_make;  // OUT.CRV, from [curve] settings alone
  // What the built picture looks like against its source ("exact", "PSNR 31.2 dB, ..."),
  // for its line; empty when it cannot tell.
  std::function<std::string(const std::string& source, const std::vector<std::uint8_t>& file,
                            const std::map<std::string, std::string>& options)>
      picture_error;
};

struct BuildOptions {
  std::string source;                      // SRC
  std::string folder;                      // DIR
  std::string default_data;                // where the default content's data files are
  bool keep_good = false;                  // --watch: a failed file leaves the others to be placed
  bool verbose = false;                    // --verbose: each case of a summary warning too
  ReadOnly read_only = ReadOnly::refused;  // --force: a read-only data file is replaced
  // One line per file built, each followed by its converter's warnings; the converters run
  // quiet.
  std::FILE* log = stderr;
};

struct BuildResult {
  bool ok = true;   // every file built (or was up to date)
  int rebuilt = 0;  // files written
};

// Builds DIR from SRC. Without keep_good, throws InputError on the first failure and writes
// nothing; with it, reports each failure on `log` and places what did build.
BuildResult build_demo(const BuildOptions& options, const BuildConverters& converters);

// A section's settings can be meant for one source file alone: with `for = NAME DIGEST` they
// apply while the section's source is that file, as it was (`new` binds its music's settings
// so to its own recording); a source put in its place is built with the defaults.
inline constexpr const char* settings_for_key = "for";
std::string source_binding(const std::string& name, std::span<const std::uint8_t> bytes);

// Whether a name in SRC is one the build reads (a source or the settings file).
bool is_build_source_name(const std::string& name);

}  // namespace quimbel::assets
