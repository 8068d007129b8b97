#pragma once
// The background SVG or PDF export: its parameters, the progress tracker the
// window polls, the job (unfolding, texture pass, vector export) and the
// thread that carries it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "pdo/pdo_format.h"
#include "unfold/progress_report.h"
#include "vector/pdf_writer.h"  // PdfExportAvailable
#include "vector/yox2vector.h"

namespace vellumark {

// State, Total and Done are read by the window's timer while the job and the
// texture workers write them; every access is a relaxed atomic, since the
// values only feed the status line. A failed job also leaves its message.
class TProgressTracker : public TPartProgressLog {
 public:
  static constexpr int32_t kIdle = 0;
  static constexpr int32_t kProcessingParts = 1;
  static constexpr int32_t kSavingParts = 2;
  static constexpr int32_t kFinished = 3;

  int32_t GetState() const;
  int32_t GetTotal() const;
  int32_t GetDone() const;
  void SetState(int32_t value);

  void BeginParts(int32_t count) override;
  void PartDone() override;
  void EndParts() override {}

  // Back to idle with no failure: the window calls it before every job.
  void Reset();
  // The job ended with an error; the state stays where the job stopped.
  void SetFailed(const std::string& message);
  // True, with the message, once a job has failed since the last Reset.
  bool GetFailure(std::string& message) const;

 private:
  std::atomic<int32_t> State{0};
  std::atomic<int32_t> Total{0};
  std::atomic<int32_t> Done{0};
  std::atomic<bool> failed_{false};
  mutable std::mutex failure_mutex_;
  std::string failure_message_;
};

struct TExportParams {
  TProgressTracker* Progress = nullptr;  // borrowed; outlives the job
  std::string FileName;
  int32_t Dpi = 0;
  int32_t MinDpi = 0;
  bool SmoothTextures = false;
  bool ExportPdf = false;
  TExportOptions Options;
};

// One whole export on the calling thread. Raises TError (or another
// std::exception) when a step fails; the tracker then keeps state 1 or 2.
void ExportVector(const TPdoStructure& model, TExportParams params);

// Runs one export on a thread of its own (4 MiB stack) that owns itself and
// the job's data: the reader is held for the whole job, so the model and its
// texture storage stay alive even when the window opens another file. An
// error of the job is stored in the tracker (SetFailed, with an empty
// message when not even the message could be made); it never ends the
// program. Raises TError when the thread cannot be started.
class TVectorExportThread {
 public:
  static void Start(std::shared_ptr<const TPdoParser> reader, const TExportParams& params);
  // Jobs started and not yet ended.
  static int32_t Running();
};

}  // namespace vellumark
