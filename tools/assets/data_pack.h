// A data folder's files as one zip archive, to share a demo: the browser page plays one.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/assets/asset_io.h"

namespace quimbel::assets {

struct PackedFile {
  std::string name;  // as the demo names it: "QUIMBEL.CRV"
  std::vector<std::uint8_t> bytes;
};

// The data files in `folder`, found under any case of their names as the demo's DOS finds
// them, each as far as the demo reads it (the rest is left out, with a warning). A missing
// file is a warning, no file at all an error.
std::vector<PackedFile> data_files_in(const std::string& folder, Warnings& warnings);

// A zip archive of `files`, deflated, every entry dated 1980-01-01 so that the same files
// make the same archive.
std::vector<std::uint8_t> zip_archive(std::span<const PackedFile> files);

}  // namespace quimbel::assets
