// The unfolding's two costly steps. The texture pass renders textured parts
// at 300 DPI on 1, 2, 4 and 8 threads (items are parts): 64 equal ones, and a
// model with one dominant part (a 160 mm square, ten times the area of each
// of the 20 squares of 50 mm before it in index order). The transform
// of one part of 100,000 triangles runs once through the program's indexed
// path and once through the straightforward one (a scan of every face per
// part and the oracle outliner, fold table and flap clipping of the tests);
// the two must give the same parts.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdo/pdo_format.h"
#include "platform/parallel_for.h"
#include "support/pdo_writer.h"
#include "support/unfold_oracle.h"
#include "unfold/part_builder.h"
#include "unfold/tabs.h"
#include "unfold/pdo2yox.h"

using namespace vellumark;

namespace {

class TNoProgress : public TPartProgressLog {
 public:
  void BeginParts(int32_t) override {}
  void PartDone() override {}
  void EndParts() override {}
};

// A parsed model with one part per entry of sides, each a square of that
// many millimetres made of two triangles that shows a whole 256 x 256
// texture; the parts stand side by side in rows.
struct TTexturedModel {
  std::unique_ptr<TPdoParser> parser;
  TPdoStructure model;

  explicit TTexturedModel(const std::vector<double>& sides) {
    const test::TTestTexture texture = test::MakeTestTexture(256, 256, 7);
    TPdoStructure m = test::MakeMinimalModel(5);
    m.Settings.HorizontalMargin = 10;
    m.Settings.VerticalMargin = 10;
    TPdoMaterial material;
    material.HasTexture = true;
    material.Texture = texture.Ref();
    m.Materials.push_back(material);
    TPdoObject object;
    const double unit[4][4] = {{0, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 1}, {0, 1, 0, 1}};
    for (const auto& c : unit) object.Vertices.push_back({c[0], c[1], 0});
    double x = 0, y = 0, row_height = 0;
    for (size_t p = 0; p < sides.size(); ++p) {
      const double side = sides[p];
      const double corners[4][4] = {{0, 0, 0, 0}, {side, 0, 1, 0}, {side, side, 1, 1}, {0, side, 0, 1}};
      for (const auto& tri : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}}) {
        TPdoFace f;
        f.MaterialIndex = 0;
        f.PartIndex = static_cast<int32_t>(p);
        for (int k : tri) {
          TPdoFace2DVertex v;
          v.IdVertex = k;
          v.X = corners[k][0];
          v.Y = corners[k][1];
          v.U = corners[k][2];
          v.V = corners[k][3];
          f.Vertices.push_back(v);
        }
        object.Faces.push_back(f);
      }
      if (x > 0 && x + side > 480) {
        x = 0;
        y += row_height + 10;
        row_height = 0;
      }
      TPdoPart part;
      part.BoundingBox = {x, y, side, side};
      m.Parts.push_back(part);
      x += side + 10;
      row_height = std::max(row_height, side);
    }
    m.Objects.push_back(object);
    const std::vector<uint8_t> bytes = test::WritePdo(m);
    parser = std::make_unique<TPdoParser>(false);
    parser->LoadBuffer(bytes.data(), bytes.size());
    parser->ParseFile();
    model = parser->GetStructure();
  }
};

// The texture pass over every part of model on state.range(0) threads.
void RunTexturePass(benchmark::State& state, const TTexturedModel& textured) {
  TNoProgress progress;
  PdoToYox2dTransform transform(textured.model, progress);
  transform.Transform();
  SetParallelThreadCountForTesting(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    transform.RenderTextures(300, true, 300);
    benchmark::DoNotOptimize(transform.GetParts().front()->TexturePng.get());
  }
  SetParallelThreadCountForTesting(0);
  const TYoxPartList& parts = transform.GetParts();
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(parts.size()));
  double pixels = 0, largest = 0;
  for (const auto& part : parts) {
    const double part_pixels = double(part->TextureWidth) * part->TextureHeight;
    pixels += part_pixels;
    largest = std::max(largest, part_pixels);
  }
  state.counters["px/part"] = pixels / double(parts.size());
  state.counters["largest share"] = largest / pixels;
}

