#pragma once
// Paper size, margins and printable area of one page of the layout, from the
// model's page settings. Page cell (c, r) is the printable area that starts at
// (c * PrintableW, r * PrintableH); its sheet starts MarginX, MarginY before.
#include <cstdint>

#include "pdo/pdo_common.h"

namespace vellumark {

// Millimetres, single precision.
struct TExportPageInfo {
  float PrintableW = 0;
  float PrintableH = 0;
  float PageW = 0;
  float PageH = 0;
  float MarginY = 0;
  float MarginX = 0;
};

// The portrait size of a page type 0 (A4) to 10 (legal); 0 x 0 for any other.
void PaperSize(int32_t page_type, float& width, float& height);

// The page info of the settings: custom size for page type 11, landscape
// (orientation 1) swaps width with height and the two margins.
TExportPageInfo ComputePageLayout(const TPdoSettings& settings);

// Why the page info leaves no printable area to place parts on (a printable
// width or height that is not a finite number above 0), or null when it is
// usable.
const char* PageLayoutProblem(const TExportPageInfo& info);

}  // namespace vellumark
