#pragma once
// Fold classification of the model's edges, the table that tells every part
// line its fold type, flap flag and corner positions, and the flaps (glue
// tabs) built on flap lines and cut back against the part's outline.
#include <cstdint>
#include <optional>

#include "pdo/pdo_common.h"
#include "platform/struct_list.h"
#include "unfold/part_outliner.h"

namespace vellumark {

// One flap polygon. Points: V1 (where the flap line starts), V2 (where it
// ends), P3 (corner beside V2, or a triangle's apex), P4 (corner beside V1);
// only the first Count points belong to the polygon.
struct TFlap {
  uint8_t IsTriangle = 0;
  uint8_t Count = 0;
  TEdgeVertex Points[4];
};
using TFlapList = TGenericStructList<TFlap>;

// Writes TPdoEdge.FoldType of every edge of every object of the model (whose
// arrays are shared with every copy of it): 0 no fold line, 1 and 2 the two
// fold directions. An edge whose faces or vertices lie outside the object's
// arrays, whose first face has no corners, or whose side test or angle is not
// a number, gets 0.
void ClassifyFoldEdges(const TPdoStructure& pdo);

// Sizes and fills TPdoPart.LineExtras of every part: Type, IsFlap, V1, V2
// (P3, P4 and IsTriangle are left as they are). A line of a part that names no
// object, or on a face outside its object, gets Type, IsFlap, V1 and V2 0.
// V1 and V2 are 0 when no corner of the face names the line's vertex (or the
// face has none), so the caller checks them against the face before use.
void BuildPartLineTable(const TPdoStructure& pdo);

// The flap of one flap line. row is a working copy of the line's table row
// (P3, P4 and IsTriangle are filled in it); first and second are the corners
// at V1 and V2. A line of length 0, or one whose corners are not finite,
// gives no flap. A trapezoid whose corners are not finite (a flap angle whose
// sine is 0, a height that is no number) becomes a triangle; a triangle whose
// apex is not finite gives no flap. Every point of a flap is finite.
std::optional<TFlap> BuildFlap(TPdoLineExtra& row, const TPdoFace2DVertex& first, const TPdoFace2DVertex& second);

// Shortens the flaps in place where their sides run into the outline edges.
void ClipFlapsToOutline(TFlapList& flaps, const TEdgeList& outline_edges);

}  // namespace vellumark
