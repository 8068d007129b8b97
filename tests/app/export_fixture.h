#pragma once
// A small model for export tests: one part of three triangles folded one
// way and then the other, so it has a solid and a dashed fold line, and a
// flap on its bottom edge; one text block and one picture beside it.
#include <cmath>
#include <vector>

#include "pdo/pdo_common.h"
#include "support/pdo_writer.h"

namespace vellumark::test {

// The sheet, part-local (y down):
//
//   v2 (0,10) ---- v3 (10,10)
//     |  F0  / F1 |  F2   .
//   v0 (0,0) -- v1 (10,0) -- v4 (20,0)        [flap below v1-v0]
//
// F0 = v0 v2 v1, F1 = v1 v2 v3, F2 = v1 v3 v4; v3 stands 3 mm out of the
// plane, so F0|F1 folds one way (type 1) and F1|F2 the other (type 2).
inline TPdoStructure MakeFoldStripModel(const TTestTexture& picture) {
  TPdoStructure m = MakeMinimalModel(5);
  m.Header.Codepage = "Windows-1252";
  m.Settings.HidingAngle = 180;
  m.Settings.PageType = 0;  // A4 portrait
  m.Settings.HorizontalMargin = 10;
  m.Settings.VerticalMargin = 10;

  TPdoObject strip;
  strip.Name = "strip";
  const double pos[5][3] = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {10, 10, 3}, {20, 0, 0}};
  for (const auto& p : pos) strip.Vertices.push_back({p[0], p[1], p[2]});
  auto face = [&](std::initializer_list<int32_t> ids) {
    TPdoFace f;
    f.MaterialIndex = 0;
    std::vector<int32_t> v(ids);
    // The normal of the corner order, from the 3D positions.
    double a[3], b[3];
    for (int i = 0; i < 3; ++i) {
      a[i] = pos[v[1]][i] - pos[v[0]][i];
      b[i] = pos[v[2]][i] - pos[v[0]][i];
    }
    const double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int i = 0; i < 3; ++i) f.Normal[i] = n[i] / len;
    for (int32_t id : ids) {
      TPdoFace2DVertex c;
      c.IdVertex = id;
      c.X = pos[id][0];
      c.Y = pos[id][1];
      c.U = pos[id][0] / 20;
      c.V = pos[id][1] / 10;
      f.Vertices.push_back(c);
    }
    return f;
  };
  strip.Faces.push_back(face({0, 2, 1}));
  strip.Faces.push_back(face({1, 2, 3}));
  strip.Faces.push_back(face({1, 3, 4}));
  // The flap stands on the line from v1 to v0: 5 mm high, sides at 60 degrees.
  TPdoFace2DVertex& flap_corner = strip.Faces[0].Vertices[2];
  flap_corner.Flap = 1;
  flap_corner.FlapHeight = 5;
  flap_corner.FlapAngleA = M_PI / 3;
  flap_corner.FlapAngleB = M_PI / 3;
  strip.Edges.push_back(TPdoEdge{0, 1, 2, 1, 0, 0, 0});   // F0 | F1 along v2-v1
  strip.Edges.push_back(TPdoEdge{1, 2, 3, 1, 0, 0, 0});   // F1 | F2 along v3-v1
  strip.Edges.push_back(TPdoEdge{0, -1, 1, 0, 0, 0, 0});  // the flap's edge v1-v0
  m.Objects.push_back(strip);

  TPdoMaterial paper;
  paper.Name = "paper";
  paper.Color[0] = 1.0f;
  paper.Color[1] = 0.5f;
  paper.Color[2] = 0.25f;
  paper.Color[3] = 1.0f;
  m.Materials.push_back(paper);

  TPdoPart part;
  part.ObjectIndex = 0;
  part.Name = "strip-1";
  part.BoundingBox = {20, 30, 20, 10};
  auto line = [](int32_t face_index, int32_t vertex, bool second) {
    TPdoLine l;
    l.Type = 1;
    l.FaceIndex = face_index;
    l.VertexIndex = vertex;
    l.HasSecond = second;
    return l;
  };
  part.Lines.push_back(line(0, 2, true));   // fold F0 | F1
  part.Lines.push_back(line(1, 3, true));   // fold F1 | F2
  part.Lines.push_back(line(0, 1, false));  // flap line
  m.Parts.push_back(part);

  TPdoTextBlock text;
  text.FontName = "Arial";
  text.FontSize = 16;
  text.BoundingBox = {50, 20, 40, 12};
  text.Lines.push_back("Fold & glue");
  text.Lines.push_back("<strip>");
  m.TextBlocks.push_back(text);

  TPdoImage image;
  image.BoundingBox = {100, 60, 30, 15};
  image.Texture = picture.Ref();
  m.Images.push_back(image);
  return m;
}

}  // namespace vellumark::test
