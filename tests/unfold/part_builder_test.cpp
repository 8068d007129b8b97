// The steps of building one part: faces and bounds, texture resolution,
// off-page parts and page cells, line sorting, and the mends for indices and
// numbers that a damaged model can hold.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "unfold/page_layout.h"
#include "unfold/part_builder.h"

namespace vellumark {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One face corner: position x, y and texture coordinates u, v, which default to 0.
struct Corner {
  double x, y, u = 0, v = 0;
};

// A face with the given material and part indexes whose corners get vertex ids 0, 1, 2 and so on,
// in the order given.
TPdoFace Face(int32_t material, int32_t part, std::initializer_list<Corner> corners) {
  TPdoFace f;
  f.MaterialIndex = material;
  f.PartIndex = part;
  int32_t id = 0;
  for (const Corner& c : corners) {
    TPdoFace2DVertex v;
    v.IdVertex = id++;
    v.X = c.x;
    v.Y = c.y;
    v.U = c.u;
    v.V = c.v;
    f.Vertices.push_back(v);
  }
  return f;
}

TSharedList<TPdoMaterial> Materials() {
  TSharedList<TPdoMaterial> m;
  TPdoMaterial textured;
  textured.HasTexture = true;
  textured.Texture.Width = 512;
  textured.Texture.Height = 512;
  m.push_back(textured);  // 0
  m.push_back(TPdoMaterial{});  // 1: untextured
  m.push_back(TPdoMaterial{});  // 2: untextured
  return m;
}

// The expected values match clamping the texture DPI to at most max and then raising it to at
// least min. So min wins when it exceeds max: 500 with max 200 and min 300 gives 300. A texture
// DPI of 0 is raised to min.
TEST(PartBuilder, RenderDpiChoice) {
  struct Case {
    int32_t texture, max, min, want;
  };
  const Case cases[] = {{326, 150, 100, 150}, {120, 300, 150, 150}, {200, 300, 100, 200},
                        {0, 300, 100, 100},   {500, 200, 300, 300}, {0, 200, 300, 300}};
  for (const Case& c : cases)
    EXPECT_EQ(PartRenderDpi(c.texture, c.max, c.min), c.want) << c.texture << " " << c.max << " " << c.min;
}

TEST(PartBuilder, FaceTextureDpi) {
  const TSharedList<TPdoMaterial> materials = Materials();
  // 512 texels across, u changes by 0.25 over 10 mm along x: 12.8 texels per
  // mm, 325.12 dots per inch, rounded up.
  const TPdoFace example = Face(0, 0, {{0, 0, 0, 0}, {10, 0, 0.25, 0}, {0, 10, 0, 0}});
  EXPECT_EQ(FaceTextureDpi(materials, example), 326);
  struct Case {
    const char* what;
    TPdoFace face;
    int32_t want;
  };
  // In the first case the closing edge is 1 mm long while v changes by 0.5 of 512 texels. That is
  // 256 texels per mm, 6502.4 dpi, rounded up to 6503. The other two edges are sparser, so the
  // densest edge decides.
  const Case cases[] = {
      {"closing edge is the densest", Face(0, 0, {{0, 0, 0, 0}, {10, 10, 0, 0}, {0, 1, 0, 0.5}}), 6503},
      {"edges of length 0 contribute 0", Face(0, 0, {{3, 3, 0, 0}, {3, 3, 1, 1}, {3, 3, 0, 1}}), 0},
      {"no material", Face(-1, 0, {{0, 0, 0, 0}, {10, 0, 0.25, 0}, {0, 10, 0, 0}}), 0},
      {"untextured material", Face(1, 0, {{0, 0, 0, 0}, {10, 0, 0.25, 0}, {0, 10, 0, 0}}), 0},
      {"material past the table", Face(3, 0, {{0, 0, 0, 0}, {10, 0, 0.25, 0}, {0, 10, 0, 0}}), 0},
      {"material far below the table", Face(INT32_MIN, 0, {{0, 0, 0, 0}, {10, 0, 0.25, 0}}), 0},
      {"no corners", Face(0, 0, {}), 0},
      {"one corner", Face(0, 0, {{1, 1, 0, 0}}), 0},
      {"a tiny edge saturates", Face(0, 0, {{0, 0, 0, 0}, {1e-18, 0, 1, 0}, {0, 10, 0, 0}}), INT32_MAX},
      {"infinite texture coordinates saturate", Face(0, 0, {{0, 0, 0, 0}, {1, 0, 1e300, 0}}), INT32_MAX},
      {"coordinates that are not numbers give 0", Face(0, 0, {{kNaN, 0, 0, 0}, {1, kNaN, kNaN, 0}}), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(FaceTextureDpi(materials, c.face), c.want) << c.what;
}

// Only faces whose part index is 0 are collected, so the corner at x = -7 of a part-1 face does
// not lower MinX. The bounds span the collected corners, x from 5 to 40 and y from 3 to 20, giving
// width 35 and height 17. X and Y come from the first two values of the model part's bounding box.
TEST(PartBuilder, FacesBoundsAndPosition) {
  TPdoObject object;
  object.Faces.push_back(Face(1, 1, {{0, 0}, {1, 1}, {0, 1}}));  // another part
  object.Faces.push_back(Face(1, 0, {{5, 3}, {40, 3}, {5, 20}}));
  object.Faces.push_back(Face(1, 1, {{-7, 0}, {1, 1}, {0, 1}}));  // another part
  object.Faces.push_back(Face(1, 0, {{40, 20}, {20, 10}, {6, 4}}));
  TPdoPart model_part;
  model_part.BoundingBox = {12.5, -3.25, 99, 99};
  const TFacesByPart index(object);
  TYoxPart2d part;
  CollectPartFaces(Materials(), model_part, object, index.Faces(0), part);
  EXPECT_EQ(part.MinX, 5);
  EXPECT_EQ(part.MaxX, 40);
  EXPECT_EQ(part.MinY, 3);
  EXPECT_EQ(part.MaxY, 20);
  EXPECT_EQ(part.Width, 35);
  EXPECT_EQ(part.Height, 17);
  EXPECT_EQ(part.X, 12.5);
  EXPECT_EQ(part.Y, -3.25);
  ASSERT_EQ(part.Faces.Count(), 2);
  // Copies in object order that share their corners with the model.
  EXPECT_TRUE(part.Faces[0].Vertices.SharesWith(object.Faces[1].Vertices));
  EXPECT_TRUE(part.Faces[1].Vertices.SharesWith(object.Faces[3].Vertices));
}

// Face positions are grouped by part index in object order, and a negative index gets its own
// group. An index that no face names gives an empty list, whether it lies below or above the
// largest index.
TEST(PartBuilder, FacesByPartKeepsObjectOrder) {
  TPdoObject object;
  for (int32_t part : {2, 0, 2, -1, 0, 7, 2}) object.Faces.push_back(Face(0, part, {{0, 0}}));
  const TFacesByPart index(object);
  auto list = [&](int32_t part) {
    const auto s = index.Faces(part);
    return std::vector<int32_t>(s.begin(), s.end());
  };
  EXPECT_EQ(list(2), (std::vector<int32_t>{0, 2, 6}));
  EXPECT_EQ(list(0), (std::vector<int32_t>{1, 4}));
  EXPECT_EQ(list(-1), (std::vector<int32_t>{3}));
  EXPECT_EQ(list(1), std::vector<int32_t>{});
  EXPECT_EQ(list(8), std::vector<int32_t>{});
  EXPECT_EQ(TFacesByPart(TPdoObject{}).Faces(0).size(), 0u);
}

// A part that no face names keeps the starting bounds: MinX and MinY of 1000, MaxX and MaxY of 0.
// Its width and height are therefore -1000 and its texture DPI is 0.
TEST(PartBuilder, PartThatNoFaceNames) {
  TPdoObject object;
  object.Faces.push_back(Face(0, 1, {{5, 5}, {6, 5}, {5, 6}}));
  TYoxPart2d part;
  CollectPartFaces(Materials(), TPdoPart{}, object, TFacesByPart(object).Faces(0), part);
  EXPECT_EQ(part.Faces.Count(), 0);
  EXPECT_EQ(part.MaxX, 0);
  EXPECT_EQ(part.MaxY, 0);
  EXPECT_EQ(part.MinX, 1000);
  EXPECT_EQ(part.MinY, 1000);
  EXPECT_EQ(part.Width, -1000);
  EXPECT_EQ(part.Height, -1000);
  EXPECT_EQ(part.TextureDpi, 0);
}

// Judged by the expected values: a part whose faces all carry the material of the object's face 0,
// whichever part face 0 belongs to, gets DPI 0. When any face differs, 300 is used, and a textured
// face gives its own DPI instead, 326 here. An index past the material table counts as no
// material, so it equals -1 but differs from material 1.
TEST(PartBuilder, TextureDpiOfAPart) {
  const Corner a{0, 0, 0, 0}, b{10, 0, 0.25, 0}, c{0, 10, 0, 0};
  struct Case {
    const char* what;
    std::vector<TPdoFace> faces;  // face 0 of the object first
    int32_t want;
  };
  const Case cases[] = {
      {"untextured, one face of another material", {Face(1, 0, {a, b, c}), Face(2, 0, {a, b, c})}, 300},
      {"untextured, all of the first face's material", {Face(1, 0, {a, b, c}), Face(1, 0, {a, b, c})}, 0},
      {"the other material is only on face 0 of another part", {Face(2, 1, {a, b, c}), Face(1, 0, {a, b, c})}, 300},
      {"textured face wins over the mixed default", {Face(1, 0, {a, b, c}), Face(0, 0, {a, b, c})}, 326},
      {"a material past the table counts as none, like -1", {Face(-1, 0, {a, b, c}), Face(77, 0, {a, b, c})}, 0},
      {"a material past the table differs from a real one", {Face(1, 0, {a, b, c}), Face(77, 0, {a, b, c})}, 300},
  };
  for (const Case& k : cases) {
    TPdoObject object;
    for (const TPdoFace& f : k.faces) object.Faces.push_back(f);
    TYoxPart2d part;
    CollectPartFaces(Materials(), TPdoPart{}, object, TFacesByPart(object).Faces(0), part);
    EXPECT_EQ(part.TextureDpi, k.want) << k.what;
  }
}

// Positions -1, 1 and INT32_MAX lie outside the one-face object and are skipped, so only position
// 0 adds its face, once.
TEST(PartBuilder, FacePositionsOutsideTheObjectAreSkipped) {
  TPdoObject object;
  object.Faces.push_back(Face(0, 0, {{1, 2}, {3, 4}, {1, 4}}));
  const int32_t positions[] = {-1, 0, 1, INT32_MAX};
  TYoxPart2d part;
  CollectPartFaces(Materials(), TPdoPart{}, object, positions, part);
  EXPECT_EQ(part.Faces.Count(), 1);
  EXPECT_EQ(part.MaxX, 3);
  // An object without faces gives a part without faces.
  TYoxPart2d empty;
  CollectPartFaces(Materials(), TPdoPart{}, TPdoObject{}, positions, empty);
  EXPECT_EQ(empty.Faces.Count(), 0);
  EXPECT_EQ(empty.TextureDpi, 0);
}

// A4 portrait with margins of 10 mm, the same values ComputePageLayout gives for those settings.
TExportPageInfo A4Margins10() {
  TExportPageInfo page;
  page.PageW = 210;
  page.PageH = 297;
  page.MarginX = 10;
  page.MarginY = 10;
  page.PrintableW = 190;
  page.PrintableH = 277;
  return page;
}

TEST(PartBuilder, OffPageParts) {
  // A4 landscape with a horizontal margin of 5 and a vertical one of 10: the
  // turn puts 10 mm at the left and 5 mm at the top, so a part 7 mm beyond
  // the printable area is on the paper at the left and off it at the top.
  TPdoSettings turned;
  turned.Orientation = 1;
  turned.HorizontalMargin = 5;
  turned.VerticalMargin = 10;
  const TExportPageInfo landscape = ComputePageLayout(turned);
  const TExportPageInfo a4 = A4Margins10();
  struct Case {
    const char* what;
    const TExportPageInfo& page;
    double x, max_x, y, max_y;
    bool off;
  };
  // Positions are relative to the printable area, so the paper's left edge lies at -MarginX. A
  // part at x = -50 with MaxX 30 ends at -20, beyond -10, and is off the page. With MaxX 40 it
  // ends at -10 exactly and stays. A part far to the right and below is kept, and a NaN position
  // counts as off.
  const Case cases[] = {
      {"ends 20 mm left of the page", a4, -50, 30, 0, 10, true},
      {"ends 5 mm into the left margin", a4, -50, 45, 0, 10, false},
      {"ends exactly at the paper edge", a4, -50, 40, 0, 10, false},
      {"ends above the page", a4, 0, 10, -50, 30, true},
      {"ends in the top margin", a4, 0, 10, -50, 45, false},
      {"ends exactly at the paper's top edge", a4, 0, 10, -50, 40, false},
      {"far right and below is kept", a4, 5000, 10, 9000, 10, false},
      {"x not a number", a4, kNaN, 10, 0, 10, true},
      {"y not a number", a4, 0, 10, 0, kNaN, true},
      {"landscape: ends 7 mm into the 10 mm left margin", landscape, -50, 43, 0, 10, false},
      {"landscape: ends 7 mm up, beyond the 5 mm top margin", landscape, 0, 10, -50, 43, true},
  };
  for (const Case& c : cases) {
    TYoxPart2d part;
    part.X = c.x;
    part.MaxX = c.max_x;
    part.Y = c.y;
    part.MaxY = c.max_y;
    EXPECT_EQ(IsOffPage(part, c.page), c.off) << c.what;
  }
}

TEST(PartBuilder, PageCells) {
  struct Case {
    const char* what;
    double x, min_x;
    int32_t want_col;
  };
  // The column is the floor of (X + MinX) over the printable width 190, so 180 + 10 = 190 gives
  // column 1 and 189.9 gives column 0. A start left of the printable area, or a NaN start, gives
  // 0. A start too far right for int32 saturates at INT32_MAX.
  const Case cases[] = {
      {"starts at 190", 180, 10, 1},
      {"starts at 189.9", 180, 9.9, 0},
      {"starts in the left margin: column 0, not -1", -10, 5, 0},
      {"starts at 0", -5, 5, 0},
      {"starts 3 pages on", 570, 0.5, 3},
      {"far beyond: saturates", 1e300, 0, INT32_MAX},
      {"far before: column 0", -1e300, 0, 0},
      {"not a number: column 0", kNaN, 0, 0},
  };
  for (const Case& c : cases) {
    TYoxPart2d part;
    part.X = c.x;
    part.MinX = c.min_x;
    // The row follows the same rule with the printable height.
    part.Y = c.x * (277.0 / 190.0);
    part.MinY = c.min_x * (277.0 / 190.0);
    PlaceOnPageGrid(part, A4Margins10());
    EXPECT_EQ(part.PageCol, c.want_col) << c.what;
    EXPECT_EQ(part.PageRow, c.want_col) << c.what;
  }
}

// A square face 0..10 with a line on each of its four edges.
struct LineFixture {
  TPdoObject object;
  TPdoPart part;

  LineFixture() {
    TPdoFace f = Face(0, 0, {{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    for (int i = 0; i < 4; ++i) {
      f.Vertices[i].FlapHeight = 3;
      f.Vertices[i].FlapAngleA = std::numbers::pi / 2;
      f.Vertices[i].FlapAngleB = std::numbers::pi / 2;
    }
    object.Faces.push_back(f);
  }
  // A line on the face's edge from corner v1 with the given row values.
  void Add(int32_t type, bool flap, bool hidden, int32_t v1, int32_t face = 0) {
    TPdoLine line;
    line.Hidden = hidden;
    line.FaceIndex = face;
    part.Lines.push_back(line);
    TPdoLineExtra row;
    row.Type = type;
    row.IsFlap = flap;
    row.V1 = v1;
    // The line runs along the square's edge from corner v1 to the next corner, wrapping from 3
    // back to 0.
    row.V2 = (v1 + 1) % 4;
    part.LineExtras.push_back(row);
  }
};

// Visible lines of types 0, 1 and 2 go to Lines0, Lines1 and Lines2 as the segment from corner V1
// to V2. A hidden line and one of type 3 add nothing, and a flap goes to Flaps whatever its type.
// The flap on the edge from corner 3 to corner 0 starts with those corners, (0,10) and then (0,0).
TEST(PartBuilder, LinesSortedByType) {
  LineFixture f;
  f.Add(1, false, false, 0);
  f.Add(2, false, false, 1);
  f.Add(0, false, false, 2);
  f.Add(1, false, true, 3);  // hidden
  f.Add(3, false, false, 3);  // no such type
  f.Add(2, true, false, 3);  // a flap, whatever its type
  TYoxPart2d part;
  CollectPartLines(f.object, f.part, part);
  ASSERT_EQ(part.Lines1.Count(), 1);
  ASSERT_EQ(part.Lines2.Count(), 1);
  ASSERT_EQ(part.Lines0.Count(), 1);
  auto same = [](const TEdge& e, float ax, float ay, float bx, float by) {
    return e[0].X == ax && e[0].Y == ay && e[1].X == bx && e[1].Y == by;
  };
  EXPECT_TRUE(same(part.Lines1[0], 0, 0, 10, 0));
  EXPECT_TRUE(same(part.Lines2[0], 10, 0, 10, 10));
  EXPECT_TRUE(same(part.Lines0[0], 10, 10, 0, 10));
  ASSERT_EQ(part.Flaps.Count(), 1);
  EXPECT_EQ(part.Flaps[0].Points[0].X, 0);
  EXPECT_EQ(part.Flaps[0].Points[0].Y, 10);
  EXPECT_EQ(part.Flaps[0].Points[1].X, 0);
  EXPECT_EQ(part.Flaps[0].Points[1].Y, 0);
  // The flap's working values never reach the model's rows.
  EXPECT_EQ(f.part.LineExtras[5].IsTriangle, 0);
  EXPECT_EQ(f.part.LineExtras[5].P3[0], 0);
}

TEST(PartBuilder, LinesWithIndicesOutsideTheirArraysAddNothing) {
  struct Case {
    const char* what;
    int32_t face, v1, v2;
  };
  const Case cases[] = {
      {"face past the object", 1, 0, 1}, {"negative face", -1, 0, 1}, {"first corner past the face", 0, 4, 0},
      {"second corner past the face", 0, 3, 4}, {"negative corner", 0, -1, 0}, {"corner far out", 0, 0, INT32_MAX},
  };
  // Each bad index is tried on an ordinary line and on a flap, and neither may add anything.
  for (const bool flap : {false, true}) {
    for (const Case& c : cases) {
      LineFixture f;
      f.Add(1, flap, false, 0, c.face);
      f.part.LineExtras[0].V1 = c.v1;
      f.part.LineExtras[0].V2 = c.v2;
      TYoxPart2d part;
      CollectPartLines(f.object, f.part, part);
      EXPECT_EQ(part.Lines1.Count() + part.Flaps.Count(), 0) << c.what << (flap ? " (flap)" : "");
    }
  }
  // A line table shorter than the lines: the lines without a row add nothing.
  LineFixture f;
  f.Add(1, false, false, 0);
  f.Add(1, false, false, 1);
  // The second line loses its row, so only the first line reaches Lines1.
  f.part.LineExtras.resize(1);
  TYoxPart2d part;
  CollectPartLines(f.object, f.part, part);
  EXPECT_EQ(part.Lines1.Count(), 1);
}

// Corners are narrowed to single precision. 0.1 becomes the nearest single, and 1e40, beyond the
// single range, becomes infinity. A face without corners stays in the list as an empty face rather
// than being dropped.
TEST(PartBuilder, OutlinerFacesAreNarrowedCorners) {
  TPdoFaceList faces;
  faces.Add(Face(0, 0, {{0.1, 0.2}, {1e40, -3}}));
  faces.Add(Face(0, 0, {}));
  const TOutlinerFaceList out = BuildOutlinerFaces(faces);
  ASSERT_EQ(out.Count(), 2);
  ASSERT_EQ(out[0].Points.size(), 2u);
  EXPECT_EQ(out[0].Points[0].X, 0.1f);
  EXPECT_EQ(out[0].Points[0].Y, 0.2f);
  EXPECT_EQ(out[0].Points[1].X, std::numeric_limits<float>::infinity());
  EXPECT_EQ(out[1].Points.size(), 0u);
}

}  // namespace
}  // namespace vellumark
