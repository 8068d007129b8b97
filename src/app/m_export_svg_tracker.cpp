// The progress tracker of the export job, apart from the job so that the
// window and its tests can use it alone.
#include "app/m_export_svg.h"

namespace vellumark {

// Each counter is read and written with relaxed order and on its own, so a reader may see Done and
// Total taken at different moments.
int32_t TProgressTracker::GetState() const { return State.load(std::memory_order_relaxed); }
int32_t TProgressTracker::GetTotal() const { return Total.load(std::memory_order_relaxed); }
int32_t TProgressTracker::GetDone() const { return Done.load(std::memory_order_relaxed); }
void TProgressTracker::SetState(int32_t value) { State.store(value, std::memory_order_relaxed); }

// Total is stored before Done is zeroed, so a reader may briefly see the new total with the old
// count.
void TProgressTracker::BeginParts(int32_t count) {
  Total.store(count, std::memory_order_relaxed);
  Done.store(0, std::memory_order_relaxed);
}

void TProgressTracker::PartDone() { Done.fetch_add(1, std::memory_order_relaxed); }

// Clears the flag and the message under the lock so that they change together, then puts the state
// back to kIdle.
void TProgressTracker::Reset() {
  std::lock_guard<std::mutex> lock(failure_mutex_);
  failed_.store(false, std::memory_order_relaxed);
  failure_message_.clear();
  State.store(kIdle, std::memory_order_relaxed);
}

// The message is stored before the flag is set, both under the lock, so GetFailure never sees the
// flag without its message.
void TProgressTracker::SetFailed(const std::string& message) {
  std::lock_guard<std::mutex> lock(failure_mutex_);
  failure_message_ = message;
  failed_.store(true, std::memory_order_relaxed);
}

// Leaves message untouched when no failure is recorded.
bool TProgressTracker::GetFailure(std::string& message) const {
  std::lock_guard<std::mutex> lock(failure_mutex_);
  if (!failed_.load(std::memory_order_relaxed)) return false;
  message = failure_message_;
  return true;
}

}  // namespace vellumark
