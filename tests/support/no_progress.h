#pragma once
// A progress log for tests and benchmarks that run the unfolding without
// watching how far it is.
#include <cstdint>

#include "unfold/progress_report.h"

namespace vellumark::test {

class TNoProgress : public TPartProgressLog {
 public:
  void BeginParts(int32_t) override {}
  void PartDone() override {}
  void EndParts() override {}
};

}  // namespace vellumark::test
