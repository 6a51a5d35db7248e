#include "platform/dos.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace quimbel {
namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool plain_file_name(const std::string& name) {
  if (name.empty() || name.size() > 12) return false;
  if (name == "." || name == "..") return false;
  for (char c : name) {
    if (c == ':' || c == '\\' || c == '/' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

void fail(Dos& dos, const char* action, const std::string& name, const char* reason) {
  dos.last_failure = {action, name, reason};
}

}  // namespace

std::string dos_resolve(const std::string& directory, const char* name, DosError* error) {
  *error = DosError::file_not_found;
  const std::string wanted = name;
  if (!plain_file_name(wanted)) return "";
  DIR* dir = opendir(directory.c_str());
  if (!dir) return "";
  const std::string key = upper(wanted);
  std::string found;
  while (const dirent* entry = readdir(dir)) {
    if (upper(entry->d_name) == key) {
      found = directory + "/" + entry->d_name;
      // An exact match wins over a match in other case, so the choice never depends on
      // the order of the directory.
      if (wanted == entry->d_name) break;
    }
  }
  closedir(dir);
  if (found.empty()) return "";
  struct stat st {};
  if (stat(found.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  *error = DosError::none;
  return found;
}

Dos::~Dos() {
  dos_close_all(*this);
}

void dos_close_all(Dos& dos) {
  for (auto& f : dos.files) {
    if (f) std::fclose(f);
    f = nullptr;
  }
}

DosResult dos_file_open(Dos& dos, const char* name, std::uint8_t access) {
  const std::uint8_t mode = access & 7;
  if (mode > 2) {
    fail(dos, "open", name, "invalid access mode");
    return {true, static_cast<std::uint16_t>(DosError::invalid_access)};
  }
  DosError error = DosError::none;
  const std::string path = dos_resolve(dos.directory, name, &error);
  if (path.empty()) {
    fail(dos, "open", name, "no such file");
    return {true, static_cast<std::uint16_t>(error)};
  }
  if (mode != 0) {
    // DOS refuses write access to a file with the read-only attribute: a file nobody may
    // write to. The permission bits are checked rather than access(), which root bypasses.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || (st.st_mode & 0222) == 0) {
      fail(dos, "open", name, "read-only file refused for writing");
      return {true, static_cast<std::uint16_t>(DosError::access_denied)};
    }
  }
  int handle = -1;
  for (int h = dos_first_file_handle; h < dos_max_handles; ++h) {
    if (!dos.files[h]) {
      handle = h;
      break;
    }
  }
  if (handle < 0) {
    fail(dos, "open", name, "too many open files");
    return {true, static_cast<std::uint16_t>(DosError::too_many_open_files)};
  }
  // The emulated program never writes files, so even access mode 2 opens the host file for reading.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    fail(dos, "open", name, std::strerror(errno));
    return {true, static_cast<std::uint16_t>(DosError::access_denied)};
  }
  dos.files[handle] = f;
  dos.file_names[handle] = name;
  return {false, static_cast<std::uint16_t>(handle)};
}

DosResult dos_file_read(Dos& dos, std::uint16_t handle, std::uint16_t count,
                        std::span<std::uint8_t> destination) {
  if (handle >= dos_max_handles || !dos.files[handle]) {
    fail(dos, "read", "handle " + std::to_string(handle), "invalid handle");
    return {true, static_cast<std::uint16_t>(DosError::invalid_handle)};
  }
  const std::size_t wanted = std::min<std::size_t>(count, destination.size());
  std::FILE* f = dos.files[handle];
  // DOS keeps no end-of-file state: a read after a short one takes what the file holds now.
  std::clearerr(f);
  const std::size_t got = std::fread(destination.data(), 1, wanted, f);
  if (got < wanted && std::ferror(f)) {
    fail(dos, "read", dos.file_names[handle], "read error");
    return {true, static_cast<std::uint16_t>(DosError::access_denied)};
  }
  return {false, static_cast<std::uint16_t>(got)};
}

}  // namespace quimbel
