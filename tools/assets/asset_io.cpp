#include "tools/assets/asset_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>

#include "io/output_file.h"
#include "io/stop_signals.h"

namespace quimbel::assets {

namespace {

std::string size_text(std::size_t bytes) {
  if (bytes % mebibyte == 0) return grouped(static_cast<long long>(bytes / mebibyte)) + " MB";
  return grouped(static_cast<long long>(bytes)) + " bytes";
}

// A file opened to be read, closed with the object; InputError naming it when it cannot be.
struct OpenFile {
  int fd = -1;
  explicit OpenFile(int descriptor) : fd(descriptor) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { ::close(fd); }
};

OpenFile open_for_reading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw InputError(path + ": cannot open: " + std::strerror(errno));
  return OpenFile(fd);
}

// Reads at most `most` bytes of `path`. With a `kind`, a file larger than `limit_for_regular`
// is refused: a regular one before anything is read.
std::vector<std::uint8_t> read_at_most(const std::string& path, std::size_t most,
                                       std::size_t limit_for_regular, const char* kind) {
  const OpenFile file = open_for_reading(path);
  const int fd = file.fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw InputError(path + ": cannot read: " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw InputError(path + ": is a folder, not a file");
  // A regular file is read into one piece of its size (and a byte more, to see it has not
  // grown); a stream in pieces of a fixed size, put together at the end, since a vector grown
  // as it goes would take twice what the stream held.
  constexpr std::size_t piece_size = 1 << 20;
  std::size_t first_piece = std::min(piece_size, most);
  if (S_ISREG(st.st_mode)) {
    const auto size = static_cast<std::size_t>(st.st_size);
    if (kind && size > limit_for_regular)
      throw InputError(path + ": more than " + size_text(limit_for_regular) + ", the most " + kind +
                       " may be");
    first_piece = std::min(size + 1, most);
  }
  std::vector<std::vector<std::uint8_t>> pieces;
  std::size_t total = 0;
  while (total < most) {
    if (pieces.empty() || pieces.back().size() == pieces.back().capacity()) {
      pieces.emplace_back();
      pieces.back().reserve(pieces.size() == 1 ? first_piece : std::min(piece_size, most - total));
    }
    std::vector<std::uint8_t>& piece = pieces.back();
    const std::size_t at = piece.size();
    piece.resize(piece.capacity());
    const ssize_t n = ::read(fd, piece.data() + at, piece.size() - at);
    piece.resize(at + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw InputError(path + ": cannot read: " + std::strerror(errno));
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  if (kind && total > limit_for_regular)
    throw InputError(path + ": more than " + size_text(limit_for_regular) + ", the most " + kind +
                     " may be");
  if (pieces.size() == 1) return std::move(pieces[0]);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(total);
  for (const auto& piece : pieces) bytes.insert(bytes.end(), piece.begin(), piece.end());
  return bytes;
}

}  // namespace

void tell_warnings(std::FILE* out, const Warnings& warnings, bool verbose, const char* prefix) {
  for (const std::string& w : warnings) {
    if (!is_warning_detail(w))
      std::fprintf(out, "%swarning: %s\n", prefix, w.c_str());
    else if (verbose)
      std::fprintf(out, "%s%s\n", prefix, w.c_str());
  }
}

namespace {

std::string too_large(const std::string& path, InputLimit limit) {
  return path + ": more than " + size_text(limit.bytes) + ", the most " + limit.kind + " may be";
}

}  // namespace

void check_size(const std::string& path, InputLimit limit) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) > limit.bytes)
    throw InputError(too_large(path, limit));
}

void read_pieces(const std::string& path, InputLimit limit,
                 const std::function<void(std::span<const std::uint8_t>)>& piece) {
  check_size(path, limit);
  const OpenFile file = open_for_reading(path);
  const int fd = file.fd;
  std::vector<std::uint8_t> buffer(1 << 20);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      throw InputError(path + ": cannot read: " +
                       (errno == EISDIR ? std::string("is a folder") : std::strerror(errno)));
    if (n == 0) return;
    total += static_cast<std::uint64_t>(n);
    if (total > limit.bytes) throw InputError(too_large(path, limit));
    piece(std::span(buffer.data(), static_cast<std::size_t>(n)));
  }
}

