#pragma once
// Small numeric routines shared by the rasterizer, the part renderer, the page
// layout and the fold classification.
#include <cstdint>

namespace vellumark {

// Defined here so that the rasterizer's per-pixel code can inline them.

// Clamps X to [Lo, Hi]. The lower bound is tested first, so a NaN gives Lo and
// bounds given the wrong way round give Lo for X < Lo and Hi otherwise.
inline float ClampSingle(float Lo, float X, float Hi) {
  // X != X holds only for a NaN X; a NaN bound never matches here.
  if (X < Lo || X != X) return Lo;
  if (X > Hi) return Hi;
  return X;
}

// Clamps X to [Lo, Hi], lower bound tested first.
inline int32_t ClampInt(int32_t Lo, int32_t X, int32_t Hi) {
  if (X < Lo) return Lo;
  if (X > Hi) return Hi;
  return X;
}

// Exchanges A and B.
inline void SwapSingle(float& A, float& B) {
  const float t = A;
  A = B;
  B = t;
}

// Conversions of values that may be out of range or NaN: instead of being
// undefined they saturate to the int32 range, and a NaN gives INT32_MIN.
// TruncToInt32 rounds toward zero; RoundToInt32 rounds to nearest, ties to even.
int32_t TruncToInt32(double X);
int32_t RoundToInt32(double X);

// Floor and Ceil of the page grid and of texture resolutions: saturated to the
// int32 range as above, but a NaN gives 0, so a damaged coordinate lands on
// the first page cell or the lowest resolution instead of an extreme one.
int32_t FloorToInt32(double x);
int32_t CeilToInt32(double x);

}  // namespace vellumark
