/*
 * Opens and reads host files for an emulated DOS program. An open turns the asked name into one
 * host path by scanning the folder, then takes the lowest free slot of the handle table in Dos; a
 * read goes through the stream kept in that slot. Both report failure twice: carry and an error
 * code for the program, and a sentence in last_failure, which a later success leaves in place.
 * Slots are emptied all together by dos_close_all.
 */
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
  // toupper is undefined for negative values other than EOF, and a byte from 80h up is negative
  // where char is signed.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool plain_file_name(const std::string& name) {
  // Only the total length is checked, not where the dot falls: a full 8.3 name such as
  // ABCDEFGH.TXT has 12 characters.
  if (name.empty() || name.size() > 12) return false;
  if (name == "." || name == "..") return false;
  for (char c : name) {
    // Without the cast, a signed char from 80h up would count as below 20h and be refused.
    if (c == ':' || c == '\\' || c == '/' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

void fail(Dos& dos, const char* action, const std::string& name, const std::string& reason) {
  dos.last_failure = {action, name, reason};
}

// The C library's reason, as the rest of a sentence.
std::string reason_for(int error) {
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

void fail_lookup(DosLookup& l, DosError error, std::string reason) {
  // dos_file_open tests the path, not the error, so a failure found after the path was built must
  // empty it. The spellings stay, and are recorded even when the open is refused.
  l.path.clear();
  l.error = error;
  l.reason = std::move(reason);
}

}  // namespace

DosLookup dos_lookup(const std::string& directory, const char* name) {
  DosLookup l;
  const std::string wanted = name;
  if (!plain_file_name(wanted)) {
    fail_lookup(l, DosError::file_not_found, "not a plain file name");
    return l;
  }
  DIR* dir = opendir(directory.c_str());
  if (!dir) {
    // Saved at once, since later library calls may change errno.
    const int e = errno;
    if (e == ENOENT || e == ENOTDIR)
      fail_lookup(l, DosError::path_not_found, e == ENOENT ? "no such folder" : "not a folder");
    else
      fail_lookup(l, DosError::access_denied, "the folder cannot be read: " + reason_for(e));
    return l;
  }
  const std::string key = upper(wanted);
  std::vector<std::string> matches;
  while (const dirent* entry = readdir(dir)) {
    // The name is copied because the entry's storage may be reused by the next readdir and is gone
    // after closedir.
    if (upper(entry->d_name) == key) matches.emplace_back(entry->d_name);
  }
  closedir(dir);
  if (matches.empty()) {
    fail_lookup(l, DosError::file_not_found, "no such file");
    return l;
  }
  // std::string compares as unsigned bytes: the order of the names' bytes.
  std::sort(matches.begin(), matches.end());
  const auto exact = std::find(matches.begin(), matches.end(), wanted);
  // Asked for Demo.Dat with DEMO.DAT and demo.dat present, neither is exact, so DEMO.DAT wins (D
  // is 44h, d is 64h) and demo.dat is passed over.
  l.used = exact != matches.end() ? *exact : matches.front();
  for (const std::string& m : matches) {
    if (m != l.used) l.passed_over.push_back(m);
  }
  l.path = directory + "/" + l.used;
  struct stat st {};
  // stat follows links, so a dangling link is listed by readdir yet gives ENOENT here.
  if (stat(l.path.c_str(), &st) != 0) {
    const int e = errno;
    fail_lookup(l, DosError::file_not_found, e == ENOENT ? "a link to no file" : reason_for(e));
  } else if (S_ISDIR(st.st_mode)) {
    fail_lookup(l, DosError::access_denied, "a directory, not a file");
  } else if (S_ISFIFO(st.st_mode)) {
    // Refused before fopen, which would block on a FIFO until something opened it for writing.
    fail_lookup(l, DosError::access_denied, "a FIFO, not a file");
  } else if (!S_ISREG(st.st_mode)) {
    fail_lookup(l, DosError::access_denied, "not a regular file");
  }
  return l;
}

Dos::~Dos() {
  dos_close_all(*this);
}

void dos_close_all(Dos& dos) {
  for (auto& f : dos.files) {
    if (f) std::fclose(f);
    // Clearing the slot lets this run again: machine_run calls it at program exit, and the
    // destructor repeats it.
    f = nullptr;
  }
}

DosResult dos_file_open(Dos& dos, const char* name, std::uint8_t access) {
  // Higher bits are ignored: 42h opens as mode 2, while 43h gives 3 and is refused.
  const std::uint8_t mode = access & 7;
  if (mode > 2) {
    fail(dos, "open", name, "invalid access mode");
    return {true, static_cast<std::uint16_t>(DosError::invalid_access)};
  }
  const DosLookup found = dos_lookup(dos.directory, name);
  if (!found.passed_over.empty()) {
    const bool told = std::any_of(dos.spellings.begin(), dos.spellings.end(),
                                  [&](const DosSpellings& s) { return s.name == name; });
    if (!told) dos.spellings.push_back({name, found.used, found.passed_over});
  }
  if (found.path.empty()) {
    fail(dos, "open", name, found.reason);
    return {true, static_cast<std::uint16_t>(found.error)};
  }
  const std::string& path = found.path;
  if (mode != 0) {
    // DOS refuses write access to a file with the read-only attribute: a file nobody may
    // write to. The permission bits are checked rather than access(), which root bypasses.
    struct stat st {};
    // 0222 covers the write bits of owner, group and others: 0444 leaves 0 and is refused, 0644
    // leaves 0200 and passes.
    if (stat(path.c_str(), &st) != 0 || (st.st_mode & 0222) == 0) {
      fail(dos, "open", name, "read-only file refused for writing");
      return {true, static_cast<std::uint16_t>(DosError::access_denied)};
    }
  }
  int handle = -1;
  // Slots 5 to 19 allow 15 files at once; a sixteenth open fails.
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
    fail(dos, "open", name, reason_for(errno));
    return {true, static_cast<std::uint16_t>(DosError::access_denied)};
  }
  dos.files[handle] = f;
  dos.file_names[handle] = name;
  return {false, static_cast<std::uint16_t>(handle)};
}

DosResult dos_file_read(Dos& dos, std::uint16_t handle, std::uint16_t count,
                        std::span<std::uint8_t> destination) {
  // Handles 0 to 4 fail here too, as dos_file_open never fills their slots.
  if (handle >= dos_max_handles || !dos.files[handle]) {
    fail(dos, "read", "handle " + std::to_string(handle), "invalid handle");
    return {true, static_cast<std::uint16_t>(DosError::invalid_handle)};
  }
  const std::size_t wanted = std::min<std::size_t>(count, destination.size());
  std::FILE* f = dos.files[handle];
  // DOS keeps no end-of-file state: a read after a short one takes what the file holds now.
  std::clearerr(f);
  const std::size_t got = std::fread(destination.data(), 1, wanted, f);
  // A short count without a stream error is the end of the file and succeeds: with 30 bytes left,
  // a read of 100 returns 30, the next 0.
  if (got < wanted && std::ferror(f)) {
    fail(dos, "read", dos.file_names[handle], "read error");
    return {true, static_cast<std::uint16_t>(DosError::access_denied)};
  }
  return {false, static_cast<std::uint16_t>(got)};
}

}  // namespace quimbel
