// OBJ export of a synthetic model of a million vertices and two million
// triangles: the text formatting alone (into a sink that only counts bytes),
// and the whole export to a file on disk.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/obj_export.h"
#include "pdo/pdo_common.h"
#include "platform/byte_stream.h"
#include "support/scratch_dir.h"

namespace vellumark {
namespace {

constexpr int kSide = 1000;  // kSide x kSide vertices, 2 (kSide - 1)^2 triangles

// A wavy grid in one object, its triangles in four materials by row band.
const TPdoStructure& GridModel() {
  static const TPdoStructure model = [] {
    TPdoStructure s;
    for (int i = 0; i < 4; ++i) {
      TPdoMaterial m;
      m.Name = "material" + std::to_string(i);
      s.Materials.push_back(m);
    }
    TPdoObject object;
    object.Name = "grid";
    object.Vertices.reserve(size_t{kSide} * kSide);
    for (int r = 0; r < kSide; ++r) {
      for (int c = 0; c < kSide; ++c) {
        object.Vertices.push_back({c * 0.01, r * 0.01, ((r * 7 + c * 13) % 100) * 0.001});
      }
    }
    object.Faces.reserve(size_t{2} * (kSide - 1) * (kSide - 1));
    auto corner = [](int r, int c) {
      TPdoFace2DVertex v;
      v.IdVertex = r * kSide + c;
      v.U = c / double(kSide);
      v.V = r / double(kSide);
      return v;
    };
    for (int r = 0; r + 1 < kSide; ++r) {
      for (int c = 0; c + 1 < kSide; ++c) {
        for (int half = 0; half < 2; ++half) {
          TPdoFace face;
          face.MaterialIndex = r * 4 / kSide;
          face.Vertices.push_back(corner(r, c));
          face.Vertices.push_back(half == 0 ? corner(r, c + 1) : corner(r + 1, c + 1));
          face.Vertices.push_back(half == 0 ? corner(r + 1, c + 1) : corner(r + 1, c));
          object.Faces.push_back(face);
        }
      }
    }
    s.Objects.push_back(object);
    return s;
  }();
  return model;
}

class TCountingSink : public TByteSink {
 public:
  void Write(const void*, size_t size) override { bytes += size; }
  size_t bytes = 0;
};

void BM_ObjTextMillionVertices(benchmark::State& state) {
  const TPdoStructure& s = GridModel();
  size_t bytes = 0;
  for (auto _ : state) {
    TCountingSink sink;
    WriteObj(sink, s, "model.obj.mtl", GetObjScale(s, true), false);
    bytes = sink.bytes;
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["obj_MB"] = bytes / 1e6;
}
BENCHMARK(BM_ObjTextMillionVertices)->Unit(benchmark::kMillisecond);

void BM_ObjExportMillionVerticesToFile(benchmark::State& state) {
  const TPdoStructure& s = GridModel();
  const test::TScratchDir dir("obj_bench");
  const std::string file = (dir.Path() / "model.obj").string();
  for (auto _ : state) ExportObj(s, file, true, false);
  state.SetBytesProcessed(static_cast<int64_t>(std::filesystem::file_size(file)) * state.iterations());
}
BENCHMARK(BM_ObjExportMillionVerticesToFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellumark

