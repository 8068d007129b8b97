#pragma once
// The parallel loop of the texture pass: runs a task once for every index of
// a range on the calling thread and on worker threads, at most one thread per
// processor in all.
#include <cstdint>
#include <functional>

namespace vellumark {

// Runs task(index) for every index from first to last (inclusive); returns
// when all have finished. An empty range (last < first) does nothing. Indices
// are handed out one at a time, so uneven tasks spread evenly. With one index,
// or when only one thread may run, the calling thread runs the tasks itself in
// index order. When tasks throw, the first exception is thrown again here once
// every thread has finished; the remaining indices are not started.
void ParallelFor(int32_t first, int32_t last, const std::function<void(int32_t)>& task);

// The number of threads ParallelFor uses in all, the calling thread included.
int32_t ParallelThreadCount();

// For tests and benchmarks only: use count threads in all (0 restores one per
// processor).
void SetParallelThreadCountForTesting(int32_t count);

}  // namespace vellumark
