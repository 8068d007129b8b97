// The parallel loop: every index exactly once, the calling thread taking
// part, a single thread keeping index order, and a failing task raised in the
// caller only after every other task has ended, with no index started after
// the failure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/parallel_for.h"

namespace vellumark {
namespace {

// Restores the processor-count default after each test.
class ParallelForTest : public ::testing::Test {
 protected:
  void TearDown() override { SetParallelThreadCountForTesting(0); }
};

TEST_F(ParallelForTest, ThreadCountDefaultsToProcessorsAndCanBeForced) {
  const unsigned processors = std::thread::hardware_concurrency();
  EXPECT_EQ(ParallelThreadCount(), processors == 0 ? 1 : static_cast<int32_t>(processors));
  SetParallelThreadCountForTesting(3);
  EXPECT_EQ(ParallelThreadCount(), 3);
  SetParallelThreadCountForTesting(-2);
  EXPECT_EQ(ParallelThreadCount(), processors == 0 ? 1 : static_cast<int32_t>(processors));
}

TEST_F(ParallelForTest, EveryIndexRunsOnceWhateverTheThreadCount) {
  struct Case {
    int32_t threads, first, last;
  };
  const Case cases[] = {{1, 0, 99}, {4, 0, 99}, {8, -5, 5}, {3, 7, 7}, {16, 0, 1}, {4, 10, 9}, {4, 0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.first << ".." << c.last);
    SetParallelThreadCountForTesting(c.threads);
    std::vector<std::atomic<int>> seen(200);
    ParallelFor(c.first, c.last, [&](int32_t i) { seen[i + 100].fetch_add(1); });
    for (int32_t i = -100; i < 100; ++i) EXPECT_EQ(seen[i + 100].load(), (i >= c.first && i <= c.last) ? 1 : 0) << i;
  }
}

TEST_F(ParallelForTest, IndicesAtTheEndsOfTheInt32RangeDoNotOverflow) {
  SetParallelThreadCountForTesting(4);
  std::mutex lock;
  std::multiset<int32_t> seen;
  ParallelFor(INT32_MAX - 2, INT32_MAX, [&](int32_t i) {
    std::lock_guard<std::mutex> hold(lock);
    seen.insert(i);
  });
  EXPECT_EQ(seen, (std::multiset<int32_t>{INT32_MAX - 2, INT32_MAX - 1, INT32_MAX}));
}

TEST_F(ParallelForTest, OneThreadOrOneIndexRunsOnTheCallerInOrder) {
  for (const int32_t threads : {1, 8}) {
    SetParallelThreadCountForTesting(threads);
    const int32_t last = threads == 1 ? 19 : 0;
    std::vector<int32_t> order;  // unlocked on purpose: only the caller may run tasks
    const std::thread::id caller = std::this_thread::get_id();
    bool all_on_caller = true;
    ParallelFor(0, last, [&](int32_t i) {
      all_on_caller = all_on_caller && std::this_thread::get_id() == caller;
      order.push_back(i);
    });
    EXPECT_TRUE(all_on_caller);
    ASSERT_EQ(order.size(), static_cast<size_t>(last + 1));
    for (int32_t i = 0; i <= last; ++i) EXPECT_EQ(order[i], i);
  }
}

TEST_F(ParallelForTest, CallerAndWorkersShareTheTasks) {
  SetParallelThreadCountForTesting(4);
  // Each task waits until four tasks run at once, so the loop only finishes
  // when it really uses four threads, the caller among them.
  std::atomic<int> running{0};
  std::mutex lock;
  std::set<std::thread::id> threads;
  ParallelFor(0, 3, [&](int32_t) {
    {
      std::lock_guard<std::mutex> hold(lock);
      threads.insert(std::this_thread::get_id());
    }
    running.fetch_add(1);
    while (running.load() < 4) std::this_thread::yield();
  });
  EXPECT_EQ(threads.size(), 4u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 1u);
}

TEST_F(ParallelForTest, FailureIsRaisedAfterEveryTaskHasEndedAndStopsNewIndices) {
  for (const int32_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    SetParallelThreadCountForTesting(threads);
    std::atomic<int> running{0};
    std::atomic<int> finished{0};
    std::atomic<int> started_after_failure{0};
    std::atomic<bool> failed{false};
    try {
      ParallelFor(0, 999, [&](int32_t i) {
        if (failed.load()) started_after_failure.fetch_add(1);
        running.fetch_add(1);
        if (i == 5) {
          failed.store(true);
          running.fetch_sub(1);
          throw std::runtime_error("task 5 failed");
        }
        // Slow tasks, so others are still running when task 5 fails.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        finished.fetch_add(1);
        running.fetch_sub(1);
      });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "task 5 failed");
    }
    EXPECT_EQ(running.load(), 0) << "a task was still running when the loop returned";
    // Only tasks already handed out when task 5 failed may still start.
    EXPECT_LE(started_after_failure.load(), threads - 1);
    EXPECT_LT(finished.load(), 5 + threads);
  }
}

TEST_F(ParallelForTest, FirstOfSeveralFailuresIsRaised) {
  SetParallelThreadCountForTesting(4);
  std::atomic<int> thrown{0};
  try {
    ParallelFor(0, 3, [&](int32_t i) {
      // The first task to throw is the one whose message must come back.
      if (thrown.fetch_add(1) == 0) throw std::runtime_error("first");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      throw std::runtime_error("later " + std::to_string(i));
    });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "first");
  }
}

}  // namespace
}  // namespace vellumark
