// The program's indexed searches against the plain scans of
// support/unfold_oracle.h on seeded random input that is rich in the cases
// where the two could part: edges shared exactly, reversed, with +0 against
// -0, within and just beyond 0.04 of each other, three faces on one edge,
// points that are not numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "support/unfold_oracle.h"
#include "unfold/part_outliner.h"
#include "unfold/tabs.h"

namespace vellumark {
namespace {

using test::OracleBuildPartLineTable;
using test::OracleChainOutlines;
using test::OracleClipFlapsToOutline;
using test::OracleFindOutlineEdges;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

template <typename T>
bool SameBytes(const TGenericStructList<T>& a, const TGenericStructList<T>& b) {
  return a.Count() == b.Count() && std::memcmp(a.Data(), b.Data(), sizeof(T) * a.Count()) == 0;
}

bool SameOutlines(const TOutlineList& a, const TOutlineList& b) {
  if (a.Count() != b.Count()) return false;
  for (int32_t i = 0; i < a.Count(); ++i)
    if (!SameBytes(a[i], b[i])) return false;
  return true;
}

// A small change of one coordinate: none, the same value with the other
// zero sign, 0.01, the single nearest 0.04, 0.05, or a NaN (rarely).
float Nudge(std::mt19937& rng, float v, bool allow_nan) {
  switch (rng() % 24) {
    case 0: return v == 0 ? -v : v;
    case 1: return v + 0.01f;
    case 2: return v - 0.04f;
    case 3: return v + 0.05f;
    case 4: return v + 0.04f;
    case 5: return allow_nan && rng() % 8 == 0 ? kNaN : v;
    default: return v;
  }
}

// A jittered triangulated grid around the origin, with some corners nudged
// per face, zeros written as -0 by some faces, some faces listed twice or
// reversed and some extra slivers and one-corner faces.
TOutlinerFaceList RandomPart(uint32_t seed, int cols, int rows, bool allow_nan) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> jitter(-0.3f, 0.3f);
  std::vector<TEdgeVertex> grid((cols + 1) * (rows + 1));
  for (int y = 0; y <= rows; ++y)
    for (int x = 0; x <= cols; ++x) {
      // Whole numbers along the middle lines and the border, so that
      // shared edges lie on x = 0 and y = 0.
      const bool keep_x = x == 0 || x == cols / 2 || x == cols;
      const bool keep_y = y == 0 || y == rows / 2 || y == rows;
      grid[y * (cols + 1) + x] = {static_cast<float>(x - cols / 2) + (keep_x ? 0.0f : jitter(rng)),
                                  static_cast<float>(y - rows / 2) + (keep_y ? 0.0f : jitter(rng))};
    }
  const auto at = [&](int x, int y) { return grid[y * (cols + 1) + x]; };
  TOutlinerFaceList faces;
  const auto add = [&](std::vector<TEdgeVertex> pts) {
    if (rng() % 3 == 0)
      for (TEdgeVertex& p : pts) {
        if (p.X == 0) p.X = -0.0f;
        if (p.Y == 0) p.Y = -0.0f;
      }
    if (rng() % 6 == 0) {
      TEdgeVertex& p = pts[rng() % pts.size()];
      p.X = Nudge(rng, p.X, allow_nan);
      p.Y = Nudge(rng, p.Y, allow_nan);
    }
    if (rng() % 10 == 0) std::reverse(pts.begin(), pts.end());
    TOutlinerFace face;
    for (const TEdgeVertex& p : pts) face.Points.push_back(p);
    faces.Add(face);
    if (rng() % 25 == 0) faces.Add(face);  // the same face twice: its edges cancel
  };
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      if (rng() % 40 == 0) continue;  // a hole
      add({at(x, y), at(x + 1, y), at(x + 1, y + 1)});
      add({at(x, y), at(x + 1, y + 1), at(x, y + 1)});
      if (rng() % 50 == 0) add({at(x, y), at(x + 1, y)});
      if (rng() % 80 == 0) add({at(x, y)});
      if (rng() % 60 == 0) faces.Add(TOutlinerFace{});
    }
  return faces;
}

TEST(UnfoldOracle, OutlineEdgesAndPolygonsMatchThePlainScans) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    const bool nan = seed % 3 == 0;
    const TOutlinerFaceList faces = RandomPart(seed, 3 + seed % 13, 2 + seed % 7, nan);
    const TEdgeList edges = FindOutlineEdges(faces);
    const TEdgeList expected = OracleFindOutlineEdges(faces);
    ASSERT_TRUE(SameBytes(edges, expected)) << "seed " << seed << ": " << edges.Count() << " edges against "
                                            << expected.Count();
    ASSERT_TRUE(SameOutlines(ChainOutlines(edges), OracleChainOutlines(edges))) << "seed " << seed;
  }
}

// Loose edges whose ends lie on a coarse lattice, nudged so that many ends
// lie within, at and just beyond 0.04 of others; some ends are not numbers.
TEdgeList RandomEdgeSoup(uint32_t seed, int count) {
  std::mt19937 rng(seed);
  const auto point = [&] {
    TEdgeVertex p{static_cast<float>(rng() % 6) * 0.5f, static_cast<float>(rng() % 6) * 0.5f};
    p.X = Nudge(rng, p.X, true);
    p.Y = Nudge(rng, p.Y, true);
    return p;
  };
  TEdgeList edges;
  for (int i = 0; i < count; ++i) {
    const TEdge e = {point(), point()};
    edges.Add(e);
    if (rng() % 7 == 0) edges.Add(e);                 // byte-identical copy
    if (rng() % 7 == 0) edges.Add(TEdge{e[1], e[0]});  // reversed copy
  }
  return edges;
}

