#include "tools/assets/data_pack.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <memory>

#include "tools/assets/data_files.h"

namespace quimbel::assets {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The entry of `folder` whose name is `name` in some case; of several, the exact spelling,
// else the first in byte order (as the demo's DOS picks).
std::string find_in(const std::string& folder, const std::string& name) {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  std::error_code ec;
  // An error while opening or stepping through the folder ends the loop without throwing, leaving
  // just the matches collected so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry == name) return entry;
    if (lower(entry) == lower(name)) found.push_back(entry);
  }
  if (found.empty()) return {};
  // Directory order is not fixed, so the smallest name decides: capitals sort before small
  // letters, and "QUIMBEL.crv" wins over "quimbel.crv".
  return *std::min_element(found.begin(), found.end());
}

std::string zip_message(zip_error_t* error) {
  return zip_error_strerror(error);
}

}  // namespace

std::vector<PackedFile> data_files_in(const std::string& folder, Warnings& warnings) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec))
    throw InputError(folder + ": " +
                     (std::filesystem::exists(folder, ec) ? "not a folder" : "no such folder"));
  std::vector<PackedFile> files;
  std::vector<std::string> missing;
  for (const DataFile& file : data_files) {
    const std::string entry = find_in(folder, file.name);
    if (entry.empty()) {
      missing.push_back(file.name);
      continue;
    }
    const std::string path = folder + "/" + entry;
    // Opening a FIFO would wait for a writer that never comes: refused, as the player does.
    if (struct stat st{}; ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
      throw InputError(path + ": a FIFO, not a file");
    std::vector<std::uint8_t> bytes = read_data_file(path, file.demo_reads);
    if (bytes.size() > file.demo_reads) {
      warnings.push_back(path + ": bytes after the first " +
                         grouped(static_cast<long long>(file.demo_reads)) +
                         " are never read; left out");
      bytes.resize(file.demo_reads);
    }
    files.push_back({file.name, std::move(bytes)});
  }
  if (files.empty()) throw InputError(folder + ": none of the five data files is there");
  for (const std::string& name : missing)
    warnings.push_back(folder + " has no " + name + "; the page plays its default one");
  return files;
}

std::vector<std::uint8_t> zip_archive(std::span<const PackedFile> files) {
  zip_error_t error;
  zip_error_init(&error);
  // The archive is made in memory and written out through io/ like every other output.
  zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!memory) throw InputError("cannot make a zip archive: " + zip_message(&error));
  // The open archive takes over one reference to the source and zip_close drops it. This second
  // one, released by `keep`, holds the buffer alive so that it can be read back afterwards.
  zip_source_keep(memory);
  const std::unique_ptr<zip_source_t, void (*)(zip_source_t*)> keep(memory, zip_source_free);
  zip_t* archive = zip_open_from_source(memory, ZIP_TRUNCATE, &error);
  if (!archive) throw InputError("cannot make a zip archive: " + zip_message(&error));

  std::tm dos_epoch{};
  dos_epoch.tm_year = 80;
  dos_epoch.tm_mday = 1;
  // Lets mktime work out daylight saving itself, so the local time stays midnight.
  dos_epoch.tm_isdst = -1;
  const std::time_t when = std::mktime(&dos_epoch);
  for (const PackedFile& file : files) {
    // The last argument, 0, leaves the bytes with the caller: libzip neither copies nor frees
    // them, and reads them only in zip_close. `files` must stay unchanged until then.
    zip_source_t* bytes = zip_source_buffer(archive, file.bytes.data(), file.bytes.size(), 0);
    const zip_int64_t index =
        bytes ? zip_file_add(archive, file.name.c_str(), bytes, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      // zip_file_add owns the source only when it succeeds. The message is copied before
      // zip_discard, which frees the archive that holds it.
      if (bytes) zip_source_free(bytes);
      const std::string message = zip_strerror(archive);
      zip_discard(archive);
      throw InputError("cannot add " + file.name + " to the zip archive: " + message);
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
    zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), when, 0);
  }
  // The compressing and writing happen here, so errors in them show up now. A failed close leaves
  // the archive open, and it has to be discarded.
  if (zip_close(archive) != 0) {
    const std::string message = zip_strerror(archive);
    zip_discard(archive);
    throw InputError("cannot make the zip archive: " + message);
  }

  std::vector<std::uint8_t> out;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_source_stat(memory, &stat) != 0 || zip_source_open(memory) != 0)
    throw InputError("cannot read back the zip archive");
  out.resize(static_cast<std::size_t>(stat.size));
  const zip_int64_t got = zip_source_read(memory, out.data(), out.size());
  zip_source_close(memory);
  // A short read or an error (-1) both differ from the size asked for, so no partial archive is
  // returned.
  if (got != static_cast<zip_int64_t>(out.size()))
    throw InputError("cannot read back the zip archive");
  return out;
}

}  // namespace quimbel::assets
