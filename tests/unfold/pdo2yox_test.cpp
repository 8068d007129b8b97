// The whole unfolding and texture pass on small models: progress of both
// passes, dropped parts, page settings without a printable area, damaged
// indices, and a cube net written as a .pdo file and read back.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <utility>

#include "pdo/pdo_format.h"
#include "platform/error.h"
#include "support/pdo_writer.h"
#include "support/thread_count.h"
#include "unfold/pdo2yox.h"
#include "unfold_test_util.h"

namespace vellumark {
namespace {

using test::DecodePng;
using test::TRecordingProgress;

// A model on A4 with margins of 10 mm and one untextured material.
TPdoStructure A4Model() {
  TPdoStructure m = test::MakeMinimalModel(5);
  m.Settings.PageType = 0;
  m.Settings.HorizontalMargin = 10;
  m.Settings.VerticalMargin = 10;
  m.Settings.HidingAngle = 160;
  m.Materials.push_back(TPdoMaterial{});
  return m;
}

// Adds an object with one square face (corners at part-local x0..x0+size,
// y0..y0+size) and a part on it whose box corner is (x, y).
void AddSquarePart(TPdoStructure& m, double x, double y, double x0 = 0, double y0 = 0, double size = 10) {
  TPdoObject object;
  TPdoFace face;
  face.MaterialIndex = 0;
  face.PartIndex = static_cast<int32_t>(m.Parts.size());
  const double corners[4][2] = {{x0, y0}, {x0 + size, y0}, {x0 + size, y0 + size}, {x0, y0 + size}};
  for (int i = 0; i < 4; ++i) {
    object.Vertices.push_back({corners[i][0], corners[i][1], 0});
    TPdoFace2DVertex v;
    v.IdVertex = i;
    v.X = corners[i][0];
    v.Y = corners[i][1];
    face.Vertices.push_back(v);
  }
  object.Faces.push_back(face);
  m.Objects.push_back(object);
  TPdoPart part;
  part.ObjectIndex = static_cast<int32_t>(m.Objects.size()) - 1;
  part.Name = "part " + std::to_string(m.Parts.size());
  part.BoundingBox = {x, y, size, size};
  m.Parts.push_back(part);
}

TEST(Transform, ModelWithoutParts) {
  TRecordingProgress progress;
  PdoToYox2dTransform t(A4Model(), progress);
  t.Transform();
  t.RenderTextures(300, false, 150);
  EXPECT_TRUE(t.GetParts().empty());
  EXPECT_EQ(progress.totals, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(progress.done_at_end, (std::vector<int32_t>{0, 0}));
  TExportPageInfo info;
  t.GetPageInfo(info);
  EXPECT_EQ(info.PrintableW, 190);
  EXPECT_EQ(info.PrintableH, 277);
}

TEST(Transform, PageSettingsWithoutPrintableAreaAreRefused) {
  struct Case {
    int32_t page_type, horizontal_margin;
    const char* message;
    float page_w;
  };
  const Case cases[] = {
      {0, 105, "The page settings leave no printable area: margins of half the paper or more", 210},
      {12, 10, "The page settings leave no printable area: unknown paper size", 0},
  };
  for (const Case& c : cases) {
    TPdoStructure m = A4Model();
    m.Settings.PageType = c.page_type;
    m.Settings.HorizontalMargin = c.horizontal_margin;
    AddSquarePart(m, 10, 10);
    TRecordingProgress progress;
    PdoToYox2dTransform t(m, progress);
    try {
      t.Transform();
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const TError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_TRUE(t.GetParts().empty());
    TExportPageInfo info;
    t.GetPageInfo(info);
    EXPECT_EQ(info.PageW, c.page_w) << "the page info of the refused settings stays readable";
    EXPECT_EQ(info.PrintableW, c.page_w - 2.0f * c.horizontal_margin);
  }
}

TEST(Transform, PartsLeftOfOrAboveThePageAreDroppedWithoutProgress) {
  TPdoStructure m = A4Model();
  AddSquarePart(m, 10, 10);          // kept
  AddSquarePart(m, -50, 10, 0, 0, 30);  // ends at -20: left of the paper
  AddSquarePart(m, -50, 10, 5, 0, 40);  // ends at -5, in the margin: kept
  AddSquarePart(m, 10, -60, 0, 0, 30);  // above the paper
  TRecordingProgress progress;
  PdoToYox2dTransform t(m, progress);
  t.Transform();
  ASSERT_EQ(t.GetParts().size(), 2u);
  EXPECT_EQ(t.GetParts()[0]->Name, "part 0");
  EXPECT_EQ(t.GetParts()[1]->Name, "part 2");
  EXPECT_EQ(progress.totals, std::vector<int32_t>{4});
  EXPECT_EQ(progress.done_at_end, std::vector<int32_t>{2});
  // The kept part that starts in the left margin is placed in column 0, not
  // -1, where no output would ever draw it.
  EXPECT_EQ(t.GetParts()[1]->PageCol, 0);
  EXPECT_EQ(t.GetParts()[1]->PageRow, 0);
  t.RenderTextures(150, false, 100);
  EXPECT_EQ(progress.totals, (std::vector<int32_t>{4, 2}));
  EXPECT_EQ(progress.done_at_begin[1], 2);
  EXPECT_EQ(progress.done_at_end[1], 4);
}

TEST(Transform, DamagedIndicesAddNothingAndReadNothingOutside) {
  TPdoStructure m = A4Model();
  AddSquarePart(m, 10, 10);
  m.Parts[0].ObjectIndex = 7;  // no such object
  AddSquarePart(m, 10, 10);
  m.Parts[1].ObjectIndex = -1;
  AddSquarePart(m, 20, 20);
  m.Objects[2].Faces.clear();  // an object without faces
  AddSquarePart(m, 30, 30);    // a line on a face past the object, a material past the table
  m.Objects[3].Faces[0].MaterialIndex = 99;
  TPdoLine line;
  line.FaceIndex = 5;
  m.Parts[3].Lines.push_back(line);
  AddSquarePart(m, 40, 40);  // an edge naming faces and vertices past the object
  m.Objects[4].Edges.push_back(TPdoEdge{0, 9, 0, 12, 0, 0, 0});
  m.Objects[4].Edges.push_back(TPdoEdge{-3, 0, -1, 2, 0, 0, 0});
  TRecordingProgress progress;
  PdoToYox2dTransform t(m, progress);
  t.Transform();
  t.RenderTextures(150, false, 100);
  ASSERT_EQ(t.GetParts().size(), 5u);
  for (int i = 0; i < 3; ++i) {
    const TYoxPart2d& p = *t.GetParts()[i];
    EXPECT_EQ(p.Faces.Count(), 0) << i;
    EXPECT_EQ(p.OutlineEdges.Count(), 0) << i;
    // Even a part without faces gets its (blank) image.
    ASSERT_TRUE(p.TexturePng) << i;
    const test::TDecodedPng png = DecodePng(*p.TexturePng);
    ASSERT_TRUE(png.Ok) << png.Error;
    EXPECT_EQ(png.Rgb, std::vector<uint8_t>(png.Rgb.size(), 255));
  }
  const TYoxPart2d& lined = *t.GetParts()[3];
  EXPECT_EQ(lined.Lines0.Count() + lined.Lines1.Count() + lined.Lines2.Count() + lined.Flaps.Count(), 0);
  EXPECT_EQ(lined.TextureDpi, 0);
  EXPECT_EQ(lined.OutlineEdges.Count(), 4);
}

// Doubles the first face of the object at index in a second, red material
// (added to the model), so the object's part renders at the highest
// resolution; parts of one material render at the lowest.
void AddSecondMaterial(TPdoStructure& m, size_t object) {
  TPdoMaterial red;
  red.Color[0] = 1;
  m.Materials.push_back(red);
  TPdoFace second = m.Objects[object].Faces[0];
  second.MaterialIndex = static_cast<int32_t>(m.Materials.size()) - 1;
  m.Objects[object].Faces.push_back(second);
}

TEST(Transform, TextureImagesMatchTheirSizesAndResolution) {
  TPdoStructure m = A4Model();
  AddSquarePart(m, 10, 10, 0, 0, 25.4);  // one inch across
  AddSquarePart(m, 60, 10, 0, 0, 50.8);
  // Two materials on the second part: rendered at MaxDpi, the first at MinDpi.
  AddSecondMaterial(m, 1);
  TRecordingProgress progress;
  PdoToYox2dTransform t(m, progress);
  t.Transform();
  ASSERT_EQ(t.GetParts()[1]->TextureDpi, 300);
  t.RenderTextures(120, false, 60);
  const int32_t want_width[] = {60, 240};
  for (int i = 0; i < 2; ++i) {
    const TYoxPart2d& p = *t.GetParts()[i];
    ASSERT_TRUE(p.TexturePng);
    const test::TDecodedPng png = DecodePng(*p.TexturePng);
    ASSERT_TRUE(png.Ok) << png.Error;
    EXPECT_EQ(static_cast<int32_t>(png.Width), p.TextureWidth);
    EXPECT_EQ(static_cast<int32_t>(png.Height), p.TextureHeight);
    EXPECT_NEAR(p.TextureWidth, want_width[i], 1);
  }
}

TEST(Transform, FailingTaskIsRaisedAfterTheLoopAndLeaksNothing) {
  TPdoStructure m = A4Model();
  for (int i = 0; i < 12; ++i) AddSquarePart(m, 10 + 12 * i, 10, 0, 0, 10);
  for (const int32_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    const test::TThreadCount thread_count(threads);
    TRecordingProgress progress;
    PdoToYox2dTransform t(m, progress);
    t.Transform();
    progress.fail_at = 12 + 3;  // the third part of the texture pass
    try {
      t.RenderTextures(150, true, 100);
      ADD_FAILURE() << "no error";
    } catch (const TError& e) {
      EXPECT_STREQ(e.what(), "progress refused part 15");
    }
    // The pass ended at the failure: not every part was started.
    EXPECT_LT(progress.done.load(), 24);
    EXPECT_EQ(progress.done_at_end.size(), 1u);
  }
}

// The pass hands out the part with the largest image first: pixels at the
// part's own resolution decide, not its area, and equal images keep their
// index order.
TEST(Transform, TexturePassStartsWithTheLargestImage) {
  TPdoStructure m = A4Model();
  double x = 10;
  for (const double side : {10, 30, 20, 30, 5, 15}) {
    AddSquarePart(m, x, 10, 0, 0, side);
    x += side + 5;
  }
  AddSquarePart(m, x, 10, 0, 0, 12);
  AddSecondMaterial(m, 6);
  const test::TThreadCount one_thread(1);
  TRecordingProgress progress;
  PdoToYox2dTransform t(m, progress);
  t.Transform();
  const TYoxPartList& parts = t.GetParts();
  ASSERT_EQ(parts.size(), 7u);
  // Sides of 141, 118, 118, 78, 59, 39 and 19 pixels.
  EXPECT_EQ(TextureRenderOrder(parts, 300, 100), (std::vector<int32_t>{6, 1, 3, 2, 5, 0, 4}));
  EXPECT_TRUE(TextureRenderOrder(TYoxPartList(), 300, 100).empty());
  // On one thread, a pass stopped after its first part has rendered part 6.
  progress.fail_at = progress.done.load() + 1;
  EXPECT_THROW(t.RenderTextures(300, false, 100), TError);
  for (size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(parts[i]->TexturePng != nullptr, i == 6) << i;
  EXPECT_EQ(parts[6]->TextureWidth, 141);
}

// A cube of side 20 mm unfolded into a cross: the top face in the middle, the
// front, back, left and right faces around it, the bottom below the front.
// The 3D edges shared by faces that lie side by side in the net are the 5
// fold lines; the other 7 are cut, so the outline has 14 edges, and one side
// of each cut edge carries a flap.
struct CubeNet {
  static constexpr double kSide = 20;
  static constexpr double kFlapHeight = 5;
  TPdoStructure model = A4Model();

  CubeNet() {
    TPdoObject cube;
    const double corners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    for (const auto& c : corners) cube.Vertices.push_back({c[0], c[1], c[2]});
    // Corners counter-clockwise seen from outside; the net position of each
    // corner in squares, y up, as seen from outside.
    struct FaceDef {
      int ids[4];
      double normal[3];
      double net[4][2];
    };
    const FaceDef faces[] = {
        {{0, 3, 2, 1}, {0, 0, -1}, {{0, -1}, {0, -2}, {1, -2}, {1, -1}}},  // bottom
        {{4, 5, 6, 7}, {0, 0, 1}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},      // top
        {{0, 1, 5, 4}, {0, -1, 0}, {{0, -1}, {1, -1}, {1, 0}, {0, 0}}},   // front
        {{2, 3, 7, 6}, {0, 1, 0}, {{1, 2}, {0, 2}, {0, 1}, {1, 1}}},      // back
        {{0, 4, 7, 3}, {-1, 0, 0}, {{-1, 0}, {0, 0}, {0, 1}, {-1, 1}}},   // left
        {{1, 2, 6, 5}, {1, 0, 0}, {{2, 0}, {2, 1}, {1, 1}, {1, 0}}},      // right
    };
    for (const FaceDef& d : faces) {
      TPdoFace f;
      f.MaterialIndex = 0;
      for (int a = 0; a < 3; ++a) f.Normal[a] = d.normal[a];
      for (int k = 0; k < 4; ++k) {
        TPdoFace2DVertex c;
        c.IdVertex = d.ids[k];
        // Flip y so the sheet's y runs downwards; keep the net on the page.
        c.X = kSide * (d.net[k][0] + 1) + 5;
        c.Y = kSide * (2 - d.net[k][1]) + 5;
        c.FlapHeight = kFlapHeight;
        c.FlapAngleA = std::numbers::pi / 4;
        c.FlapAngleB = std::numbers::pi / 4;
        f.Vertices.push_back(c);
      }
      cube.Faces.push_back(f);
    }
    // Each 3D edge: Face1 is the face that runs it from Vertex1 to Vertex2.
    std::map<std::pair<int, int>, int> edge_of;
    for (int f = 0; f < 6; ++f) {
      for (int k = 0; k < 4; ++k) {
        const int a = faces[f].ids[k], b = faces[f].ids[(k + 1) % 4];
        const auto key = std::minmax(a, b);
        auto it = edge_of.find(key);
        if (it == edge_of.end()) {
          edge_of[key] = static_cast<int>(cube.Edges.size());
          cube.Edges.push_back(TPdoEdge{f, -1, a, b, 1, 0, 0});
        } else {
          cube.Edges[it->second].Face2 = f;
        }
      }
    }
    model.Objects.push_back(cube);

    TPdoPart part;
    part.Name = "cube";
    part.BoundingBox = {10, 10, 60, 80};
    const std::set<std::pair<int, int>> folds = {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {0, 2}};
    for (const TPdoEdge& e : cube.Edges) {
      // Copies: the edge record is packed, its fields are not aligned.
      const int face1 = e.Face1, face2 = e.Face2;
      if (folds.count(std::minmax(face1, face2))) {
        TPdoLine fold;
        fold.FaceIndex = e.Face1;
        fold.VertexIndex = e.Vertex1;
        fold.HasSecond = true;
        fold.FaceIndex2 = e.Face2;
        fold.VertexIndex2 = e.Vertex2;
        part.Lines.push_back(fold);
        continue;
      }
      // A cut edge: a line on each of its faces, the flap on the first.
      const int vertex1 = e.Vertex1, vertex2 = e.Vertex2;
      for (const auto& [face, start] : {std::pair{face1, vertex1}, std::pair{face2, vertex2}}) {
        TPdoLine cut;
        cut.FaceIndex = face;
        cut.VertexIndex = start;
        part.Lines.push_back(cut);
      }
      for (TPdoFace2DVertex& c : cube.Faces[face1].Vertices)
        if (c.IdVertex == vertex1) c.Flap = 1;
    }
    model.Parts.push_back(part);
  }
};

double Shoelace(const TEdgeVertexList& polygon) {
  double twice = 0;
  const int32_t n = polygon.Count();
  for (int32_t i = 0; i < n; ++i) {
    const TEdgeVertex& a = polygon[i];
    const TEdgeVertex& b = polygon[(i + 1) % n];
    twice += double(a.X) * b.Y - double(b.X) * a.Y;
  }
  return std::fabs(twice) / 2;
}

double DistanceFromLine(const TEdgeVertex& p, const TEdgeVertex& a, const TEdgeVertex& b) {
  const double dx = b.X - a.X, dy = b.Y - a.Y;
  return std::fabs(dx * (p.Y - a.Y) - dy * (p.X - a.X)) / std::hypot(dx, dy);
}

TEST(Transform, CubeNetReadFromAFile) {
  CubeNet net;
  const std::vector<uint8_t> bytes = test::WritePdo(net.model);
  TPdoParser parser(false);
  parser.LoadBuffer(bytes.data(), bytes.size());
  parser.ParseFile();
  const TPdoStructure model = parser.GetStructure();
  ASSERT_EQ(model.Parts.size(), 1u);
  ASSERT_EQ(model.Parts[0].Lines.size(), 19u);

  TRecordingProgress progress;
  PdoToYox2dTransform t(model, progress);
  t.Transform();
  ASSERT_EQ(t.GetParts().size(), 1u);
  const TYoxPart2d& part = *t.GetParts()[0];
  EXPECT_EQ(part.Name, "cube");
  EXPECT_EQ(part.Faces.Count(), 6);
  EXPECT_EQ(part.MinX, 5);
  EXPECT_EQ(part.MaxX, 65);
  EXPECT_EQ(part.MinY, 5);
  EXPECT_EQ(part.MaxY, 85);

  // Every edge of the cube folds the same way; the reader's model sees it.
  for (const TPdoEdge& e : model.Objects[0].Edges) EXPECT_EQ(int32_t{e.FoldType}, 1);
  EXPECT_EQ(model.Parts[0].LineExtras.size(), 19u);

  EXPECT_EQ(part.Lines1.Count(), 5);
  EXPECT_EQ(part.Lines2.Count(), 0);
  EXPECT_EQ(part.Lines0.Count(), 7);  // the cut lines without a flap
  EXPECT_EQ(part.OutlineEdges.Count(), 14);
  ASSERT_EQ(part.Outlines.Count(), 1);
  EXPECT_EQ(part.Outlines[0].Count(), 14);
  EXPECT_NEAR(Shoelace(part.Outlines[0]), 6 * CubeNet::kSide * CubeNet::kSide, 1e-3);

  ASSERT_EQ(part.Flaps.Count(), 7);
  for (const TFlap& flap : part.Flaps) {
    const TEdgeVertex& v1 = flap.Points[0];
    const TEdgeVertex& v2 = flap.Points[1];
    EXPECT_NEAR(std::hypot(v2.X - v1.X, v2.Y - v1.Y), CubeNet::kSide, 1e-4);
    ASSERT_EQ(flap.Count, 4);
    for (int k = 2; k < 4; ++k) EXPECT_NEAR(DistanceFromLine(flap.Points[k], v1, v2), CubeNet::kFlapHeight, 1e-4);
    // The flap stands outside the part: its top's middle is in no face.
    const double mx = (flap.Points[2].X + flap.Points[3].X) / 2, my = (flap.Points[2].Y + flap.Points[3].Y) / 2;
    bool inside = false;
    for (const TPdoFace& f : part.Faces) {
      double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
      for (const TPdoFace2DVertex& c : f.Vertices) {
        x0 = std::min(x0, c.X), x1 = std::max(x1, c.X), y0 = std::min(y0, c.Y), y1 = std::max(y1, c.Y);
      }
      inside = inside || (mx > x0 && mx < x1 && my > y0 && my < y1);
    }
    EXPECT_FALSE(inside) << "flap from (" << v1.X << ", " << v1.Y << ")";
  }
  EXPECT_EQ(part.PageCol, 0);
  EXPECT_EQ(part.PageRow, 0);
}

}  // namespace
}  // namespace vellumark
