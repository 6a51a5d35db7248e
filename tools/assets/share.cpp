#include "tools/assets/share.h"

#include <zlib.h>

#include <algorithm>
#include <iterator>

#include "tools/assets/data_files.h"

namespace quimbel::assets {
namespace {

// The curve's words, each from the word two before it (x from x, y from y), modulo 2^16:
// a smooth curve's differences are small and repeat, which the compression then takes up.
std::vector<std::uint8_t> curve_deltas(std::vector<std::uint8_t> bytes, bool back) {
  const auto word = [&](std::size_t i) {
    return static_cast<unsigned>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  };
  const auto put = [&](std::size_t i, unsigned v) {
    bytes[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
    bytes[2 * i + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  };
  const std::size_t words = bytes.size() / 2;
  if (back) {
    for (std::size_t i = 2; i < words; ++i) put(i, (word(i) + word(i - 2)) & 0xFFFF);
  } else {
    for (std::size_t i = words; i-- > 2;) put(i, (word(i) - word(i - 2)) & 0xFFFF);
  }
  return bytes;
}

int index_of(const std::string& name) {
  for (std::size_t i = 0; i < std::size(data_files); ++i)
    if (name == data_files[i].name) return static_cast<int>(i);
  return -1;
}

// The most a link's list may unpack to: all but the sound as far as the demo reads them,
// with each entry's head.
std::size_t link_limit() {
  std::size_t limit = 0;
  for (const DataFile& f : data_files)
    if (std::string(f.name) != sound_file_name) limit += f.demo_reads + 6;
  return limit;
}

}  // namespace

std::string base64(std::span<const std::uint8_t> bytes, bool url) {
  static constexpr char plain[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static constexpr char safe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const char* digits = url ? safe : plain;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (n > 1) v |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (n > 2) v |= bytes[i + 2];
    for (std::size_t k = 0; k < 4; ++k) {
      if (k <= n)
        out += digits[(v >> (18 - 6 * k)) & 0x3F];
      else if (!url)
        out += '=';
    }
  }
  return out;
}

std::string file_page_with(const std::string& page, const std::string& page_path,
                           std::span<const PackedFile> files) {
  const std::string mark = file_page_data_mark;
  const std::size_t at = page.find(mark);
  if (at == std::string::npos || page.find(mark, at + 1) != std::string::npos)
    throw InputError(page_path + ": not the page as one file (its data mark is not there once)");
  const std::vector<std::uint8_t> archive = zip_archive(files);
  return page.substr(0, at) + base64(archive, false) + page.substr(at + mark.size());
}

std::string link_data(std::span<const PackedFile> files, std::span<const PackedFile> defaults) {
  std::vector<std::uint8_t> list;
  for (const DataFile& f : data_files) {
    if (std::string(f.name) == sound_file_name) continue;
    const auto own = std::find_if(files.begin(), files.end(),
                                  [&](const PackedFile& p) { return p.name == f.name; });
    if (own == files.end()) continue;
    const auto base = std::find_if(defaults.begin(), defaults.end(),
                                   [&](const PackedFile& p) { return p.name == f.name; });
    if (base != defaults.end() && base->bytes == own->bytes) continue;
    list.push_back(static_cast<std::uint8_t>(index_of(f.name)));
    for (std::size_t n = own->bytes.size();; n >>= 7) {
      list.push_back(static_cast<std::uint8_t>((n & 0x7F) | (n >= 0x80 ? 0x80 : 0)));
      if (n < 0x80) break;
    }
    const std::vector<std::uint8_t> bytes =
        own->name == curve_file_name ? curve_deltas(own->bytes, false) : own->bytes;
    list.insert(list.end(), bytes.begin(), bytes.end());
  }
  if (list.empty()) return {};
  uLongf size = compressBound(static_cast<uLong>(list.size()));
  std::vector<std::uint8_t> packed(size);
  if (compress2(packed.data(), &size, list.data(), static_cast<uLong>(list.size()),
                Z_BEST_COMPRESSION) != Z_OK)
    throw InputError("cannot compress the link's data");
  packed.resize(size);
  return base64(packed, true);
}

std::vector<PackedFile> files_of_link(const std::string& data) {
  std::vector<std::uint8_t> packed;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : data) {
    const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    const char* found = std::find(digits, digits + 64, c);
    if (found == digits + 64) throw InputError("the link's data is not base64url");
    bits = (bits << 6) | static_cast<std::uint32_t>(found - digits);
    count += 6;
    if (count >= 8) {
      count -= 8;
      packed.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
    }
  }
  // Unpacked in steps, and never past what the page would take.
  const std::size_t limit = link_limit();
  std::vector<std::uint8_t> list(limit + 1);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw InputError("cannot unpack the link's data");
  z.next_in = packed.data();
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = list.data();
  z.avail_out = static_cast<uInt>(list.size());
  const int result = inflate(&z, Z_FINISH);
  const std::size_t got = list.size() - z.avail_out;
  inflateEnd(&z);
  if (got > limit) throw InputError("the link's data unpacks to more than a link can hold");
  if (result != Z_STREAM_END) throw InputError("the link's data is not a whole zlib stream");
  list.resize(got);
  std::vector<PackedFile> files;
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t index = list[at++];
    if (index >= std::size(data_files)) throw InputError("the link names no data file");
    std::size_t length = 0;
    for (int shift = 0;; shift += 7) {
      if (at >= list.size() || shift > 21) throw InputError("the link's data is cut short");
      length |= static_cast<std::size_t>(list[at] & 0x7F) << shift;
      if ((list[at++] & 0x80) == 0) break;
    }
    if (length > list.size() - at) throw InputError("the link's data is cut short");
    PackedFile f{data_files[index].name,
                 {list.begin() + static_cast<std::ptrdiff_t>(at),
                  list.begin() + static_cast<std::ptrdiff_t>(at + length)}};
    at += length;
    if (f.name == curve_file_name) f.bytes = curve_deltas(std::move(f.bytes), true);
    files.push_back(std::move(f));
  }
  return files;
}

}  // namespace quimbel::assets
