#include "tools/assets/curve_asset.h"

#include <algorithm>
#include <charconv>
#include <memory>

namespace quimbel::assets {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

bool parse_word(std::string_view s, std::uint16_t& value) {
  s = trim(s);
  unsigned long v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v > 0xFFFF) return false;
  value = static_cast<std::uint16_t>(v);
  return true;
}

}  // namespace

std::vector<std::uint8_t> encode_curve(std::string_view csv, const std::string& source,
                                       Warnings& warnings) {
  std::vector<std::uint8_t> file;
  file.reserve(curve_file_size);
  int records = 0;
  int line = 0;
  while (!csv.empty()) {
    ++line;
    const std::size_t end = csv.find('\n');
    const std::string_view text = trim(csv.substr(0, end));
    csv = end == std::string_view::npos ? std::string_view() : csv.substr(end + 1);
    if (text.empty()) continue;
    const std::size_t comma = text.find(',');
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    if (comma == std::string_view::npos || !parse_word(text.substr(0, comma), x) ||
        !parse_word(text.substr(comma + 1), y))
      throw InputError(source + ":" + std::to_string(line) +
                       ": expected x,y with two whole numbers from 0 to 65535");
    if (++records > path_record_count)
      throw InputError(source + ":" + std::to_string(line) + ": more than " +
                       grouped(path_record_count) + " records; the curve file holds " +
                       grouped(path_record_count));
    put_word(file, x);
    put_word(file, y);
  }
  if (records < path_record_count)
    warnings.push_back(source + ": " + grouped(records) + " records of " +
                       grouped(path_record_count) + "; the missing ones show the window at (0, 0)");
  return file;
}

std::string decode_curve(std::span<const std::uint8_t> file, const std::string& source,
                         Warnings& warnings) {
  if (file.size() < static_cast<std::size_t>(curve_file_size))
    warnings.push_back(source + ": " + grouped(static_cast<long long>(file.size())) + " bytes of " +
                       grouped(curve_file_size) + "; the records it does not reach are (0, 0)");
  else if (file.size() > static_cast<std::size_t>(curve_file_size))
    warnings.push_back(source + ": bytes after the first " + grouped(curve_file_size) +
                       " are never read");
  // Read as the demo reads it: one read of the file's size into the zeroed records.
  auto path = std::make_unique<PathScroller>();
  std::copy_n(file.begin(), std::min(file.size(), path->path_points.size()),
              path->path_points.begin());
  std::string csv;
  for (int r = 0; r < path_record_count; ++r)
    csv += std::to_string(path_x(*path, r)) + "," + std::to_string(path_y(*path, r)) + "\n";
  return csv;
}

}  // namespace quimbel::assets
