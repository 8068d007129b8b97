#include "raster/numeric_helpers.h"

#include <cmath>
#include <limits>

namespace vellumark {

namespace {

// x must already be a whole number (or NaN / infinite).
int32_t SaturateWhole(double x) {
  constexpr double kMin = std::numeric_limits<int32_t>::min();
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  if (!(x >= kMin)) return std::numeric_limits<int32_t>::min();
  if (x > kMax) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(x);
}

}  // namespace

int32_t TruncToInt32(double x) { return SaturateWhole(std::trunc(x)); }

// std::nearbyint rounds in the current mode, which the program never changes
// from round-to-nearest-even.
int32_t RoundToInt32(double x) { return SaturateWhole(std::nearbyint(x)); }

int32_t FloorToInt32(double x) { return std::isnan(x) ? 0 : SaturateWhole(std::floor(x)); }

int32_t CeilToInt32(double x) { return std::isnan(x) ? 0 : SaturateWhole(std::ceil(x)); }

}  // namespace vellumark
