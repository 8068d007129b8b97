// The main of every benchmark program: the process starts as the program's
// own main starts it, then the benchmarks run.
#include <benchmark/benchmark.h>

#include "platform/process_limits.h"

int main(int argc, char** argv) {
  vellumark::IgnoreWriteSignals();
  vellumark::RaiseOpenFileLimit();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
