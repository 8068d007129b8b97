/*
 * Table-driven tests of the numeric helpers in numeric_helpers.h: clamping floats and ints to a
 * range, swapping floats, and converting doubles to int32 by truncating, rounding, flooring and
 * ceiling. Each test fills a case table of inputs and expected results and checks every row in a
 * loop, so the tables show how infinities, NaN, reversed bounds and values past the int32 range
 * come out.
 */
#include "raster/numeric_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace vellumark {
namespace {

// These are float limits; the conversion tests widen them to double when they fill their
// double-valued cases.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();

// Reversed bounds show the order of the tests: (5, 3, 1) gives 5 because 3 is below the lower
// bound, while (5, 7, 1) passes that test and is then cut to 1.
TEST(ClampSingle, LowerBoundIsTestedFirst) {
  struct Case {
    float lo, x, hi, want;
  } cases[] = {
      {0, kNaN, 10, 0},   {0, -1, 10, 0},     {0, 11, 10, 10},   {-1, 1, 1, 1},   {0, 3.5f, 10, 3.5f},
      {5, 3, 1, 5},       {5, 7, 1, 1},       {0, kInf, 10, 10}, {0, -kInf, 10, 0}, {0, -0.0f, 10, -0.0f},
      // A NaN bound compares false both ways: X passes the test against it.
      {kNaN, 3, 10, 3},   {kNaN, 11, 10, 10}, {0, 3, kNaN, 3},   {0, -1, kNaN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ClampSingle(" << c.lo << ", " << c.x << ", " << c.hi << ")");
    EXPECT_EQ(ClampSingle(c.lo, c.x, c.hi), c.want);
  }
}

// The int32 extremes show that values at the ends of the type clamp to the bounds.
TEST(ClampInt, LowerBoundIsTestedFirst) {
  struct Case {
    int32_t lo, x, hi, want;
  } cases[] = {
      {1, 0, 2048, 1}, {1, 5000, 2048, 2048}, {1, 7, 2048, 7}, {5, 3, 1, 5}, {5, 7, 1, 1},
      {1, kIntMin, 2048, 1}, {1, kIntMax, 2048, 2048},
  };
  for (const Case& c : cases) EXPECT_EQ(ClampInt(c.lo, c.x, c.hi), c.want) << c.lo << " " << c.x << " " << c.hi;
}

TEST(SwapSingle, ExchangesBothValues) {
  float a = 2.5f, b = -1;
  SwapSingle(a, b);
  EXPECT_EQ(a, -1);
  EXPECT_EQ(b, 2.5f);
}

// Ties round to even (2.5 gives 2, 3.5 gives 4, -2.5 gives -2), and NaN saturates to kIntMin in
// both conversions.
TEST(SaturatingConversions, OutOfRangeAndNaNSaturate) {
  struct Case {
    double x;
    int32_t trunc, round;
  } cases[] = {
      {2.5, 2, 2},          {3.5, 3, 4},           {-2.5, -2, -2},     {-2.7, -2, -3},
      {0.49999999999999994, 0, 0}, {1e20, kIntMax, kIntMax}, {-1e20, kIntMin, kIntMin},
      {kInf, kIntMax, kIntMax}, {-kInf, kIntMin, kIntMin}, {kNaN, kIntMin, kIntMin},
      {2147483647.4, kIntMax, kIntMax}, {2147483648.0, kIntMax, kIntMax}, {-2147483648.9, kIntMin, kIntMin},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TruncToInt32(c.x), c.trunc) << c.x;
    EXPECT_EQ(RoundToInt32(c.x), c.round) << c.x;
  }
}

// Unlike TruncToInt32 and RoundToInt32, NaN gives 0 here; 2147483646.5 shows that the ceiling
// lands exactly on INT32_MAX.
TEST(NumericHelpers, FloorAndCeilSaturateAndSendNaNToZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    double x;
    int32_t floor, ceil;
  } rows[] = {
      {1.5, 1, 2},     {-1.5, -2, -1}, {-0.0, 0, 0},  {2.0, 2, 2},
      {nan, 0, 0},     {inf, INT32_MAX, INT32_MAX},   {-inf, INT32_MIN, INT32_MIN},
      {1e300, INT32_MAX, INT32_MAX},   {-1e300, INT32_MIN, INT32_MIN},
      {2147483646.5, 2147483646, 2147483647},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(FloorToInt32(r.x), r.floor) << r.x;
    EXPECT_EQ(CeilToInt32(r.x), r.ceil) << r.x;
  }
}

}  // namespace
}  // namespace vellumark
