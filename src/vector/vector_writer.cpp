/*
 * Checks that every given point has a finite X and Y; a count of zero or less gives true.
 */
#include "vector/vector_writer.h"

#include <cmath>

namespace vellumark {

bool PointsAreFinite(const TVectorPoint* points, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (!std::isfinite(points[i].X) || !std::isfinite(points[i].Y)) return false;
  }
  return true;
}

}  // namespace vellumark
