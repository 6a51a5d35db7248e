#include "host/data_folder.h"

#include <stdlib.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "demo/data_files.h"
#include "io/output_file.h"

namespace quimbel {
namespace {

std::string lower(std::string s) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 would be as plain char.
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
  // A folder that is missing or cannot be listed ends the loop through `ec` and counts as not
  // holding the file.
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
  // The installed folder wins when both exist: /usr/bin gives /usr/share/quimbel, and /usr/data is
  // tried only if that is no folder.
  if (!fs::is_directory(installed, ec) && fs::is_directory(build_tree, ec)) {
    return build_tree.string();
  }
  return installed.string();
}

PackFolder::~PackFolder() {
  std::error_code ec;
  if (!path.empty()) std::filesystem::remove_all(path, ec);
}

bool unpack_pack(const std::string& pack, const std::string& defaults, PackFolder& folder,
                 std::vector<std::string>& ignored, std::string& error) {
  namespace fs = std::filesystem;
  int code = 0;
  zip_t* opened = zip_open(pack.c_str(), ZIP_RDONLY, &code);
  if (!opened) {
    zip_error_t why;
    zip_error_init_with_code(&why, code);
    error = pack + ": not a zip archive the player can read (" + zip_error_strerror(&why) + ")";
    zip_error_fini(&why);
    return false;
  }
  const std::unique_ptr<zip_t, void (*)(zip_t*)> archive(opened, zip_discard);
  std::error_code ec;
  std::string where = (fs::temp_directory_path(ec) / "quimbel-pack-XXXXXX").string();
  if (ec || !::mkdtemp(where.data())) {
    error = "cannot make a folder to unpack " + pack + " into";
    return false;
  }
  folder.path = where;
  for (const char* name : data_file_names) {
    std::ifstream from(fs::path(defaults) / name, std::ios::binary);
    std::vector<std::uint8_t> bytes(pack_entry_limit_bytes);
    from.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(from.gcount()));
    if (from.gcount() > 0 && !io::write_file(where + "/" + name, bytes, error)) return false;
  }
  std::set<std::string> taken;
  const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < entries; ++i) {
    const char* entry_name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
    std::string entry = entry_name ? entry_name : "";
    if (entry.empty() || entry.back() == '/') continue;
    const std::string base = entry.substr(entry.find_last_of('/') + 1);
    const char* const* found = std::find_if(std::begin(data_file_names), std::end(data_file_names),
                                            [&](const char* n) { return lower(n) == lower(base); });
    if (found == std::end(data_file_names)) {
      ignored.push_back(entry);
      continue;
    }
    if (!taken.insert(*found).second) {
      ignored.push_back(entry + " (a second " + *found + ")");
      continue;
    }
    // Read to one byte past the bound, whatever the archive says of the size.
    zip_file_t* file = zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0);
    std::vector<std::uint8_t> bytes(pack_entry_limit_bytes + 1);
    std::size_t got = 0;
    zip_int64_t n = 0;
    while (file && got < bytes.size() &&
           (n = zip_fread(file, bytes.data() + got, bytes.size() - got)) > 0)
      got += static_cast<std::size_t>(n);
    if (file) zip_fclose(file);
    if (!file || n < 0) {
      error = pack + ": cannot unpack " + entry + " (" + zip_strerror(archive.get()) + ")";
      return false;
    }
    if (got > pack_entry_limit_bytes) {
      ignored.push_back(entry + " (larger than any data file)");
      continue;
    }
    bytes.resize(got);
    if (!io::write_file(where + "/" + *found, bytes, error)) return false;
  }
  if (taken.empty()) {
    error = pack + ": none of the five data files is in it";
    return false;
  }
  return true;
}

}  // namespace quimbel
