#include "tools/content/curve.h"

#include <cmath>
#include <numbers>

namespace quimbel::content {

Curve make_curve() {
  using assets::corner_x_travel;  // 320
  using assets::corner_y_travel;  // 22
  constexpr double pi = std::numbers::pi;
  Curve curve{};
  // The walk shows records 1 to 1422 and turns at both ends, so both coordinates come to
  // rest there: a half cosine across the picture, and two slow dips down towards the sea
  // on the way, which start and end at rest as well.
  for (int i = 1; i < path_record_count; ++i) {
    const double t = static_cast<double>(i - 1) / (path_record_count - 2);
    const double qx = corner_x_travel * 0.5 * (1.0 - std::cos(pi * t));
    const double qy = 4.0 + (corner_y_travel - 4.0) * 0.5 * (1.0 - std::cos(4.0 * pi * t));
    curve[i] =
        assets::record_at(static_cast<int>(std::lround(qx)), static_cast<int>(std::lround(qy)));
  }
  curve[0] = curve[1];  // never shown; kept where the walk turns
  return curve;
}

std::string curve_csv(const Curve& curve) {
  std::string out;
  for (const assets::CurveRecord& p : curve)
    out += std::to_string(p.x) + "," + std::to_string(p.y) + "\n";
  return out;
}

}  // namespace quimbel::content
