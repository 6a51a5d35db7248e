// A demo to share: the page as one HTML file with the data files inside it, and a link whose
// address carries the data files that differ from the defaults.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/assets/data_pack.h"

namespace quimbel::assets {

// Where the page as one file (made by the browser build, its data left out) is found.
inline constexpr char file_page_name[] = "web-file/page.html";
// The mark in it where the data files go, as a zip archive in base64.
inline constexpr char file_page_data_mark[] = "@QUIMBEL_DATA@";

// `page` (the text of file_page_name) with `files` inside it. Throws InputError when `page`
// has not exactly one data mark (`page_path` names it).
std::string file_page_with(const std::string& page, const std::string& page_path,
                           std::span<const PackedFile> files);

// A link's data: the files of `files` that differ from those of `defaults` (the sound never),
// listed as the page reads them, each entry the file's index among the demo's data files (one
// byte), its length (LEB128) and its bytes, the curve's 16-bit words each as its difference
// from the one two before; the list zlib-compressed, in base64url. Empty when none differs.
std::string link_data(std::span<const PackedFile> files, std::span<const PackedFile> defaults);

// The files in a link's data, as the page reads them; throws InputError for data it would
// not use. For tests and for reading a link back.
std::vector<PackedFile> files_of_link(const std::string& data);

std::string base64(std::span<const std::uint8_t> bytes, bool url);

}  // namespace quimbel::assets
