#pragma once
// Small numeric routines shared by the rasterizer, the part renderer, the page
// layout and the fold classification.
#include <cstdint>

namespace vellumark {

// Clamps X to [Lo, Hi]. The lower bound is tested first, so a NaN gives Lo and
// bounds given the wrong way round give Lo for X < Lo and Hi otherwise.
float ClampSingle(float Lo, float X, float Hi);

// Clamps X to [Lo, Hi], lower bound tested first.
int32_t ClampInt(int32_t Lo, int32_t X, int32_t Hi);

// Exchanges A and B.
void SwapSingle(float& A, float& B);

// Conversions of values that may be out of range or NaN: instead of being
// undefined they saturate to the int32 range, and a NaN gives INT32_MIN.
// TruncToInt32 rounds toward zero; RoundToInt32 rounds to nearest, ties to even.
int32_t TruncToInt32(double X);
int32_t RoundToInt32(double X);

}  // namespace vellumark