TEST(UnfoldOracle, ChainingAnyEdgeListMatchesThePlainScan) {
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    const TEdgeList edges = RandomEdgeSoup(seed, 1 + seed % 40);
    ASSERT_TRUE(SameOutlines(ChainOutlines(edges), OracleChainOutlines(edges))) << "seed " << seed;
  }
}

// A model whose indices are small and often out of range or repeated, so
// that lines match no edge, one edge, or many in both roles.
TPdoStructure RandomLineModel(uint32_t seed) {
  std::mt19937 rng(seed);
  const auto small = [&](int n) { return static_cast<int32_t>(rng() % (n + 2)) - 1; };  // -1 .. n
  TPdoStructure pdo;
  const int objects = 1 + seed % 3;
  for (int o = 0; o < objects; ++o) {
    TPdoObject object;
    const int faces = 1 + rng() % 5;
    for (int f = 0; f < faces; ++f) {
      TPdoFace face;
      const int corners = rng() % 5;
      for (int c = 0; c < corners; ++c) {
        TPdoFace2DVertex corner;
        corner.IdVertex = small(5);
        corner.Flap = static_cast<uint8_t>(rng() % 3);
        face.Vertices.push_back(corner);
      }
      object.Faces.push_back(face);
    }
    const int edges = rng() % 12;
    for (int e = 0; e < edges; ++e) {
      TPdoEdge edge;
      edge.Face1 = small(faces);
      edge.Face2 = rng() % 3 == 0 ? -1 : small(faces);
      edge.Vertex1 = small(5);
      edge.Vertex2 = small(5);
      edge.OneSided = small(2);
      edge.FoldType = static_cast<int32_t>(rng() % 3);
      object.Edges.push_back(edge);
    }
    pdo.Objects.push_back(object);
  }
  const int parts = 1 + rng() % 3;
  for (int p = 0; p < parts; ++p) {
    TPdoPart part;
    part.ObjectIndex = small(objects);
    const int lines = rng() % 10;
    for (int l = 0; l < lines; ++l) {
      TPdoLine line;
      line.FaceIndex = small(5);
      line.VertexIndex = small(5);
      line.HasSecond = rng() % 2 == 0;
      line.Type = small(3);
      part.Lines.push_back(line);
    }
    // Rows left from before: the table resizes and keeps what it does not set.
    for (int r = static_cast<int>(rng() % 4); r > 0; --r) {
      TPdoLineExtra stale;
      stale.Type = 7;
      stale.IsFlap = true;
      stale.V1 = stale.V2 = 9;
      stale.P3[0] = 1.5;
      stale.IsTriangle = 1;
      part.LineExtras.push_back(stale);
    }
    pdo.Parts.push_back(part);
  }
  return pdo;
}

TEST(UnfoldOracle, LineTableMatchesThePlainScan) {
  for (uint32_t seed = 1; seed <= 500; ++seed) {
    const TPdoStructure fast = RandomLineModel(seed);
    const TPdoStructure plain = RandomLineModel(seed);  // separate arrays, same values
    BuildPartLineTable(fast);
    OracleBuildPartLineTable(plain);
    for (size_t p = 0; p < fast.Parts.size(); ++p) {
      const auto& a = fast.Parts[p].LineExtras;
      const auto& b = plain.Parts[p].LineExtras;
      ASSERT_EQ(a.size(), b.size()) << "seed " << seed;
      for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " part " + std::to_string(p) + " row " + std::to_string(i));
        EXPECT_EQ(a[i].Type, b[i].Type);
        EXPECT_EQ(a[i].IsFlap, b[i].IsFlap);
        EXPECT_EQ(a[i].V1, b[i].V1);
        EXPECT_EQ(a[i].V2, b[i].V2);
        EXPECT_EQ(a[i].P3[0], b[i].P3[0]);
        EXPECT_EQ(a[i].IsTriangle, b[i].IsTriangle);
      }
    }
  }
}

TEST(UnfoldOracle, FlapClippingMatchesThePlainScan) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> coord(-2.0f, 12.0f);
    // Ends snapped to whole numbers often, so that edges share ends with
    // flap corners, run parallel to sides or have boxes that only touch.
    const auto point = [&] {
      TEdgeVertex p{coord(rng), coord(rng)};
      if (rng() % 2) p = {std::round(p.X), std::round(p.Y)};
      if (rng() % 60 == 0) p.X = kNaN;
      return p;
    };
    TEdgeList outline;
    const int edge_count = static_cast<int>(rng() % 60);
    for (int i = 0; i < edge_count; ++i) outline.Add(TEdge{point(), point()});
    if (rng() % 4 == 0) outline.Add(TEdge{TEdgeVertex{-1e30f, 3}, TEdgeVertex{1e30f, 3.5f}});  // spans the grid
    TFlapList flaps;
    const int flap_count = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < flap_count; ++i) {
      TFlap flap;
      flap.Count = rng() % 2 ? 3 : 4;
      flap.IsTriangle = flap.Count == 3;
      for (TEdgeVertex& p : flap.Points) p = point();
      if (edge_count > 0 && rng() % 2) flap.Points[0] = outline[static_cast<int32_t>(rng() % edge_count)][0];
      flaps.Add(flap);
    }
    TFlapList expected;
    expected.Assign(flaps);
    ClipFlapsToOutline(flaps, outline);
    OracleClipFlapsToOutline(expected, outline);
    ASSERT_TRUE(SameBytes(flaps, expected)) << "seed " << seed;
  }
}

}  // namespace
}  // namespace vellumark
