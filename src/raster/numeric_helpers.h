#pragma once
// Small numeric routines shared by the rasterizer, the part renderer, the page
// layout and the fold classification.
#include <cstdint>

namespace vellumark {

// Defined here so that the rasterizer's per-pixel code can inline them.

// Clamps x to [lo, hi]. The lower bound is tested first, so a NaN gives lo and
// bounds given the wrong way round give lo for x < lo and hi otherwise.
inline float ClampSingle(float lo, float x, float hi) {
  // x != x holds only for a NaN x; a NaN bound never matches here.
  if (x < lo || x != x) return lo;
  if (x > hi) return hi;
  return x;
}

// Clamps x to [lo, hi], lower bound tested first.
inline int32_t ClampInt(int32_t lo, int32_t x, int32_t hi) {
  if (x < lo) return lo;
  if (x > hi) return hi;
  return x;
}

// Exchanges a and b.
inline void SwapSingle(float& a, float& b) {
  const float t = a;
  a = b;
  b = t;
}

// Conversions of values that may be out of range or NaN: instead of being
// undefined they saturate to the int32 range, and a NaN gives INT32_MIN.
// TruncToInt32 rounds toward zero; RoundToInt32 rounds to nearest, ties to even.
int32_t TruncToInt32(double x);
int32_t RoundToInt32(double x);

// Floor and Ceil of the page grid and of texture resolutions: saturated to the
// int32 range as above, but a NaN gives 0, so a damaged coordinate lands on
// the first page cell or the lowest resolution instead of an extreme one.
int32_t FloorToInt32(double x);
int32_t CeilToInt32(double x);

}  // namespace vellumark
