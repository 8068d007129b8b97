// The whole SVG or PDF export of the real sample, split into its three steps:
// unfolding, texture pass and writing the document, at 150 and 300 DPI, with
// 1 and 8 texture threads. Reports the milliseconds of each step per export
// and the peak memory one export adds (VmHWM after a reset, less the RSS
// before it).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "app/m_export_svg.h"
#include "platform/parallel_for.h"
#include "unfold/pdo2yox.h"
#include "vector/yox2vector.h"
#include "bench_memory.h"

namespace {

using namespace vellumark;
using namespace vellumark::bench;
using TClock = std::chrono::steady_clock;

const std::string kSample = std::string(VM_SHARED_DIR) + "/samples/br_normal_ver1.pdo";

const TPdoParser* Sample() {
  static const std::unique_ptr<TPdoParser> parser = [] {
    auto p = std::make_unique<TPdoParser>(false);
    p->LoadFile(kSample);
    p->ParseFile();
    return p;
  }();
  return parser.get();
}

double Ms(TClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// args: dpi, 1 for PDF, texture threads
void BM_Export(benchmark::State& state) {
  if (!std::ifstream(kSample)) {
    state.SkipWithError("sample file is not there");
    return;
  }
  const int32_t dpi = int32_t(state.range(0));
  const bool pdf = state.range(1) != 0;
  SetParallelThreadCountForTesting(int32_t(state.range(2)));
  const std::string target =
      "/tmp/vm_export_bench_" + std::to_string(::getpid()) + (pdf ? ".pdf" : ".svg");
  const TPdoStructure model = Sample()->GetStructure();
  TExportOptions options{true, true, false, true, true, false, false};
  double unfold = 0, texture = 0, write = 0;
  long peak = 0;
  for (auto _ : state) {
    const long base = StartPeakMeasure();
    TProgressTracker tracker;
    const auto t0 = TClock::now();
    PdoToYox2dTransform transform(model, tracker);
    transform.Transform();
    const auto t1 = TClock::now();
    transform.RenderTextures(dpi, true, 100);
    const auto t2 = TClock::now();
    TExportPageInfo info;
    transform.GetPageInfo(info);
    TYox2dVectorExport(model, transform.GetParts(), info).Export(target, pdf ? 0 : 1, options);
    const auto t3 = TClock::now();
    unfold += Ms(t1 - t0);
    texture += Ms(t2 - t1);
    write += Ms(t3 - t2);
    peak = std::max(peak, PeakBytes() - base);
  }
  const double n = double(state.iterations());
  state.counters["unfold_ms"] = unfold / n;
  state.counters["texture_ms"] = texture / n;
  state.counters["write_ms"] = write / n;
  state.counters["peak_MiB"] = double(peak) / (1024.0 * 1024.0);
  std::remove(target.c_str());
  SetParallelThreadCountForTesting(0);
}

BENCHMARK(BM_Export)
    ->ArgNames({"dpi", "pdf", "threads"})
    ->ArgsProduct({{150, 300}, {0, 1}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

