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
// fold directions.
void ClassifyFoldEdges(const TPdoStructure& pdo);

// Sizes and fills TPdoPart.LineExtras of every part: Type, IsFlap, V1, V2.
void BuildPartLineTable(const TPdoStructure& pdo);

// The flap of one flap line. row is a working copy of the line's table row
// (P3, P4 and IsTriangle are filled in it); first and second are the corners
// at V1 and V2. A line of length 0, or one whose corners are not finite,
// gives no flap.
std::optional<TFlap> BuildFlap(TPdoLineExtra& row, const TPdoFace2DVertex& first, const TPdoFace2DVertex& second);

// Shortens the flaps in place where their sides run into the outline edges.
void ClipFlapsToOutline(TFlapList& flaps, const TEdgeList& outline_edges);

}  // namespace vellumark
