// The SVG writer on a large document: 50 MB of embedded PNG data and 100,000
// path elements, drawn and saved, against writing the same bytes with one
// fwrite. Reports time, throughput and the peak memory each run adds.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/byte_stream.h"
#include "vector/svg_writer.h"
#include "bench_memory.h"

namespace {

using namespace vellumark;
using namespace vellumark::bench;

constexpr size_t kImageCount = 10;
constexpr size_t kImageBytes = 5 * 1000 * 1000;  // 50 MB in all
constexpr int kPaths = 100000;

const std::vector<std::string>& Images() {
  static const std::vector<std::string> images = [] {
    // The fixed seed gives the same 50 MB of bytes on every run, so runs stay comparable.
    std::mt19937 random(7);
    std::vector<std::string> out(kImageCount, std::string(kImageBytes, '\0'));
    for (auto& image : out) {
      // char(random()) keeps only the low 8 bits of each 32-bit draw.
      for (char& c : image) c = char(random());
    }
    return out;
  }();
  return images;
}

std::string TargetPath(const char* name) {
  // The process id in the name keeps runs started side by side from writing the same file.
  return "/tmp/vm_svg_bench_" + std::to_string(::getpid()) + "_" + name;
}

// Every run creates its file afresh.
long StartMeasure(const std::string& path) {
  std::remove(path.c_str());
  return StartPeakMeasure();
}

void DrawDocument(TSvgWriter& writer) {
  const char* names[] = {"tabs", "foldlines-extended", "faces", "textures", "outlines", "foldlines", "texts"};
  for (const char* name : names) writer.AddLayer(name);
  writer.BeginDocument(false);
  // Index 3 is "textures" in the order the layers were added above; the later SelectLayer(4) picks
  // "outlines".
  writer.SelectLayer(3);
  for (size_t i = 0; i < Images().size(); ++i) {
    const auto& image = Images()[i];
    // Each image's clip triangle is shifted right by its index, so no two clips coincide.
    const TVectorPoint clip[] = {{float(i), 0}, {float(i) + 100, 0}, {float(i) + 100, 100}};
    const TVectorPoly poly{clip, 3};
    writer.BeginClip();
    writer.ClipPolygons(&poly, 0);
    writer.DrawPngImage(float(i), 150.5f, 100, 100, reinterpret_cast<const uint8_t*>(image.data()),
                        int32_t(image.size()));
    writer.EndClip();
  }
  writer.SelectLayer(4);
  for (int i = 0; i < kPaths; ++i) {
    // 200 quads per row, rows 0.5 apart: i = 201 gives x = 1, y = 0.5, and 100,000 paths fill 500
    // rows.
    const float x = float(i % 200), y = float(i / 200) * 0.5f;
    const TVectorPoint quad[] = {{x, y}, {x + 0.75f, y}, {x + 0.75f, y + 0.25f}, {x, y + 0.25f}};
    writer.DrawPolygon(quad, 4);
  }
}

void ReportMemory(benchmark::State& state, long base, long peak) {
  // Only the last iteration's base and peak reach here; the difference is divided by 1e6, so it is
  // in decimal megabytes.
  state.counters["peak_added_MB"] = double(peak - base) / 1e6;
}

void BM_SvgDrawAndSave(benchmark::State& state) {
  // Calling Images() here builds the shared image set before the timed loop, so its one-time
  // generation never counts in a run's time or memory peak.
  Images();
  const std::string path = TargetPath("writer.svg");
  long base = 0, peak = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    base = StartMeasure(path);
    state.ResumeTiming();
    TSvgWriter writer;
    DrawDocument(writer);
    writer.SaveToFile(path);
    peak = PeakBytes();
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // Opening with ios::ate puts the read position at the end, so tellg gives the file's size in
    // bytes.
    bytes = size_t(in.tellg());
  }
  ReportMemory(state, base, peak);
  state.SetBytesProcessed(int64_t(bytes) * state.iterations());
  std::remove(path.c_str());
}
// A fixed three iterations, since each one draws and writes the whole 50 MB document.
BENCHMARK(BM_SvgDrawAndSave)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SvgSaveOnly(benchmark::State& state) {
  Images();
  const std::string path = TargetPath("save.svg");
  // The document is drawn once, outside the loop, so only SaveToFile is timed and the same writer
  // saves it again each iteration.
  TSvgWriter writer;
  DrawDocument(writer);
  long base = 0, peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    base = StartMeasure(path);
    state.ResumeTiming();
    writer.SaveToFile(path);
    peak = PeakBytes();
  }
  ReportMemory(state, base, peak);
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  state.SetBytesProcessed(int64_t(in.tellg()) * state.iterations());
  std::remove(path.c_str());
}
BENCHMARK(BM_SvgSaveOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor: the finished document's bytes, already in memory, written with
// one fwrite.
void BM_OneFwriteOfTheSameBytes(benchmark::State& state) {
  Images();
  std::string document;
  {
    TSvgWriter writer;
    DrawDocument(writer);
    TMemoryStream stream;
    writer.WriteDocument(stream);
    document = stream.AsString();
  }
  const std::string path = TargetPath("fwrite.svg");
  long base = 0, peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    base = StartMeasure(path);
    state.ResumeTiming();
    FILE* file = std::fopen(path.c_str(), "wb");
    // A failed open or short write marks the benchmark as errored, but the file is still closed
    // below.
    if (file == nullptr || std::fwrite(document.data(), 1, document.size(), file) != document.size()) {
      state.SkipWithError("cannot write the file");
    }
    if (file != nullptr) std::fclose(file);
    peak = PeakBytes();
  }
  ReportMemory(state, base, peak);
  state.SetBytesProcessed(int64_t(document.size()) * state.iterations());
  std::remove(path.c_str());
}
BENCHMARK(BM_OneFwriteOfTheSameBytes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

