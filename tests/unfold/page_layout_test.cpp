// Paper sizes, landscape turns and the printable area, and the settings that
// leave nothing printable.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "unfold/page_layout.h"

namespace vellumark {
namespace {

// Settings with the given page type, orientation and margins; every other field keeps its default.
TPdoSettings Settings(int32_t page_type, int32_t orientation, int32_t horizontal, int32_t vertical) {
  TPdoSettings s;
  s.PageType = page_type;
  s.Orientation = orientation;
  s.HorizontalMargin = horizontal;
  s.VerticalMargin = vertical;
  return s;
}

// Landscape swaps both the paper's sides and the two margins. A4 with margins 5 and 10 becomes 297
// x 210 with 10 at the sides and 5 at top and bottom, so the printable area is 297 - 2 x 10 = 277
// by 210 - 2 x 5 = 200. An unknown page type gives a 0 x 0 page, so its printable size is minus
// twice each margin.
TEST(PageLayout, PaperSizesAndTurns) {
  struct Case {
    const char* what;
    TPdoSettings settings;
    TExportPageInfo want;  // PrintableW, PrintableH, PageW, PageH, MarginY, MarginX
  };
  // Page type 11 takes its size from CustomWidth and CustomHeight.
  TPdoSettings custom = Settings(11, 1, 0, 0);
  custom.CustomWidth = 100;
  custom.CustomHeight = 150;
  const Case cases[] = {
      {"A4 portrait", Settings(0, 0, 10, 10), {190, 277, 210, 297, 10, 10}},
      {"A4 landscape turns the margins too", Settings(0, 1, 5, 10), {277, 200, 297, 210, 5, 10}},
      {"orientation 2 is portrait", Settings(0, 2, 5, 10), {200, 277, 210, 297, 10, 5}},
      {"custom 100 x 150 landscape", custom, {150, 100, 150, 100, 0, 0}},
      {"letter in single precision", Settings(9, 0, 0, 0), {215.9f, 279.4f, 215.9f, 279.4f, 0, 0}},
      {"legal", Settings(10, 0, 0, 0), {215.9f, 355.6f, 215.9f, 355.6f, 0, 0}},
      {"B1", Settings(8, 0, 0, 0), {707, 1000, 707, 1000, 0, 0}},
      {"page type 12 has no size", Settings(12, 0, 3, 4), {-6, -8, 0, 0, 4, 3}},
      {"page type -1 has no size", Settings(-1, 0, 3, 4), {-6, -8, 0, 0, 4, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TExportPageInfo got = ComputePageLayout(c.settings);
    // Exact comparisons: the values are singles computed in single precision.
    EXPECT_EQ(got.PrintableW, c.want.PrintableW);
    EXPECT_EQ(got.PrintableH, c.want.PrintableH);
    EXPECT_EQ(got.PageW, c.want.PageW);
    EXPECT_EQ(got.PageH, c.want.PageH);
    EXPECT_EQ(got.MarginY, c.want.MarginY);
    EXPECT_EQ(got.MarginX, c.want.MarginX);
  }
  // The letter width is the single nearest 215.9, not 215.9 itself.
  EXPECT_NE(static_cast<double>(ComputePageLayout(Settings(9, 0, 0, 0)).PrintableW), 215.9);
}

// The outputs start at -1. This shows that types outside 0 to 10, custom type 11 included, write 0
// rather than leaving the outputs as they were.
TEST(PageLayout, PaperSizeTableAndOthers) {
  const float want[][2] = {{210, 297}, {297, 420}, {420, 594}, {594, 841}, {176, 250}, {250, 353},
                           {353, 500}, {500, 707}, {707, 1000}, {215.9f, 279.4f}, {215.9f, 355.6f}};
  for (int32_t type = -2; type <= 13; ++type) {
    float w = -1, h = -1;
    PaperSize(type, w, h);
    const bool known = type >= 0 && type <= 10;
    EXPECT_EQ(w, known ? want[type][0] : 0.0f) << type;
    EXPECT_EQ(h, known ? want[type][1] : 0.0f) << type;
  }
}

// PageLayoutProblem returns null when the layout is usable and one of two messages otherwise. A
// margin is weighed against half the paper side it lies on after any landscape turn. Margins of
// 104 and 148 fit A4, whose halves are 105 and 148.5, while 105 or 149 do not. In landscape a
// vertical margin of 149 lies along the 297 mm width, and 149 is again over 148.5.
TEST(PageLayout, SettingsWithoutPrintableArea) {
  const std::string margins = "The page settings leave no printable area: margins of half the paper or more";
  const std::string unknown = "The page settings leave no printable area: unknown paper size";
  TPdoSettings custom_zero = Settings(11, 0, 0, 0);
  TPdoSettings custom_nan = Settings(11, 0, 0, 0);
  custom_nan.CustomWidth = std::nan("");
  custom_nan.CustomHeight = 100;
  TPdoSettings custom_huge = Settings(11, 0, 0, 0);
  custom_huge.CustomWidth = 1e300;  // beyond a single: infinite
  custom_huge.CustomHeight = 100;
  struct Case {
    const char* what;
    TPdoSettings settings;
    std::string problem;  // empty: usable
  };
  const Case cases[] = {
      {"A4 with margins 10", Settings(0, 0, 10, 10), ""},
      {"margins just under half", Settings(0, 0, 104, 148), ""},
      {"negative margins enlarge the printable area", Settings(0, 0, -10, -10), ""},
      {"horizontal margin of half the width", Settings(0, 0, 105, 10), margins},
      {"vertical margin of half the height", Settings(0, 0, 10, 149), margins},
      {"landscape puts the vertical margin at the sides", Settings(0, 1, 10, 149), margins},
      {"int32 maximum margin", Settings(0, 0, INT32_MAX, 0), margins},
      {"page type 12", Settings(12, 0, 0, 0), unknown},
      {"page type -1", Settings(-1, 1, 5, 5), unknown},
      {"custom size 0 x 0", custom_zero, unknown},
      {"custom width not a number", custom_nan, unknown},
      {"custom width beyond a single", custom_huge, unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A null result is compared as the empty string, which marks a usable case.
    const char* problem = PageLayoutProblem(ComputePageLayout(c.settings));
    EXPECT_EQ(problem ? std::string(problem) : std::string(), c.problem);
  }
}

}  // namespace
}  // namespace vellumark
