// The default curve: where the path window's top-left corner stands on each frame, kept
// where the window shows whole rows of the picture (tools/assets/curve_asset.h has where
// that is).
#pragma once

#include <array>
#include <string>

#include "tools/assets/curve_asset.h"

namespace quimbel::content {

using Curve = std::array<assets::CurveRecord, path_record_count>;

Curve make_curve();

// One "x,y" line a record, record 0 first.
std::string curve_csv(const Curve& curve);

}  // namespace quimbel::content
