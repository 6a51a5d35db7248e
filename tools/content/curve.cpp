#include "tools/content/curve.h"

#include <cmath>
#include <numbers>

#include "tools/content/picture.h"

namespace quimbel::content {

Curve make_curve() {
  constexpr int max_qx = picture_width - window_width;  // 320
  constexpr int max_qy = picture_height - window_rows;  // 22
  constexpr double pi = std::numbers::pi;
  Curve curve{};
  // The walk shows records 1 to 1422 and turns at both ends, so both coordinates come to
  // rest there: a half cosine across the picture, and two slow dips down towards the sea
  // on the way, which start and end at rest as well.
  for (int i = 1; i < curve_records; ++i) {
    const double t = static_cast<double>(i - 1) / (curve_records - 2);
    const double qx = max_qx * 0.5 * (1.0 - std::cos(pi * t));
    const double qy = 4.0 + (max_qy - 4.0) * 0.5 * (1.0 - std::cos(4.0 * pi * t));
    const long linear = static_cast<long>(picture_first_row) * picture_width + picture_row_shift +
                        picture_width * std::lround(qy) + std::lround(qx);
    curve[i].x = static_cast<std::uint16_t>(linear % picture_width);
    curve[i].y = static_cast<std::uint16_t>(linear / picture_width);
  }
  curve[0] = curve[1];  // never shown; kept where the walk turns
  return curve;
}

std::string curve_csv(const Curve& curve) {
  std::string out;
  for (const CurvePoint& p : curve) out += std::to_string(p.x) + "," + std::to_string(p.y) + "\n";
  return out;
}

}  // namespace quimbel::content
