#include "io/same_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "io/output_file.h"

namespace quimbel::io {
namespace {

constexpr int max_link_hops = 40;  // the kernel's own limit for a path

std::optional<FileIdentity> of_stat(const struct stat& st) {
  if (S_ISCHR(st.st_mode)) return std::nullopt;
  return FileIdentity{
      static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), {}};
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::string& path) {
  struct stat st {};
  if (path == standard_output_name)
    return ::fstat(STDOUT_FILENO, &st) == 0 ? of_stat(st) : std::nullopt;
  if (::stat(path.c_str(), &st) == 0) return of_stat(st);
  // Not there yet, or a link to a name not there yet: the name its links end at.
  std::string target = path;
  for (int hop = 0; hop < max_link_hops; ++hop) {
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char link[PATH_MAX];
    const ssize_t n = ::readlink(target.c_str(), link, sizeof link);
    if (n <= 0 || n == sizeof link) return std::nullopt;
    const std::string to(link, static_cast<std::size_t>(n));
    const std::size_t slash = target.find_last_of('/');
    target =
        to.front() == '/' || slash == std::string::npos ? to : target.substr(0, slash + 1) + to;
  }
  const std::size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : target.substr(0, slash);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name.empty() || ::stat(folder.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      name};
}

bool same_file(const std::string& a, const std::string& b) {
  const auto first = file_identity(a);
  return first && first == file_identity(b);
}

}  // namespace quimbel::io