void BM_TexturePass(benchmark::State& state) {
  static const TTexturedModel textured(std::vector<double>(64, 50));
  RunTexturePass(state, textured);
}
BENCHMARK(BM_TexturePass)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// 20 squares of 50 mm, then one of 160 mm: in index order the largest part
// would start last.
void BM_TexturePassDominantPart(benchmark::State& state) {
  static const TTexturedModel textured = [] {
    std::vector<double> sides(20, 50);
    sides.push_back(160);
    return TTexturedModel(sides);
  }();
  RunTexturePass(state, textured);
}
BENCHMARK(BM_TexturePassDominantPart)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// One part of nx * ny squares of 0.5 mm, two triangles each, in a flat grid,
// faces row by row or shuffled; every outer edge has a cut line, every fourth
// a flap.
TPdoStructure GridModel(int32_t nx, int32_t ny, bool shuffled) {
  TPdoStructure m = test::MakeMinimalModel(5);
  m.Settings.HorizontalMargin = 10;
  m.Settings.VerticalMargin = 10;
  m.Settings.HidingAngle = 160;
  m.Materials.push_back(TPdoMaterial{});
  TPdoObject object;
  const double step = 0.5;
  auto id = [&](int32_t x, int32_t y) { return y * (nx + 1) + x; };
  for (int32_t y = 0; y <= ny; ++y)
    for (int32_t x = 0; x <= nx; ++x) object.Vertices.push_back({x * step, y * step, 0});
  std::unordered_map<int64_t, int32_t> edge_of;
  auto add_face = [&](std::array<int32_t, 3> ids) {
    TPdoFace f;
    f.MaterialIndex = 0;
    f.Normal[2] = 1;
    for (int32_t k : ids) {
      TPdoFace2DVertex v;
      v.IdVertex = k;
      v.X = object.Vertices[k].X + 5;
      v.Y = object.Vertices[k].Y + 5;
      v.FlapHeight = 1;
      v.FlapAngleA = 0.7853981633974483;
      v.FlapAngleB = 0.7853981633974483;
      f.Vertices.push_back(v);
    }
    const int32_t face = static_cast<int32_t>(object.Faces.size());
    object.Faces.push_back(f);
    for (int k = 0; k < 3; ++k) {
      const int32_t a = ids[k], b = ids[(k + 1) % 3];
      const int64_t key = int64_t(std::min(a, b)) << 32 | std::max(a, b);
      const auto [it, fresh] = edge_of.emplace(key, static_cast<int32_t>(object.Edges.size()));
      if (fresh) object.Edges.push_back(TPdoEdge{face, -1, a, b, 1, 0, 0});
      else object.Edges[it->second].Face2 = face;
    }
  };
  std::vector<std::array<int32_t, 3>> triangles;
  for (int32_t y = 0; y < ny; ++y) {
    for (int32_t x = 0; x < nx; ++x) {
      triangles.push_back({id(x, y), id(x + 1, y), id(x + 1, y + 1)});
      triangles.push_back({id(x, y), id(x + 1, y + 1), id(x, y + 1)});
    }
  }
  if (shuffled) std::shuffle(triangles.begin(), triangles.end(), std::mt19937(5));
  for (const auto& t : triangles) add_face(t);
  TPdoPart part;
  part.Name = "grid";
  part.BoundingBox = {0, 0, nx * step, ny * step};
  int32_t cut = 0;
  for (const TPdoEdge& e : object.Edges) {
    if (e.Face2 != -1) continue;
    TPdoLine line;
    line.FaceIndex = e.Face1;
    line.VertexIndex = e.Vertex1;
    part.Lines.push_back(line);
    if (cut++ % 4 == 0) {
      for (TPdoFace2DVertex& c : object.Faces[e.Face1].Vertices)
        if (c.IdVertex == e.Vertex1) c.Flap = 1;
    }
  }
  m.Objects.push_back(object);
  m.Parts.push_back(part);
  return m;
}

template <typename T>
bool SameBytes(const TGenericStructList<T>& a, const TGenericStructList<T>& b) {
  return a.Count() == b.Count() && (a.Count() == 0 || std::memcmp(a.Data(), b.Data(), sizeof(T) * a.Count()) == 0);
}

