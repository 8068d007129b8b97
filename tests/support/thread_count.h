#pragma once
// Sets the parallel loop's thread count for as long as the object lives, so
// that a failed assertion or an exception cannot leave the tests after it on
// the count one test chose.
#include <cstdint>

#include "platform/parallel_for.h"

namespace vellumark::test {

class TThreadCount {
 public:
  explicit TThreadCount(int32_t count) { Set(count); }
  ~TThreadCount() { SetParallelThreadCountForTesting(0); }
  TThreadCount(const TThreadCount&) = delete;
  TThreadCount& operator=(const TThreadCount&) = delete;

  void Set(int32_t count) { SetParallelThreadCountForTesting(count); }
};

}  // namespace vellumark::test
