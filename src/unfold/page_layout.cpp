#include "unfold/page_layout.h"

#include <cmath>

#include "raster/numeric_helpers.h"

namespace vellumark {

namespace {

// Portrait width and height in millimetres of page types 0 to 10 (A4, A3, A2,
// A1, B5, B4, B3, B2, B1, letter, legal). The inch-based sizes are the
// singles nearest to their millimetre values.
constexpr float kPaperSizes[][2] = {
    {210.0f, 297.0f}, {297.0f, 420.0f}, {420.0f, 594.0f}, {594.0f, 841.0f},  {176.0f, 250.0f},  {250.0f, 353.0f},
    {353.0f, 500.0f}, {500.0f, 707.0f}, {707.0f, 1000.0f}, {215.9f, 279.4f}, {215.9f, 355.6f},
};
constexpr int32_t kPaperSizeCount = static_cast<int32_t>(sizeof kPaperSizes / sizeof kPaperSizes[0]);
constexpr int32_t kCustomPageType = 11;
constexpr int32_t kLandscape = 1;

bool PositiveFinite(float v) { return std::isfinite(v) && v > 0.0f; }

}  // namespace

void PaperSize(int32_t page_type, float& width, float& height) {
  width = 0;
  height = 0;
  if (page_type >= 0 && page_type < kPaperSizeCount) {
    width = kPaperSizes[page_type][0];
    height = kPaperSizes[page_type][1];
  }
}

TExportPageInfo ComputePageLayout(const TPdoSettings& settings) {
  TExportPageInfo info;
  if (settings.PageType == kCustomPageType) {
    info.PageW = static_cast<float>(settings.CustomWidth);
    info.PageH = static_cast<float>(settings.CustomHeight);
  } else {
    PaperSize(settings.PageType, info.PageW, info.PageH);
  }
  info.MarginX = static_cast<float>(settings.HorizontalMargin);
  info.MarginY = static_cast<float>(settings.VerticalMargin);
  // In landscape the paper turns, and the margins turn with it.
  if (settings.Orientation == kLandscape) {
    SwapSingle(info.PageW, info.PageH);
    SwapSingle(info.MarginX, info.MarginY);
  }
  info.PrintableW = info.PageW - 2.0f * info.MarginX;
  info.PrintableH = info.PageH - 2.0f * info.MarginY;
  return info;
}

const char* PageLayoutProblem(const TExportPageInfo& info) {
  if (PositiveFinite(info.PrintableW) && PositiveFinite(info.PrintableH)) return nullptr;
  if (!PositiveFinite(info.PageW) || !PositiveFinite(info.PageH))
    return "The page settings leave no printable area: unknown paper size";
  return "The page settings leave no printable area: margins of half the paper or more";
}

}  // namespace vellumark
