#include "app/m_export_svg.h"

#include <pthread.h>

#include <cstring>
#include <new>

#include "platform/error.h"
#include "unfold/pdo2yox.h"

namespace vellumark {

namespace {

constexpr size_t kExportStackSize = 4 * 1024 * 1024;

std::atomic<int32_t> g_running_jobs{0};

// Everything one export thread needs; the thread owns it and frees it last.
struct TExportJob {
  std::shared_ptr<const TPdoParser> Reader;  // keeps the model and its textures alive
  TPdoStructure Structure;
  TExportParams Params;
};

void* RunExportJob(void* data) {
  std::unique_ptr<TExportJob> job(static_cast<TExportJob*>(data));
  TProgressTracker* progress = job->Params.Progress;
  try {
    ExportVector(job->Structure, job->Params);
  } catch (...) {
    // A failed export is never silent: the window reads the message. Making
    // and storing the message allocates and locks, so it can fail in turn;
    // then the job is marked failed with no message (an empty text needs no
    // memory), and if even that fails nothing is left to tell the window with.
    // Nothing may leave the thread's function: it would end the program.
    if (progress != nullptr) {
      try {
        progress->SetFailed(ExceptionText(std::current_exception()));
      } catch (...) {
        try {
          progress->SetFailed(std::string());
        } catch (...) {
        }
      }
    }
  }
  // The reader goes before the job counts as ended, so a window that waits
  // for Running() to reach 0 finds nothing of the job left.
  job.reset();
  g_running_jobs.fetch_sub(1, std::memory_order_acq_rel);
  return nullptr;
}

}  // namespace

void ExportVector(const TPdoStructure& model, TExportParams params) {
  TProgressTracker scratch_tracker;  // for callers that watch nothing
  TProgressTracker& progress = params.Progress != nullptr ? *params.Progress : scratch_tracker;

  if (params.MinDpi > params.Dpi) params.Dpi = params.MinDpi;
  progress.SetState(TProgressTracker::kProcessingParts);

  // Declared in this order, the export object goes before the transform and
  // its parts, on the failing ways out as well.
  PdoToYox2dTransform transform(model, progress);
  transform.Transform();
  transform.RenderTextures(params.Dpi, params.SmoothTextures, params.MinDpi);
  progress.SetState(TProgressTracker::kSavingParts);

  const int32_t format = params.ExportPdf ? 0 : 1;
  params.Options.Debug = false;
  TExportPageInfo page_info;
  transform.GetPageInfo(page_info);
  {
    TYox2dVectorExport exporter(model, transform.GetParts(), page_info);
    exporter.Export(params.FileName, format, params.Options);
  }
  progress.SetState(TProgressTracker::kFinished);
}

void TVectorExportThread::Start(std::shared_ptr<const TPdoParser> reader, const TExportParams& params) {
  if (reader == nullptr) throw TError("No model to export");
  auto job = std::make_unique<TExportJob>();
  job->Structure = reader->GetStructure();
  job->Reader = std::move(reader);
  job->Params = params;

  pthread_attr_t attr;
  if (int error = pthread_attr_init(&attr); error != 0) {
    throw TError(std::string("Could not start the export: ") + std::strerror(error));
  }
  int error = pthread_attr_setstacksize(&attr, kExportStackSize);
  if (error == 0) error = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (error == 0) {
    // Counted before it starts, so Running() never misses a job that is
    // about to end.
    g_running_jobs.fetch_add(1, std::memory_order_acq_rel);
    pthread_t thread;
    error = pthread_create(&thread, &attr, RunExportJob, job.get());
    if (error == 0) {
      job.release();  // the thread owns it now
    } else {
      g_running_jobs.fetch_sub(1, std::memory_order_acq_rel);
    }
  }
  pthread_attr_destroy(&attr);
  if (error != 0) throw TError(std::string("Could not start the export: ") + std::strerror(error));
}

int32_t TVectorExportThread::Running() { return g_running_jobs.load(std::memory_order_acquire); }

}  // namespace vellumark
