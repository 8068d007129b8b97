// The tracker between the export job, its texture workers and the window's
// timer; the ThreadSanitizer build runs it too.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/m_export_svg.h"

namespace vellumark {
namespace {

TEST(ProgressTracker, CountsEveryPartDoneFromManyThreads) {
  TProgressTracker tracker;
  tracker.SetState(TProgressTracker::kProcessingParts);
  constexpr int kThreads = 8;
  constexpr int kCalls = 20000;
  tracker.BeginParts(kThreads * kCalls);
  std::atomic<bool> stop{false};
  // The window's timer: reads while the workers count; Done never goes back
  // within a pass and never passes the total.
  std::thread reader([&] {
    int32_t last = 0;
    while (!stop.load()) {
      const int32_t done = tracker.GetDone();
      EXPECT_GE(done, last);
      EXPECT_LE(done, tracker.GetTotal());
      EXPECT_EQ(tracker.GetState(), TProgressTracker::kProcessingParts);
      std::string message;
      EXPECT_FALSE(tracker.GetFailure(message));
      last = done;
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) tracker.PartDone();
    });
  for (auto& w : workers) w.join();
  stop = true;
  reader.join();
  EXPECT_EQ(tracker.GetDone(), kThreads * kCalls);
  tracker.BeginParts(3);
  EXPECT_EQ(tracker.GetTotal(), 3);
  EXPECT_EQ(tracker.GetDone(), 0);
}

TEST(ProgressTracker, FailureIsReadWhileItIsWritten) {
  TProgressTracker tracker;
  std::string message;
  EXPECT_FALSE(tracker.GetFailure(message));
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) tracker.SetFailed(i % 2 ? "disk full" : "cannot open file for writing");
  });
  for (int i = 0; i < 2000; ++i) {
    if (tracker.GetFailure(message)) {
      EXPECT_TRUE(message == "disk full" || message == "cannot open file for writing");
    }
  }
  writer.join();
  ASSERT_TRUE(tracker.GetFailure(message));
  EXPECT_EQ(message, "disk full");
  tracker.SetState(TProgressTracker::kSavingParts);
  tracker.Reset();
  EXPECT_FALSE(tracker.GetFailure(message));
  EXPECT_EQ(tracker.GetState(), TProgressTracker::kIdle);
}

}  // namespace
}  // namespace vellumark
