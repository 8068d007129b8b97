/*
 * Tests the fold and flap helpers one stage at a time. ClassifyFoldEdges sets each edge's FoldType
 * from the angle between its two faces and the model's hiding angle, BuildPartLineTable writes one
 * LineExtras row per part line, BuildFlap turns a line's two corners into a flap shape, and
 * ClipFlapsToOutline shortens flap sides at outline edges. Small builders make minimal inputs, and
 * every test runs a table of cases that rebuilds its input each time, so no case sees another's
 * changes. Damaged indices and non-finite numbers are expected to give a neutral result (type 0,
 * no flap, an unchanged flap), never an exception.
 */
#include "unfold/tabs.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace vellumark {
namespace {

// Used to damage normals, vertex positions and flap corners in the cases below.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Hinge and Corner take degrees; multiplying by this gives the radians that std::sin, std::cos and
// the flap angles use.
constexpr double kDeg = std::numbers::pi / 180;

// ------------------------------------------------------- fold classification

TPdoFace Face(std::vector<int32_t> ids, double nx, double ny, double nz) {
  // Only the normal and the vertex ids are set; each corner's 2D position and flap fields keep
  // their defaults, which the fold classifier does not need.
  TPdoFace face;
  face.Normal[0] = nx;
  face.Normal[1] = ny;
  face.Normal[2] = nz;
  for (const int32_t id : ids) {
    TPdoFace2DVertex corner;
    corner.IdVertex = id;
    face.Vertices.push_back(corner);
  }
  return face;
}

// The unit cube, faces counter-clockwise seen from outside with outward
// normals; each edge's first face runs it from Vertex1 to Vertex2.
TPdoObject Cube(double normal_sign) {
  TPdoObject cube;
  // Each bit of i gives one coordinate: bit 0 is x, bit 1 is y, bit 2 is z, so vertex 6 is (0, 1,
  // 1).
  for (int i = 0; i < 8; ++i) cube.Vertices.push_back({double(i & 1), double((i >> 1) & 1), double(i >> 2)});
  // With a sign of -1 every normal points inwards while the corner order stays the same, so the
  // classifier must report the opposite fold type for every edge.
  const double s = normal_sign;
  cube.Faces.push_back(Face({0, 2, 3, 1}, 0, 0, -s));
  cube.Faces.push_back(Face({4, 5, 7, 6}, 0, 0, s));
  cube.Faces.push_back(Face({0, 1, 5, 4}, 0, -s, 0));
  cube.Faces.push_back(Face({2, 6, 7, 3}, 0, s, 0));
  cube.Faces.push_back(Face({0, 4, 6, 2}, -s, 0, 0));
  cube.Faces.push_back(Face({1, 3, 7, 5}, s, 0, 0));
  // Walks each face's edges in corner order to build the 12 edges without listing them by hand.
  for (int32_t f = 0; f < 6; ++f) {
    const auto& ids = cube.Faces[f].Vertices;
    for (size_t j = 0; j < 4; ++j) {
      const int32_t a = ids[j].IdVertex, b = ids[(j + 1) % 4].IdVertex;
      bool seen = false;
      for (TPdoEdge& e : cube.Edges)
        if (e.Vertex1 == b && e.Vertex2 == a) {
          e.Face2 = f;
          seen = true;
        }
      // First sighting: this face owns the edge with Vertex1 to Vertex2 in its own order, and
      // Face2 stays -1 until the neighbour turns up.
      if (!seen) cube.Edges.push_back(TPdoEdge{f, -1, a, b, 0, 0, 0});
    }
  }
  return cube;
}

// Wraps one object in a model whose only setting is the hiding angle the classifier reads.
TPdoStructure Model(const TPdoObject& object, int32_t hiding_angle) {
  TPdoStructure pdo;
  pdo.Settings.HidingAngle = hiding_angle;
  pdo.Objects.push_back(object);
  return pdo;
}

TEST(FoldClassification, ClosedCubeFoldsOneWayAndTheOtherWithFlippedNormals) {
  // Both signs use the same geometry: only the sides of the normals change.
  for (const double sign : {1.0, -1.0}) {
    const TPdoStructure pdo = Model(Cube(sign), 160);
    ClassifyFoldEdges(pdo);
    ASSERT_EQ(pdo.Objects[0].Edges.size(), 12u);
    for (const TPdoEdge& e : pdo.Objects[0].Edges) {
      // Copies: the packed fields cannot be bound to references.
      const int32_t face2 = e.Face2, fold_type = e.FoldType, v1 = e.Vertex1, v2 = e.Vertex2;
      EXPECT_NE(face2, -1);
      // Every cube edge is a right angle, well above what a hiding angle of 160 hides, so none may
      // be 0.
      EXPECT_EQ(fold_type, sign > 0 ? 1 : 2) << v1 << "-" << v2;
    }
  }
}

// Two triangles on the x axis: F1 in the plane z = 0, F2 folded by theta
// degrees about the axis; the fold runs F1's edge from vertex 0 to vertex 1.
TPdoObject Hinge(double theta, bool reverse_f1 = false) {
  // F1 lies in z = 0 with its apex at y = 1; vertex 3 swings about the x axis, so at theta 0 it
  // sits at (0.5, -1, 0) and the two faces lie flat, and at 90 it stands straight up at (0.5, 0,
  // 1).
  TPdoObject hinge;
  hinge.Vertices.push_back({0, 0, 0});
  hinge.Vertices.push_back({1, 0, 0});
  hinge.Vertices.push_back({0.5, 1, 0});
  hinge.Vertices.push_back({0.5, -std::cos(theta * kDeg), std::sin(theta * kDeg)});
  hinge.Faces.push_back(reverse_f1 ? Face({2, 1, 0}, 0, 0, 1) : Face({0, 1, 2}, 0, 0, 1));
  // The normal (0, sin theta, cos theta) turns with F2, so a negative theta folds the other way
  // and gives the other type.
  hinge.Faces.push_back(Face({1, 0, 3}, 0, std::sin(theta * kDeg), std::cos(theta * kDeg)));
  // FoldType starts at 7, a value no case expects, so every case also shows that the classifier
  // overwrites it.
  hinge.Edges.push_back(TPdoEdge{0, 1, 0, 1, 0, 0, 7});
  return hinge;
}

// Every case here has one object with the measured edge first.
int32_t FoldType(const TPdoStructure& pdo) { return pdo.Objects[0].Edges[0].FoldType; }

TEST(FoldClassification, HidingAngleAndSideTest) {
  struct TCase {
    int32_t HidingAngle;
    double Theta;
    int32_t Type;
  };
  // The cases expect a hiding angle h to hide folds below 180 - h degrees: 170 hides 9.9 but not
  // 10.1. From 180 up, including INT32_MAX, a fold of 0.2 still shows while 0.09 and 0.05 are
  // hidden; from 0 down, even a fold of 179 is hidden. A positive theta gives type 2, a negative
  // one type 1.
  const TCase cases[] = {
      {170, 10.1, 2},    {170, -10.1, 1},        {170, 9.9, 0},          {170, -9.9, 0},
      {170, 0, 0},       {180, 0.2, 2},          {180, 0.09, 0},         {250, 0.2, 2},
      {250, 0.09, 0},    {-10, 179, 0},          {-10, -179, 0},         {INT32_MIN, 90, 0},
      {INT32_MAX, 0, 0}, {INT32_MAX, 0.2, 2},   {INT32_MAX, 0.05, 0},   {0, 179, 0},
      // A fold of exactly the hiding limit stays (90 degrees comes out as 90.0
      // exactly): only folds below it are hidden.
      {90, 90, 2},       {90, -90, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("hiding angle " + std::to_string(c.HidingAngle) + ", fold " + std::to_string(c.Theta));
    const TPdoStructure pdo = Model(Hinge(c.Theta), c.HidingAngle);
    ClassifyFoldEdges(pdo);
    EXPECT_EQ(FoldType(pdo), c.Type);
    // Running again on the already classified model must not let the stored type sway the result.
    ClassifyFoldEdges(pdo);
    EXPECT_EQ(FoldType(pdo), c.Type) << "a second run gives the same";
  }
  // Listing F1's corners the other way round reverses d: types 1 and 2 swap.
  const TPdoStructure reversed = Model(Hinge(30, true), 170);
  ClassifyFoldEdges(reversed);
  EXPECT_EQ(FoldType(reversed), 1);
}

TEST(FoldClassification, EdgesThatCannotBeMeasuredAreNoFoldLines) {
  const std::vector<std::pair<const char*, std::function<void(TPdoObject&)>>> cases = {
      {"one face", [](TPdoObject& o) { o.Edges[0].Face2 = -1; }},
      {"first face outside the object", [](TPdoObject& o) { o.Edges[0].Face1 = 2; }},
      {"negative first face", [](TPdoObject& o) { o.Edges[0].Face1 = -1; }},
      {"second face outside the object", [](TPdoObject& o) { o.Edges[0].Face2 = INT32_MAX; }},
      {"first face without corners", [](TPdoObject& o) { o.Faces[0].Vertices.clear(); }},
      {"corner naming no vertex", [](TPdoObject& o) { o.Faces[0].Vertices[1].IdVertex = 4; }},
      {"corner naming a negative vertex", [](TPdoObject& o) { o.Faces[0].Vertices[2].IdVertex = -3; }},
      {"second normal not a number", [](TPdoObject& o) { o.Faces[1].Normal[1] = kNaN; }},
      {"first normal not a number (side test fine)", [](TPdoObject& o) { o.Faces[0].Normal[2] = kNaN; }},
      {"vertex not a number", [](TPdoObject& o) { o.Vertices[2].Y = kNaN; }},
  };
  for (const auto& [name, damage] : cases) {
    SCOPED_TRACE(name);
    // Undamaged, this hinge under 170 gives type 2, so each damage alone is what brings it to 0.
    TPdoObject hinge = Hinge(90);
    damage(hinge);
    const TPdoStructure pdo = Model(hinge, 170);
    ClassifyFoldEdges(pdo);
    EXPECT_EQ(FoldType(pdo), 0);
  }
}

// ------------------------------------------------------------ part line table

// Two triangles sharing the edge 0-1: face 0 runs 0, 1, 2 and face 1 runs
// 1, 0, 3. Edge 0 is the fold, edges 1 and 2 are cut edges of face 0.
TPdoStructure LineModel() {
  TPdoObject object;
  // Positions stay at their defaults: the line table reads indices, types and flags, not geometry.
  for (int i = 0; i < 4; ++i) object.Vertices.push_back({});
  object.Faces.push_back(Face({0, 1, 2}, 0, 0, 1));
  object.Faces.push_back(Face({1, 0, 3}, 0, 0, 1));
  // The fold carries type 2 and the two cut edges type 1, so a row's type shows which edge it came
  // from.
  object.Edges.push_back(TPdoEdge{0, 1, 0, 1, 0, 0, 2});
  object.Edges.push_back(TPdoEdge{0, -1, 1, 2, 0, 0, 1});
  object.Edges.push_back(TPdoEdge{0, -1, 2, 0, 0, 0, 1});
  TPdoStructure pdo;
  pdo.Objects.push_back(object);
  TPdoPart part;
  // One part without lines; every case pushes exactly one line, so the table must come out with
  // one row.
  pdo.Parts.push_back(part);
  return pdo;
}

TPdoLine Line(int32_t face, int32_t vertex, bool has_second, int32_t type = 0) {
  TPdoLine line;
  line.FaceIndex = face;
  line.VertexIndex = vertex;
  line.HasSecond = has_second;
  line.Type = type;
  return line;
}

TEST(PartLineTable, RowsOfTheLines) {
  struct TCase {
    const char* Name;
    TPdoLine Line;
    std::function<void(TPdoStructure&)> Change;
    int32_t Type;
    bool IsFlap;
    int32_t V1, V2;
  };
  // Sets the Flap byte of one corner of one face; the flap cases call it on the corner whose
  // vertex the line starts at.
  const auto flap_at = [](int32_t face, int32_t corner, uint8_t flag) {
    return [=](TPdoStructure& pdo) { pdo.Objects[0].Faces[face].Vertices[corner].Flap = flag; };
  };
  const auto none = [](TPdoStructure&) {};
  // VertexIndex names a vertex id: V1 is that vertex and V2 the vertex of the face's next corner,
  // wrapping, so vertex 1 on face 1 (corners 1, 0, 3) gives 1 to 0, reported as the edge's 0, 1.
  // Lines without a second face get type 0 unless they are flaps, and only the exact values 1 of
  // Flap and OneSided count.
  const TCase cases[] = {
      {"fold line on the first face", Line(0, 0, true), none, 2, false, 0, 1},
      {"fold line on the second face", Line(1, 1, true), none, 2, false, 0, 1},
      {"start at the last corner wraps V2 to 0", Line(0, 2, true), none, 1, false, 2, 0},
      {"cut line (no second face) is type 0", Line(0, 1, false), none, 0, false, 1, 2},
      {"one-sided edge is type 0", Line(0, 0, true),
       [](TPdoStructure& pdo) { pdo.Objects[0].Edges[0].OneSided = 1; }, 0, false, 0, 1},
      {"one-sided counts only as the whole value 1", Line(0, 0, true),
       [](TPdoStructure& pdo) { pdo.Objects[0].Edges[0].OneSided = 257; }, 2, false, 0, 1},
      {"flap flag on a line with a second face: no flap", Line(0, 0, true), flap_at(0, 0, 1), 2, false, 0, 1},
      {"flap line keeps its edge's type", Line(0, 0, false), flap_at(0, 0, 1), 2, true, 0, 1},
      {"flap flag 2 does not count", Line(0, 0, false), flap_at(0, 0, 2), 0, false, 0, 1},
      {"flap line on a one-face edge takes the line's own type", Line(0, 1, false, 5), flap_at(0, 1, 1), 5, true,
       1, 2},
      {"flap line on a one-sided edge stays typed", Line(0, 0, false),
       [](TPdoStructure& pdo) {
         pdo.Objects[0].Edges[0].OneSided = 1;
         pdo.Objects[0].Faces[0].Vertices[0].Flap = 1;
       },
       2, true, 0, 1},
      {"the last matching edge decides the type", Line(0, 0, true),
       [](TPdoStructure& pdo) { pdo.Objects[0].Edges.push_back(TPdoEdge{0, 1, 0, 1, 0, 0, 1}); }, 1, false, 0,
       1},
      {"a later one-sided edge matching in both roles", Line(0, 0, true),
       [](TPdoStructure& pdo) { pdo.Objects[0].Edges.push_back(TPdoEdge{0, 0, 0, 0, 0, 1, 2}); }, 0, false, 0,
       1},
      {"an edge matches but no corner names the vertex", Line(0, 7, true),
       [](TPdoStructure& pdo) { pdo.Objects[0].Edges.push_back(TPdoEdge{0, 1, 7, 1, 0, 0, 2}); }, 2, false, 0, 0},
      {"no edge matches: zeros", Line(0, 3, true), none, 0, false, 0, 0},
      {"face outside the object: zeros", Line(2, 0, true), none, 0, false, 0, 0},
      {"negative face: zeros", Line(-1, 0, true),
       [](TPdoStructure& pdo) { pdo.Objects[0].Edges.push_back(TPdoEdge{-1, 1, 0, 1, 0, 0, 2}); }, 0, false, 0,
       0},
      {"part of no object: zeros", Line(0, 0, true), [](TPdoStructure& pdo) { pdo.Parts[0].ObjectIndex = 1; }, 0,
       false, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPdoStructure pdo = LineModel();
    pdo.Parts[0].Lines.push_back(c.Line);
    c.Change(pdo);
    BuildPartLineTable(pdo);
    ASSERT_EQ(pdo.Parts[0].LineExtras.size(), 1u);
    const TPdoLineExtra& row = pdo.Parts[0].LineExtras[0];
    EXPECT_EQ(row.Type, c.Type);
    EXPECT_EQ(row.IsFlap, c.IsFlap);
    EXPECT_EQ(row.V1, c.V1);
    EXPECT_EQ(row.V2, c.V2);
    // A fresh row must keep the flap builder's fields at zero: the table never fills them.
    EXPECT_EQ(row.P3[0], 0);
    EXPECT_EQ(row.P4[1], 0);
    EXPECT_EQ(row.IsTriangle, 0);
  }
}

TEST(PartLineTable, ResizedToTheLinesAndRewrittenOnEveryRun) {
  TPdoStructure pdo = LineModel();
  pdo.Parts[0].Lines.push_back(Line(0, 3, true));
  pdo.Parts[0].Lines.push_back(Line(0, 0, true));
  // A row left from before: the table's own fields are written again, the
  // flap builder's working fields are not touched.
  TPdoLineExtra stale;
  // Every field the table owns is set to a value it never writes, while P3 holds a flap builder
  // value it must leave alone.
  stale.Type = 9;
  stale.IsFlap = true;
  stale.V1 = stale.V2 = 5;
  stale.P3[0] = 4.5;
  pdo.Parts[0].LineExtras.push_back(stale);
  for (int run = 0; run < 2; ++run) {
    BuildPartLineTable(pdo);
    const auto& rows = pdo.Parts[0].LineExtras;
    ASSERT_EQ(rows.size(), 2u);
    // Row 0 is a line on vertex 3, which face 0 does not have, so its type and vertices fall back
    // to zeros.
    EXPECT_EQ(rows[0].Type, 0);
    EXPECT_FALSE(rows[0].IsFlap);
    EXPECT_EQ(rows[0].V1 + rows[0].V2, 0);
    // The flap builder's field survives both runs untouched.
    EXPECT_EQ(rows[0].P3[0], 4.5);
    EXPECT_EQ(rows[1].Type, 2);
    EXPECT_EQ(rows[1].V2, 1);
  }
  pdo.Parts[0].Lines.clear();
  // With no lines the table shrinks to nothing instead of keeping the stale row.
  BuildPartLineTable(pdo);
  EXPECT_EQ(pdo.Parts[0].LineExtras.size(), 0u);
}

// -------------------------------------------------------------------- flaps

TPdoFace2DVertex Corner(double x, double y, double height = 0, double angle_a_deg = 0, double angle_b_deg = 0) {
  TPdoFace2DVertex c;
  c.X = x;
  c.Y = y;
  c.FlapHeight = height;
  // Stored in radians: each test states its angles in degrees.
  c.FlapAngleA = angle_a_deg * kDeg;
  c.FlapAngleB = angle_b_deg * kDeg;
  return c;
}

struct TPt {
  // Floats, like the flap points they are compared against.
  float X, Y;
};

TEST(Flaps, ShapesOfFlapLines) {
  struct TCase {
    const char* Name;
    TPdoFace2DVertex First, Second;
    uint8_t Count;
    std::vector<TPt> Points;  // all four
  };
  // Sides at 30 degrees reach a height of 10 only at 10 / tan 30 = 17.32 from the start, past the
  // end at 10, so they cross and a triangle with apex (5, 10) is expected; at 45 degrees and
  // height 5 they meet exactly at (5, 5). Reversing the line or turning it upright moves the flap
  // to its other side.
  const TCase cases[] = {
      {"rectangle", Corner(0, 0, 5, 90, 90), Corner(10, 0), 4, {{0, 0}, {10, 0}, {10, 5}, {0, 5}}},
      {"rectangle on a vertical line", Corner(0, 0, 2, 90, 90), Corner(0, 10), 4, {{0, 0}, {0, 10}, {-2, 10}, {-2, 0}}},
      {"sides at 30 degrees cross: triangle", Corner(0, 0, 10, 30, 30), Corner(10, 0), 3,
       {{0, 0}, {10, 0}, {5, 10}, {17.3205f, 10}}},
      {"sides at 45 degrees meet: triangle", Corner(0, 0, 5, 45, 45), Corner(10, 0), 3,
       {{0, 0}, {10, 0}, {5, 5}, {5, 5}}},
      {"reversed line: the other side", Corner(10, 0, 5, 90, 90), Corner(0, 0), 4,
       {{10, 0}, {0, 0}, {0, -5}, {10, -5}}},
      // Sides at 120 degrees lean out, so the top is wider than the base:
      // its x component is 0.09 times 15.77 / 10, well above 0.1.
      {"base x of 0.09 counts as 0 against a wider top", Corner(0, 0, 5, 120, 120), Corner(0.09, 10), 3, {}},
      {"base x of 0.1 keeps its sign", Corner(0, 0, 5, 120, 120), Corner(0.1, 10), 4, {}},
      {"flap angle whose sine is 0: triangle", Corner(0, 0, 4, 0, 90), Corner(10, 0), 3,
       {{0, 0}, {10, 0}, {5, 4}, {0, 4}}},
      {"both angles 0: triangle, the unused point is the apex", Corner(0, 0, 4, 0, 0), Corner(10, 0), 3,
       {{0, 0}, {10, 0}, {5, 4}, {5, 4}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPdoLineExtra row;
    // BuildFlap returns the shape and also writes its corners and triangle flag into the row,
    // which the checks below compare.
    const std::optional<TFlap> flap = BuildFlap(row, c.First, c.Second);
    ASSERT_TRUE(flap.has_value());
    EXPECT_EQ(flap->Count, c.Count);
    EXPECT_EQ(flap->IsTriangle, c.Count == 3 ? 1 : 0);
    EXPECT_EQ(row.IsTriangle, c.Count == 3 ? 1 : 0);
    // The third point handed back matches the one stored in the row, narrowed to float.
    EXPECT_EQ(flap->Points[2].X, static_cast<float>(row.P3[0]));
    for (const TEdgeVertex& p : flap->Points) EXPECT_TRUE(std::isfinite(p.X) && std::isfinite(p.Y));
    // Rows without points only check the kind of flap they produce.
    if (c.Points.empty()) continue;  // the kind of flap is the point of the row
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_NEAR(flap->Points[i].X, c.Points[i].X, 1e-4) << "point " << i;
      EXPECT_NEAR(flap->Points[i].Y, c.Points[i].Y, 1e-4) << "point " << i;
    }
  }
}

TEST(Flaps, LinesWithoutLengthOrNumbersGiveNoFlap) {
  const double inf = std::numeric_limits<double>::infinity();
  struct TCase {
    const char* Name;
    TPdoFace2DVertex First, Second;
  };
  // 1e300 fits a double but not a float, so it fails like an infinite end: neither gives a flap.
  const TCase cases[] = {
      {"zero length", Corner(3, 4, 5, 90, 90), Corner(3, 4)},
      {"start not a number", Corner(kNaN, 0, 5, 90, 90), Corner(10, 0)},
      {"end infinite", Corner(0, 0, 5, 90, 90), Corner(inf, 0)},
      {"end beyond the single range", Corner(0, 0, 5, 90, 90), Corner(1e300, 0)},
      {"height not a number", Corner(0, 0, kNaN, 90, 90), Corner(10, 0)},
      {"infinite height", Corner(0, 0, inf, 90, 90), Corner(10, 0)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPdoLineExtra row;
    EXPECT_FALSE(BuildFlap(row, c.First, c.Second).has_value());
  }
}

// --------------------------------------------------------------- clipping

TFlap Triangle(TPt a, TPt b, TPt apex) {
  // The fourth point is set to (99, 99) so the clipping cases can see that a triangle's unused
  // point is left as it was.
  TFlap flap;
  flap.IsTriangle = 1;
  flap.Count = 3;
  flap.Points[0] = {a.X, a.Y};
  flap.Points[1] = {b.X, b.Y};
  flap.Points[2] = {apex.X, apex.Y};
  flap.Points[3] = {99, 99};
  return flap;
}

// One outline edge from (x1, y1) to (x2, y2), in the float points the outline uses.
TEdge Seg(float x1, float y1, float x2, float y2) { return {TEdgeVertex{x1, y1}, TEdgeVertex{x2, y2}}; }

// Field by field (the record has padding bytes), each coordinate bit for bit.
testing::AssertionResult SameFlap(const TFlap& a, const TFlap& b) {
  if (a.IsTriangle != b.IsTriangle) return testing::AssertionFailure() << "IsTriangle differs";
  if (a.Count != b.Count) return testing::AssertionFailure() << "Count differs";
  for (size_t i = 0; i < 4; ++i) {
    // Comparing bits tells 0 from -0 and lets NaN equal itself, which == would not.
    if (std::bit_cast<uint32_t>(a.Points[i].X) != std::bit_cast<uint32_t>(b.Points[i].X) ||
        std::bit_cast<uint32_t>(a.Points[i].Y) != std::bit_cast<uint32_t>(b.Points[i].Y)) {
      return testing::AssertionFailure() << "point " << i << " differs: (" << a.Points[i].X << ", " << a.Points[i].Y
                                         << ") and (" << b.Points[i].X << ", " << b.Points[i].Y << ")";
    }
  }
  return testing::AssertionSuccess();
}

TEST(Flaps, ClippingAgainstTheOutline) {
  const TFlap triangle = Triangle({0, 0}, {10, 0}, {5, 10});
  TFlap rectangle;
  rectangle.Count = 4;
  rectangle.Points[0] = {0, 0};
  rectangle.Points[1] = {10, 0};
  rectangle.Points[2] = {10, 5};
  rectangle.Points[3] = {0, 5};
  struct TCase {
    const char* Name;
    TFlap Flap;
    std::vector<TEdge> Outline;
    std::vector<TPt> Expected;  // empty: the flap as it was, bit for bit
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A side that crosses an edge is pulled back to 80 per cent of the way to the crossing: the side
  // from (0, 0) to (5, 10) meets y = 5 at (2.5, 5) and stops at (2, 4); the rectangle's side at x
  // = 10 meets y = 3 and stops at 2.4.
  const TCase cases[] = {
      {"first side stops at the edge, 80 per cent of the way; the second then misses it",
       triangle,
       {Seg(-5, 5, 20, 5)},
       {{0, 0}, {10, 0}, {2, 4}, {99, 99}}},
      {"the crossing nearest the start wins, whatever the order (far first)",
       triangle,
       {Seg(-20, 8, 20, 8), Seg(-20, 4, 20, 4)},
       {{0, 0}, {10, 0}, {1.6f, 3.2f}, {99, 99}}},
      {"the crossing nearest the start wins, whatever the order (near first)",
       triangle,
       {Seg(-20, 4, 20, 4), Seg(-20, 8, 20, 8)},
       {{0, 0}, {10, 0}, {1.6f, 3.2f}, {99, 99}}},
      {"rectangle: both sides cut, the top and diagonals then miss",
       rectangle,
       {Seg(-5, 3, 15, 3)},
       {{0, 0}, {10, 0}, {10, 2.4f}, {0, 2.4f}}},
      {"edges that start or end at a side's start do not stop it",
       triangle,
       {Seg(0, 0, 10, 0), Seg(0, 0, 4, 6), Seg(10, 0, 6, 6)},
       {}},
      {"an edge with one end on the start's x and the other on its y counts as touching",
       triangle,
       {Seg(0, 9, 9, 0)},
       {}},
      {"an edge parallel to the side", triangle, {Seg(1, 1, 3, 5)}, {}},
      {"edges whose boxes only touch the side's box", triangle, {Seg(5, -20, 5, 20), Seg(-20, 10, 20, 10)}, {}},
      {"an edge whose line crosses outside the side's box", triangle, {Seg(1, 8, 2, 9)}, {}},
      {"edges that are not numbers", triangle, {Seg(nan, 5, 20, 5), Seg(-5, nan, 20, 5)}, {}},
      {"no outline", triangle, {}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TEdgeList outline;
    // The outline list is filled in the case's order, so the two nearest-crossing cases really do
    // differ only in order.
    for (const TEdge& e : c.Outline) outline.Add(e);
    TFlapList flaps;
    flaps.Add(c.Flap);
    // Two identical flaps: each is clipped only against the outline, so both must come out bit for
    // bit alike.
    flaps.Add(c.Flap);
    ClipFlapsToOutline(flaps, outline);
    ASSERT_EQ(flaps.Count(), 2);
    EXPECT_TRUE(SameFlap(flaps[0], flaps[1])) << "flaps are not clipped against each other";
    if (c.Expected.empty()) {
      EXPECT_TRUE(SameFlap(flaps[0], c.Flap));
      continue;
    }
    // Clipping moves points but never changes how many corners the flap has.
    EXPECT_EQ(flaps[0].Count, c.Flap.Count);
    for (size_t i = 0; i < 4; ++i) {
      // Exact comparison: the expected values are the float results the 80 per cent rule gives.
      EXPECT_EQ(flaps[0].Points[i].X, c.Expected[i].X) << "point " << i;
      EXPECT_EQ(flaps[0].Points[i].Y, c.Expected[i].Y) << "point " << i;
    }
  }
}

}  // namespace
}  // namespace vellumark
