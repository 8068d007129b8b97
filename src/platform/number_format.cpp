/*
 * Formats numbers with std::to_chars, which ignores the locale, into a stack buffer that is then
 * appended; each Format form wraps its Append form with a fresh string.
 */
#include "platform/number_format.h"

#include <charconv>
#include <system_error>

namespace vellumark {
namespace {

template <typename... Args>
void AppendChars(std::string& out, Args... args) {
  char buf[400];  // %.Nf of the largest double stays well below this for N <= 60
  const auto result = std::to_chars(buf, buf + sizeof buf, args...);
  // When to_chars reports that the value does not fit the buffer, nothing is appended and out
  // stays as it was.
  if (result.ec == std::errc()) out.append(buf, result.ptr);
}

}  // namespace

void AppendFixed(std::string& out, double value, int decimals) {
  AppendChars(out, value, std::chars_format::fixed, decimals);
}

void AppendGeneral(std::string& out, double value, int precision) {
  AppendChars(out, value, std::chars_format::general, precision);
}

void AppendInt(std::string& out, long long value) { AppendChars(out, value); }

// For example, FormatFixed(1.0 / 3, 2) gives "0.33", with a point whatever the user's locale.
std::string FormatFixed(double value, int decimals) {
  std::string s;
  AppendFixed(s, value, decimals);
  return s;
}

std::string FormatGeneral(double value, int precision) {
  std::string s;
  AppendGeneral(s, value, precision);
  return s;
}

}  // namespace vellumark
