/*
 * Tests the part outliner on small hand-made faces. FindOutlineEdges must return, in order, the
 * edges left after shared edges cancel. ChainOutlines must link those edges into point lists
 * without touching its input. The vertex and edge checks must agree on which side of 0.04 each
 * distance falls. Helpers turn the program's edge and outline lists into vectors of float pairs,
 * so that a whole result compares with one EXPECT_EQ and prints readably when it differs.
 */
#include "unfold/part_outliner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace vellumark {
namespace {

using TPoint = std::pair<float, float>;
using TSegment = std::pair<TPoint, TPoint>;
using TPolygon = std::vector<TPoint>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
const float kTol = 0.04f;  // the single nearest 0.04, just below it

// Builds one outliner face per polygon with its corners in the given order; an empty polygon gives
// a face without corners.
TOutlinerFaceList Faces(const std::vector<TPolygon>& polygons) {
  TOutlinerFaceList faces;
  for (const TPolygon& polygon : polygons) {
    TOutlinerFace face;
    for (const auto& [x, y] : polygon) face.Points.push_back({x, y});
    faces.Add(face);
  }
  return faces;
}

// Keeps each edge's direction and the list order, since the expected values check both.
std::vector<TSegment> Segments(const TEdgeList& edges) {
  std::vector<TSegment> out;
  for (const TEdge& e : edges) out.push_back({{e[0].X, e[0].Y}, {e[1].X, e[1].Y}});
  return out;
}

std::vector<TPolygon> Polygons(const TOutlineList& outlines) {
  std::vector<TPolygon> out;
  for (const TEdgeVertexList& list : outlines) {
    TPolygon polygon;
    for (const TEdgeVertex& p : list) polygon.push_back({p.X, p.Y});
    out.push_back(polygon);
  }
  return out;
}

// One table row: the input faces, the edges FindOutlineEdges must return in order, and the point
// lists ChainOutlines must build from those edges.
struct TOutlineCase {
  const char* Name;
  std::vector<TPolygon> Faces;
  std::vector<TSegment> Edges;
  std::vector<TPolygon> Outlines;
};

TEST(PartOutliner, BoundaryEdgesAndTheirPolygons) {
  const TPolygon square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  // In the 0.05 case the copies of the shared edge are too far apart to cancel, so both faces keep
  // all their edges. The first loop then closes while the second face's edges remain, so its start
  // (0,0) is appended again. In the three-face case the first two copies cancel exactly and the
  // third stays, chained with the other faces' edges into one list.
  const TOutlineCase cases[] = {
      {"no faces", {}, {}, {}},
      {"one triangle: its edges in face order, the last polygon repeats nothing",
       {{{0, 0}, {10, 0}, {0, 10}}},
       {{{0, 0}, {10, 0}}, {{10, 0}, {0, 10}}, {{0, 10}, {0, 0}}},
       {{{0, 0}, {10, 0}, {0, 10}}}},
      {"two triangles sharing an edge with identical corners",
       {{{0, 0}, {10, 0}, {10, 10}}, {{0, 0}, {10, 10}, {0, 10}}},
       {{{0, 0}, {10, 0}}, {{10, 0}, {10, 10}}, {{10, 10}, {0, 10}}, {{0, 10}, {0, 0}}},
       {square}},
      {"shared edge copies 0.01 apart match in the filter and chaining bridges the gap",
       {{{0, 0}, {10, 0}, {10, 10}}, {{0, 0}, {10.01f, 10}, {0, 10}}},
       {{{0, 0}, {10, 0}}, {{10, 0}, {10, 10}}, {{10.01f, 10}, {0, 10}}, {{0, 10}, {0, 0}}},
       {square}},
      {"copies exactly the single 0.04 apart still match (inclusive)",
       {{{0, 0}, {10, 0}, {10, 10}}, {{kTol, 0}, {10, 10}, {0, 10}}},
       {{{0, 0}, {10, 0}}, {{10, 0}, {10, 10}}, {{10, 10}, {0, 10}}, {{0, 10}, {kTol, 0}}},
       {square}},
      {"copies 0.05 apart both stay; the first loop closes on its start",
       {{{0, 0}, {10, 0}, {10, 10}}, {{0.05f, 0}, {10, 10}, {0, 10}}},
       {{{0, 0}, {10, 0}},
        {{10, 0}, {10, 10}},
        {{10, 10}, {0, 0}},
        {{0.05f, 0}, {10, 10}},
        {{10, 10}, {0, 10}},
        {{0, 10}, {0.05f, 0}}},
       {{{0, 0}, {10, 0}, {10, 10}, {0, 0}}, {{0.05f, 0}, {10, 10}, {0, 10}}}},
      {"a ring: outer and inner loop, neither marked as hole",
       {{{0, 0}, {30, 0}, {20, 10}, {10, 10}},
        {{30, 0}, {30, 30}, {20, 20}, {20, 10}},
        {{30, 30}, {0, 30}, {10, 20}, {20, 20}},
        {{0, 30}, {0, 0}, {10, 10}, {10, 20}}},
       {{{0, 0}, {30, 0}},
        {{20, 10}, {10, 10}},
        {{30, 0}, {30, 30}},
        {{20, 20}, {20, 10}},
        {{30, 30}, {0, 30}},
        {{10, 20}, {20, 20}},
        {{0, 30}, {0, 0}},
        {{10, 10}, {10, 20}}},
       {{{0, 0}, {30, 0}, {30, 30}, {0, 30}, {0, 0}}, {{20, 10}, {10, 10}, {10, 20}, {20, 20}}}},
      {"two separate loops: only the first repeats its start",
       {{{0, 0}, {1, 0}, {0, 1}}, {{5, 5}, {6, 5}, {5, 6}}},
       {{{0, 0}, {1, 0}}, {{1, 0}, {0, 1}}, {{0, 1}, {0, 0}}, {{5, 5}, {6, 5}}, {{6, 5}, {5, 6}}, {{5, 6}, {5, 5}}},
       {{{0, 0}, {1, 0}, {0, 1}, {0, 0}}, {{5, 5}, {6, 5}, {5, 6}}}},
      {"the same edge in three faces comes back as a boundary edge",
       {{{0, 0}, {10, 0}, {5, 5}}, {{10, 0}, {0, 0}, {5, -5}}, {{0, 0}, {10, 0}, {5, 10}}},
       {{{10, 0}, {5, 5}},
        {{5, 5}, {0, 0}},
        {{0, 0}, {5, -5}},
        {{5, -5}, {10, 0}},
        {{0, 0}, {10, 0}},
        {{10, 0}, {5, 10}},
        {{5, 10}, {0, 0}}},
       {{{10, 0}, {5, 5}, {0, 0}, {5, -5}, {10, 0}, {0, 0}, {5, 10}}}},
      {"+0 and -0 count as one value when edges cancel",
       {{{0, 0}, {10, 0}, {10, 10}}, {{-0.0f, -0.0f}, {10, 10}, {-0.0f, 10}}},
       {{{0, 0}, {10, 0}}, {{10, 0}, {10, 10}}, {{10, 10}, {-0.0f, 10}}, {{-0.0f, 10}, {-0.0f, -0.0f}}},
       {{{0, 0}, {10, 0}, {10, 10}, {-0.0f, 10}}}},
      {"a face of two corners cancels itself, one of no corners adds nothing",
       {{{0, 0}, {3, 3}}, {}},
       {},
       {}},
      {"a face of one corner gives a point edge", {{{2, 2}}}, {{{2, 2}, {2, 2}}}, {{{2, 2}}}},
      {"edges at a corner that is no finite number are no boundary edges",
       {{{0, 0}, {10, 0}, {kNaN, 5}}, {{20, 0}, {kInf, 0}, {30, 0}}},
       {{{0, 0}, {10, 0}}, {{30, 0}, {20, 0}}},
       {{{0, 0}, {10, 0}}, {{30, 0}}}},
  };
  for (const TOutlineCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TOutlinerFaceList faces = Faces(c.Faces);
    const TEdgeList edges = FindOutlineEdges(faces);
    EXPECT_EQ(Segments(edges), c.Edges);
    const std::vector<TSegment> before = Segments(edges);
    EXPECT_EQ(Polygons(ChainOutlines(edges)), c.Outlines);
    EXPECT_EQ(Segments(edges), before) << "chaining leaves its input as it was";
    // Whatever the input, no returned edge may hold a coordinate that is not finite.
    for (const TEdge& e : edges)
      for (const TEdgeVertex& p : e) EXPECT_TRUE(std::isfinite(p.X) && std::isfinite(p.Y));
  }
}

TEST(PartOutliner, SignOfZeroSurvivesAsStored) {
  // Cancellation treats -0 as +0, but what stays keeps its own bytes.
  const TEdgeList edges = FindOutlineEdges(Faces({{{-0.0f, 0}, {10, 0}, {0, 10}}}));
  ASSERT_EQ(edges.Count(), 3);
  // The first returned edge starts at the -0 corner, and its x keeps the sign bit.
  EXPECT_TRUE(std::signbit(edges[0][0].X));
}

TEST(PartOutliner, ChainingFollowsTheFirstNearEdgeAndTakesItsFarEnd) {
  // Edge 1 is reached through its end, so the chain continues from its start;
  // edge 2 is near too but comes later. The loop of three is closed while
  // edge 2 is left, so it repeats its start; edge 2 alone gives one point.
  TEdgeList edges;
  edges.Add({TEdgeVertex{0, 0}, TEdgeVertex{5, 0}});
  edges.Add({TEdgeVertex{0, 5}, TEdgeVertex{5.03f, 0}});
  edges.Add({TEdgeVertex{5, 0.01f}, TEdgeVertex{9, 9}});
  edges.Add({TEdgeVertex{0, 5.02f}, TEdgeVertex{0.03f, 0}});
  // From (5,0), the first near end is (5.03,0) on edge 1, so the chain goes on to (0,5). There
  // (0,5.02) on edge 3 is near, which leads to (0.03,0). Nothing is near that point, so it is
  // appended and the chain stops, and edge 2 then starts a chain of its own.
  EXPECT_EQ(Polygons(ChainOutlines(edges)),
            (std::vector<TPolygon>{{{0, 0}, {5, 0}, {0, 5}, {0.03f, 0}}, {{5, 0.01f}}}));
}

TEST(PartOutliner, PointAndEdgeTolerances) {
  // The next single above kTol, the smallest value the inclusive 0.04 check must reject.
  const float above = std::nextafter(kTol, 1.0f);
  struct TCase {
    TEdgeVertex A, B;
    bool Within04;  // SameVertexTol with the single 0.04, inclusive
    bool Near;      // SameVertex, strictly below the double 0.04
    bool Exact;     // SameVertexTol with 0
  };
  // NaN and infinite coordinates never match, not even an identical copy, and +0 matches -0 under
  // every check.
  const TCase cases[] = {
      {{1, 1}, {1, 1}, true, true, true},
      {{0.0f, 2}, {-0.0f, 2}, true, true, true},
      {{0, 0}, {kTol, 0}, true, true, false},
      {{0, 0}, {0, -kTol}, true, true, false},
      {{0, 0}, {above, 0}, false, false, false},
      {{0, 0}, {0.05f, 0}, false, false, false},
      {{0, 0}, {0.03f, 0.05f}, false, false, false},
      {{kNaN, 0}, {kNaN, 0}, false, false, false},
      {{kInf, 0}, {kInf, 0}, false, false, false},
      {{1e30f, 0}, {-1e30f, 0}, false, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.A.X) + "," + std::to_string(c.A.Y) + " / " + std::to_string(c.B.X) + "," +
                 std::to_string(c.B.Y));
    EXPECT_EQ(SameVertexTol(c.A, c.B, kTol), c.Within04);
    EXPECT_EQ(SameVertexTol(c.B, c.A, kTol), c.Within04);
    EXPECT_EQ(SameVertex(c.A, c.B), c.Near);
    EXPECT_EQ(SameVertexTol(c.A, c.B, 0.0f), c.Exact);
  }
  // SameEdge matches in either direction but needs both ends to match, so edges collapsed to a
  // point at one end of e do not match.
  const TEdge e = {TEdgeVertex{0, 0}, TEdgeVertex{10, 0}};
  EXPECT_TRUE(SameEdge(e, {TEdgeVertex{10, 0.02f}, TEdgeVertex{0.03f, 0}}, kTol)) << "reverse direction";
  EXPECT_FALSE(SameEdge(e, {TEdgeVertex{10, 0}, TEdgeVertex{10, 0}}, kTol));
  EXPECT_FALSE(SameEdge(e, {TEdgeVertex{0, 0}, TEdgeVertex{0, 0}}, kTol)) << "one matching end is not enough";
}

}  // namespace
}  // namespace vellumark
