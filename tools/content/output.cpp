/*
 * Saves a block of bytes in three stages: create, write and close, rename. Each stage reports its
 * own failure with the system's reason, and a failure after creation removes the temporary file.
 */
#include "tools/content/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quimbel::content {

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes,
                std::string& error) {
  const std::string temporary = path + ".part";
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (f == nullptr) {
    error = temporary + ": cannot create: " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing flushes what stdio still buffers, so a full disk may show only here; the file is
  // closed even after a short write.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    error = temporary + ": cannot write: " + std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = path + ": cannot rename from " + temporary + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace quimbel::content
