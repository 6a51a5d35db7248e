// The curve file: 1,423 records of two little-endian words, x (pixel along a 640-pixel
// memory row) then y (memory row). As text: one "x,y" line per record.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "display/path_scroller.h"
#include "tools/assets/asset_io.h"

namespace quimbel::assets {

// Fewer records than the file holds: a warning (the rest show the window at (0, 0)); more:
// an error. Blank lines are skipped.
std::vector<std::uint8_t> encode_curve(std::string_view csv, const std::string& source,
                                       Warnings& warnings);

// All 1,423 records as the demo reads them: records the file does not reach are (0, 0).
std::string decode_curve(std::span<const std::uint8_t> file, const std::string& source,
                         Warnings& warnings);

}  // namespace quimbel::assets
