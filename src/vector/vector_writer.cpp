#include "vector/vector_writer.h"

#include <cmath>

namespace vellumark {

bool PointsAreFinite(const TVectorPoint* Points, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) {
    if (!std::isfinite(Points[i].X) || !std::isfinite(Points[i].Y)) return false;
  }
  return true;
}

}  // namespace vellumark
