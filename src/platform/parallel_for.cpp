#include "platform/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vellumark {

namespace {

std::atomic<int32_t> g_thread_count_override{0};

// What the threads of one loop share. Indices are handed out one at a time
// from next; after the first failure no new index is started.
struct TLoopState {
  const std::function<void(int32_t)>* task = nullptr;
  int64_t first = 0;
  int64_t count = 0;
  std::atomic<int64_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_lock;
  std::exception_ptr error;

  void Run() {
    while (!failed.load(std::memory_order_relaxed)) {
      const int64_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      try {
        (*task)(static_cast<int32_t>(first + i));
      } catch (...) {
        std::lock_guard<std::mutex> hold(error_lock);
        if (!error) error = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
      }
    }
  }
};

}  // namespace

int32_t ParallelThreadCount() {
  const int32_t forced = g_thread_count_override.load(std::memory_order_relaxed);
  if (forced > 0) return forced;
  const unsigned processors = std::thread::hardware_concurrency();
  return processors == 0 ? 1 : static_cast<int32_t>(std::min<unsigned>(processors, INT32_MAX));
}

void SetParallelThreadCountForTesting(int32_t count) {
  g_thread_count_override.store(count > 0 ? count : 0, std::memory_order_relaxed);
}

void ParallelFor(int32_t first, int32_t last, const std::function<void(int32_t)>& task) {
  if (last < first) return;
  const int64_t count = static_cast<int64_t>(last) - first + 1;
  const int64_t threads = std::min<int64_t>(ParallelThreadCount(), count);
  if (threads <= 1) {
    for (int64_t i = first; i <= last; ++i) task(static_cast<int32_t>(i));
    return;
  }

  // Threads are started for each loop: a loop runs tens of tasks that each
  // take milliseconds, so starting them costs nothing worth a pool's
  // bookkeeping, and no thread outlives the loop that needed it.
  TLoopState state;
  state.task = &task;
  state.first = first;
  state.count = count;
  std::vector<std::thread> workers;
  workers.reserve(static_cast<size_t>(threads - 1));
  for (int64_t t = 1; t < threads; ++t) {
    try {
      workers.emplace_back([&state] { state.Run(); });
    } catch (const std::system_error&) {
      break;  // the system refuses more threads: the ones running share the work
    }
  }
  state.Run();
  for (std::thread& w : workers) w.join();
  if (state.error) std::rethrow_exception(state.error);
}

}  // namespace vellumark