std::vector<std::uint8_t> read_file(const std::string& path, InputLimit limit) {
  return read_at_most(path, limit.bytes + 1, limit.bytes, limit.kind);
}

std::string read_text_file(const std::string& path, InputLimit limit) {
  const auto bytes = read_file(path, limit);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> read_data_file(const std::string& path, std::size_t demo_reads) {
  return read_at_most(path, demo_reads + 1, 0, nullptr);
}

namespace {

std::string failure_of(const io::OutputFile& f) {
  return f.read_only ? f.error + "; --force replaces it" : f.error;
}

}  // namespace

void write_file(const std::string& path, std::span<const std::uint8_t> bytes, ReadOnly read_only) {
  io::OutputFile f;
  if (!io::output_open(f, path, io::Temporary::unnamed_where_possible, read_only) ||
      !io::output_write(f, bytes) || !io::output_commit(f))
    throw InputError(failure_of(f));
}

void write_text_file(const std::string& path, const std::string& text, ReadOnly read_only) {
  write_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
             read_only);
}

namespace {

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A second name for the file that a new one is about to replace, so it can be put back.
// Empty when the file system has no second names to give (a FAT stick): that one file then
// cannot be put back.
std::string keep_aside(const std::string& target, const std::string& shown) {
  static unsigned count = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string spare = folder_of(target) + "/.quimbel-kept-" + std::to_string(::getpid()) +
                              "-" + std::to_string(count++);
    if (::link(target.c_str(), spare.c_str()) == 0) return spare;
    if (errno == EEXIST) continue;
    if (errno == EPERM || errno == EOPNOTSUPP) return {};
    throw InputError("cannot write " + shown +
                     ": cannot keep the old file aside: " + std::strerror(errno));
  }
  throw InputError("cannot write " + shown +
                   ": cannot keep the old file aside: " + std::strerror(EEXIST));
}

}  // namespace

void write_files(std::span<const FileToWrite> files, ReadOnly read_only) {
  struct Pending {
    io::OutputFile out;
    std::string target;     // where it goes; empty when written in place
    bool replaces = false;  // an older file is under its name
    std::string kept;       // the older file's second name
    bool placed = false;
  };
  std::vector<Pending> pending(files.size());
  // From the first file kept aside to the last one placed (or all put back), a stop signal
  // waits; it acts when this returns. Not before: opening a FIFO may wait for a reader.
  std::optional<io::StopSignalsHeld> held;
  try {
    for (std::size_t i = 0; i < files.size(); ++i) {
      Pending& p = pending[i];
      // Complete on disk (a full disk shows here) before anything is placed. A device or a
      // pipe is written in place, and nothing can take that back.
      if (!io::output_open(p.out, files[i].path, io::Temporary::unnamed_where_possible,
                           read_only) ||
          !io::output_write(p.out, files[i].bytes) || !io::output_complete(p.out))
        throw InputError(failure_of(p.out));
      if (!p.out.in_place) p.target = p.out.target;
    }
    held.emplace();
    for (std::size_t i = 0; i < files.size(); ++i) {
      Pending& p = pending[i];
      struct stat st {};
      p.replaces = !p.target.empty() && ::lstat(p.target.c_str(), &st) == 0;
      if (p.replaces) p.kept = keep_aside(p.target, files[i].path);
    }
    for (Pending& p : pending) {
      if (!io::output_commit(p.out)) throw InputError(p.out.error);
      p.placed = true;
    }
  } catch (const InputError& e) {
    std::string message = e.what();
    for (Pending& p : pending) {
      io::output_abandon(p.out);
      if (p.placed && !p.target.empty()) {
        if (!p.replaces) {
          ::unlink(p.target.c_str());
        } else if (!p.kept.empty() && ::rename(p.kept.c_str(), p.target.c_str()) != 0) {
          message += "; the older " + p.target + " is left as " + p.kept;
          continue;
        }
      } else if (!p.kept.empty()) {
        ::unlink(p.kept.c_str());  // the older file is still in place
      }
    }
    throw InputError(message);
  }
  for (const Pending& p : pending)
    if (!p.kept.empty()) ::unlink(p.kept.c_str());
}

void Progress::operator()(const char* format, ...) const {
  if (quiet) return;
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

std::string grouped(long long value) {
  const std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out = value < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace quimbel::assets
