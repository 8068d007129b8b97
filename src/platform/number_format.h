#pragma once
// Number text that never depends on the process locale: the window runs
// under the user's locale, where printf would write decimal commas.
#include <string>

namespace vellumark {

// As printf("%.<decimals>f") in the C locale.
std::string FormatFixed(double value, int decimals);
// As printf("%.<precision>g") in the C locale.
std::string FormatGeneral(double value, int precision = 6);
// Appending forms, for hot loops that build one long text.
void AppendFixed(std::string& out, double value, int decimals);
void AppendGeneral(std::string& out, double value, int precision = 6);
void AppendInt(std::string& out, long long value);

}  // namespace vellumark
