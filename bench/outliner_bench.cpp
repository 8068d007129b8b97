// The outline search and the part line table on one part of a jittered
// triangulated grid: the program's indexed versions against the plain scans
// the tests use as their oracle (support/unfold_oracle.h). The argument is the
// number of grid cells per side; each cell holds two triangles, so 224 gives
// 100,352 triangles.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <utility>

#include "pdo/pdo_common.h"
#include "support/unfold_oracle.h"
#include "unfold/part_outliner.h"
#include "unfold/tabs.h"

namespace vellumark {
namespace {

// One object of side x side cells, two triangles each, with its edges (first
// face runs Vertex1 to Vertex2) and one part whose lines are the faces' edges.
TPdoStructure GridModel(int side) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  const int n = side + 1;
  TPdoObject object;
  std::vector<std::pair<double, double>> flat(size_t{1} * n * n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const bool border = x == 0 || y == 0 || x == side || y == side;
      flat[y * n + x] = {x * 2.0 + (border ? 0 : jitter(rng)), y * 2.0 + (border ? 0 : jitter(rng))};
      object.Vertices.push_back({flat[y * n + x].first, flat[y * n + x].second, jitter(rng)});
    }
  std::map<std::pair<int, int>, size_t> edge_of;
  TPdoPart part;
  const auto add_face = [&](std::initializer_list<int> ids) {
    const int32_t f = static_cast<int32_t>(object.Faces.size());
    TPdoFace face;
    face.Normal[2] = 1;
    for (const int id : ids) {
      TPdoFace2DVertex c;
      c.IdVertex = id;
      c.X = flat[id].first;
      c.Y = flat[id].second;
      face.Vertices.push_back(c);
    }
    object.Faces.push_back(face);
    const std::vector<int> v(ids);
    for (size_t j = 0; j < v.size(); ++j) {
      const int a = v[j], b = v[(j + 1) % v.size()];
      const auto found = edge_of.find({b, a});
      if (found != edge_of.end()) {
        object.Edges[found->second].Face2 = f;
      } else {
        edge_of[{a, b}] = object.Edges.size();
        object.Edges.push_back(TPdoEdge{f, -1, a, b, 0, 0, 0});
      }
      TPdoLine line;
      line.FaceIndex = f;
      line.VertexIndex = a;
      part.Lines.push_back(line);
    }
  };
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const int a = y * n + x;
      add_face({a, a + 1, a + n + 1});
      add_face({a, a + n + 1, a + n});
    }
  TPdoStructure pdo;
  pdo.Objects.push_back(object);
  pdo.Parts.push_back(part);
  return pdo;
}

const TPdoStructure& Model(int side) {
  static std::map<int, std::unique_ptr<TPdoStructure>> models;
  auto& model = models[side];
  if (!model) model = std::make_unique<TPdoStructure>(GridModel(side));
  return *model;
}

template <bool kOracle>
void BM_Outline(benchmark::State& state) {
  // Every face is in part 0.
  const TOutlinerFaceList faces = test::PartOutlinerFaces(Model(static_cast<int>(state.range(0))).Objects[0], 0);
  for (auto _ : state) {
    const TEdgeList edges = kOracle ? test::OracleFindOutlineEdges(faces) : FindOutlineEdges(faces);
    const TOutlineList outlines = kOracle ? test::OracleChainOutlines(edges) : ChainOutlines(edges);
    benchmark::DoNotOptimize(outlines.Count());
  }
  state.counters["triangles"] = faces.Count();
}

template <bool kOracle>
void BM_LineTable(benchmark::State& state) {
  const TPdoStructure& pdo = Model(static_cast<int>(state.range(0)));
  ClassifyFoldEdges(pdo);
  for (auto _ : state) {
    if (kOracle)
      test::OracleBuildPartLineTable(pdo);
    else
      BuildPartLineTable(pdo);
    benchmark::DoNotOptimize(pdo.Parts[0].LineExtras.data());
  }
  state.counters["lines"] = static_cast<double>(pdo.Parts[0].Lines.size());
}

BENCHMARK(BM_Outline<false>)->Arg(224)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Outline<true>)->Arg(224)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineTable<false>)->Arg(70)->Arg(224)->Unit(benchmark::kMillisecond);
// The plain scan visits every edge of the object for every line: on 100,000
// triangles one pass takes about a minute, so that size runs once.
BENCHMARK(BM_LineTable<true>)->Arg(70)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineTable<true>)->Arg(224)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellumark

