#include "host/data_folder.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "demo/data_files.h"

namespace quimbel {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

bool is_data_file_name(const std::string& name) {
  const std::string wanted = lower(name);
  for (const char* file : data_file_names) {
    if (wanted == lower(file)) return true;
  }
  return false;
}

bool holds_curve_file(const std::string& directory) {
  namespace fs = std::filesystem;
  const std::string wanted = lower(curve_file_name);
  std::error_code ec;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    if (lower(it->path().filename().string()) == wanted) return true;
  }
  return false;
}

std::string default_data_folder() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path bin = fs::read_symlink("/proc/self/exe", ec).parent_path();
  const fs::path installed = (bin / ".." / "share" / "quimbel").lexically_normal();
  if (ec) return installed.string();
  const fs::path build_tree = (bin / ".." / "data").lexically_normal();
  if (!fs::is_directory(installed, ec) && fs::is_directory(build_tree, ec)) {
    return build_tree.string();
  }
  return installed.string();
}

}  // namespace quimbel
