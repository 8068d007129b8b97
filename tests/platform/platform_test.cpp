/*
 * Checks that FormatFixed and FormatGeneral give the same text as snprintf did before the process
 * locale was switched to one that writes a decimal comma.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "platform/number_format.h"

namespace vellumark {
namespace {

std::string CPrintf(const char* conversion, int digits, double value) {
  char buf[512];
  const std::string fmt = std::string("%.*") + conversion;
  std::snprintf(buf, sizeof buf, fmt.c_str(), digits, value);
  return buf;
}

TEST(NumberFormat, MatchesCLocalePrintfWhateverTheProcessLocale) {
  const double values[] = {0.0, -0.0, -1.5, 2.0005, 123456.789, 1e-7, 0.1, 1e300, 2.5, 0.125,
                           std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::quiet_NaN()};
  // Built before the locale changes, as fixed-then-general pairs in the order the check loop reads
  // them through i.
  std::vector<std::string> expected;
  for (double v : values) {
    for (int digits : {0, 1, 3, 6, 17}) {
      expected.push_back(CPrintf("f", digits, v));
      // %g reads a precision of 0 as 1, so both sides are given at least 1.
      expected.push_back(CPrintf("g", std::max(digits, 1), v));
    }
  }
  const std::string saved_locale = std::setlocale(LC_ALL, nullptr);
  // Where this locale is missing, setlocale returns null and the checks run in the unchanged
  // locale.
  const bool have_comma_locale = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  size_t i = 0;
  for (double v : values) {
    for (int digits : {0, 1, 3, 6, 17}) {
      EXPECT_EQ(FormatFixed(v, digits), expected[i++]) << v << " digits " << digits;
      EXPECT_EQ(FormatGeneral(v, std::max(digits, 1)), expected[i++]) << v << " digits " << digits;
    }
  }
  // Restored before the skip, which returns from the test.
  std::setlocale(LC_ALL, saved_locale.c_str());
  if (!have_comma_locale) GTEST_SKIP() << "de_DE.UTF-8 is not generated; checked in the C locale only";
}

}  // namespace
}  // namespace vellumark