// The first field in which the two part lists differ (lists compared byte
// for byte), or null when they are the same.
const char* PartsDifference(const TYoxPartList& a, const TYoxPartList& b) {
  if (a.size() != b.size()) return "number of parts";
  for (size_t i = 0; i < a.size(); ++i) {
    const TYoxPart2d& p = *a[i];
    const TYoxPart2d& q = *b[i];
    if (p.Name != q.Name || p.X != q.X || p.Y != q.Y || p.MinX != q.MinX || p.MinY != q.MinY || p.MaxX != q.MaxX ||
        p.MaxY != q.MaxY || p.TextureDpi != q.TextureDpi || p.PageCol != q.PageCol || p.PageRow != q.PageRow)
      return "name, bounds, resolution or page cell";
    if (p.Faces.Count() != q.Faces.Count()) return "faces";
    for (int32_t k = 0; k < p.Faces.Count(); ++k)
      if (!p.Faces[k].Vertices.SharesWith(q.Faces[k].Vertices)) return "faces";
    if (!SameBytes(p.OutlineEdges, q.OutlineEdges)) return "outline edges";
    if (p.Flaps.Count() != q.Flaps.Count()) return "flaps";
    for (int32_t k = 0; k < p.Flaps.Count(); ++k) {
      // Field by field: a flap has padding bytes after its count.
      const TFlap& f = p.Flaps[k];
      const TFlap& g = q.Flaps[k];
      if (f.IsTriangle != g.IsTriangle || f.Count != g.Count ||
          std::memcmp(f.Points, g.Points, sizeof f.Points) != 0)
        return "flaps";
    }
    if (!SameBytes(p.Lines0, q.Lines0) || !SameBytes(p.Lines1, q.Lines1) || !SameBytes(p.Lines2, q.Lines2))
      return "fold lines";
    if (p.Outlines.Count() != q.Outlines.Count()) return "outlines";
    for (int32_t k = 0; k < p.Outlines.Count(); ++k)
      if (!SameBytes(p.Outlines[k], q.Outlines[k])) return "outlines";
  }
  return nullptr;
}

// 250 x 200 squares: 100,000 triangles. Order 0: faces row by row, as a
// sheet is drawn; order 1: shuffled, as a model's faces follow its 3D
// modelling rather than the sheet.
const TPdoStructure& BigPartModel(int64_t order) {
  static const TPdoStructure rows = GridModel(250, 200, false);
  static const TPdoStructure shuffled = GridModel(250, 200, true);
  return order == 0 ? rows : shuffled;
}
const char* OrderLabel(int64_t order) { return order == 0 ? "faces row by row" : "faces shuffled"; }

void BM_TransformIndexed(benchmark::State& state) {
  const TPdoStructure& model = BigPartModel(state.range(0));  // built before timing
  TNoProgress progress;
  for (auto _ : state) {
    PdoToYox2dTransform transform(model, progress);
    transform.Transform();
    benchmark::DoNotOptimize(transform.GetParts().data());
  }
  state.counters["faces"] = double(model.Objects[0].Faces.size());
  state.SetLabel(OrderLabel(state.range(0)));
}
BENCHMARK(BM_TransformIndexed)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The transform's steps without any index: each part scans all faces of its
// object, and the outline, line table and flap clipping are the oracle's.
TYoxPartList StraightforwardTransform(const TPdoStructure& pdo) {
  const TExportPageInfo page = ComputePageLayout(pdo.Settings);
  ClassifyFoldEdges(pdo);
  test::OracleBuildPartLineTable(pdo);
  TYoxPartList parts;
  for (size_t i = 0; i < pdo.Parts.size(); ++i) {
    const TPdoPart& model_part = pdo.Parts[i];
    const TPdoObject& object = pdo.Objects[model_part.ObjectIndex];
    std::vector<int32_t> faces;
    for (size_t f = 0; f < object.Faces.size(); ++f)
      if (object.Faces[f].PartIndex == static_cast<int32_t>(i)) faces.push_back(static_cast<int32_t>(f));
    auto part = std::make_unique<TYoxPart2d>();
    part->Name = model_part.Name;
    CollectPartFaces(pdo.Materials, model_part, object, faces, *part);
    if (IsOffPage(*part, page)) continue;
    CollectPartLines(object, model_part, *part);
    part->OutlineEdges = test::OracleFindOutlineEdges(BuildOutlinerFaces(part->Faces));
    part->Outlines = test::OracleChainOutlines(part->OutlineEdges);
    test::OracleClipFlapsToOutline(part->Flaps, part->OutlineEdges);
    PlaceOnPageGrid(*part, page);
    parts.push_back(std::move(part));
  }
  return parts;
}

void BM_TransformStraightforward(benchmark::State& state) {
  const TPdoStructure& model = BigPartModel(state.range(0));
  TNoProgress progress;
  PdoToYox2dTransform indexed(model, progress);
  indexed.Transform();
  state.SetLabel(OrderLabel(state.range(0)));
  for (auto _ : state) {
    const TYoxPartList parts = StraightforwardTransform(model);
    if (const char* difference = PartsDifference(parts, indexed.GetParts())) {
      state.SkipWithError((std::string("the indexed transform differs in its ") + difference).c_str());
      break;
    }
  }
  const TYoxPart2d& part = *indexed.GetParts().front();
  state.counters["outline"] = part.OutlineEdges.Count();
  state.counters["flaps"] = part.Flaps.Count();
}
BENCHMARK(BM_TransformStraightforward)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

