// Where the data files are when --dir is not given: the working directory if it holds a
// curve file, else the data folder that comes with the program — share/quimbel beside its
// bin folder once installed, the build's data folder when run from the build tree.
#pragma once

#include <string>

namespace quimbel {

// The record that quimbel-assets build writes into a data folder after the data files, last:
// once it changes, the build's whole set is in place.
inline constexpr const char* build_record_name = ".quimbel-build";

// Whether `name` is one of the five data files' names, in any case.
bool is_data_file_name(const std::string& name);

// Whether `directory` holds the curve file, under any case of its name (DOS's lookup).
bool holds_curve_file(const std::string& directory);

// The program's own data folder, found from where the executable is; when none exists,
// the installed one's path (for the message).
std::string default_data_folder();

}  // namespace quimbel
