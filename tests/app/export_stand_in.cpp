// Stands in for the export job until its real implementation is merged into
// this branch: a working tracker, and a thread that cannot start. Built only
// while src/app/m_export_svg.cpp does not exist.
#include "app/m_export_svg.h"

namespace vellumark {

int32_t TProgressTracker::GetState() const { return State.load(std::memory_order_relaxed); }
int32_t TProgressTracker::GetTotal() const { return Total.load(std::memory_order_relaxed); }
int32_t TProgressTracker::GetDone() const { return Done.load(std::memory_order_relaxed); }
void TProgressTracker::SetState(int32_t value) { State.store(value, std::memory_order_relaxed); }
void TProgressTracker::BeginParts(int32_t count) {
  Total.store(count, std::memory_order_relaxed);
  Done.store(0, std::memory_order_relaxed);
}
void TProgressTracker::PartDone() { Done.fetch_add(1, std::memory_order_relaxed); }
void TProgressTracker::Reset() {
  std::lock_guard<std::mutex> lock(failure_mutex_);
  State = 0;
  Total = 0;
  Done = 0;
  failed_ = false;
  failure_message_.clear();
}
void TProgressTracker::SetFailed(const std::string& message) {
  std::lock_guard<std::mutex> lock(failure_mutex_);
  failure_message_ = message;
  failed_ = true;
}
bool TProgressTracker::GetFailure(std::string& message) const {
  if (!failed_) return false;
  std::lock_guard<std::mutex> lock(failure_mutex_);
  message = failure_message_;
  return true;
}

void ExportVector(const TPdoStructure&, TExportParams) { throw TError("The export job is not built yet."); }
void TVectorExportThread::Start(std::shared_ptr<const TPdoParser>, const TExportParams&) {
  throw TError("The export job is not built yet.");
}
int32_t TVectorExportThread::Running() { return 0; }

}  // namespace vellumark
