// Stand-in until the unfolding's page layout lands; its own definition wins.
#include <cmath>

#include "unfold/page_layout.h"

namespace vellumark {

__attribute__((weak)) const char* PageLayoutProblem(const TExportPageInfo& info) {
  if (!(std::isfinite(info.PrintableW) && info.PrintableW > 0 && std::isfinite(info.PrintableH) &&
        info.PrintableH > 0)) {
    return "The page settings leave no printable area";
  }
  return nullptr;
}

}  // namespace vellumark
