// The settings file: $XDG_CONFIG_HOME/quimbel/quimbel.conf (~/.config when that is not set),
// one "name = value" a line, the names those of the long options that are settings (the
// option table's), the values as the command line takes them; flags take yes or no. Blank
// lines are skipped, and a '#' that starts a word starts a comment; a byte-order mark at the
// start is allowed. The command line overrides what the file says, and --print-settings
// prints what is in effect in the same form.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "host/options.h"

namespace quimbel {

// Where the file is; empty when neither $XDG_CONFIG_HOME nor $HOME names a folder.
std::string settings_path();

// Applies the settings in `text`; false with "FILE:LINE: what is wrong" for the first bad
// line. `file` names the file in messages. A setting given on two lines takes the later one,
// with a warning naming both.
bool parse_settings(const std::string& text, const std::string& file, Options& options,
                    std::string& error, std::vector<std::string>* warnings = nullptr);

// Reads and applies the file; a missing file is no settings, and so is a folder that cannot
// be looked in (with a `warning` that says so). False with a one-line error naming the file
// (and the line), for a FIFO or another file that is not a regular file too. Warnings, one
// line each, are added to `warnings`.
bool load_settings(const std::string& path, Options& options, std::string& error,
                   std::vector<std::string>& warnings);

// Every setting in effect, one "name = value" a line, after a comment naming the file
// `path`; `explained`: each after a blank line and its option's help as comment lines.
std::string settings_text(const Options& options, const std::string& path, bool explained);
// --write-settings: the explained text into `file` (as every output, replacing what is
// there); false with "cannot write FILE: why".
bool write_settings(const std::string& file, const Options& options, const std::string& path,
                    std::string& error);

}  // namespace quimbel
