#pragma once
// Finds the cut line of one unfolded part: the edges that belong to exactly
// one of its faces, chained into outline polygons. Works on 2D coordinates
// alone; polygons are neither oriented nor told apart as outer line or hole.
#include <array>

#include "pdo/pdo_common.h"
#include "platform/struct_list.h"

namespace vellumark {

// One point of a part, in millimetres, part-local.
struct TEdgeVertex {
  float X = 0;
  float Y = 0;
};

// A segment: element 0 the start, element 1 the end.
using TEdge = std::array<TEdgeVertex, 2>;
static_assert(sizeof(TEdge) == 16, "an edge is four packed singles");

using TEdgeList = TGenericStructList<TEdge>;
using TEdgeVertexList = TGenericStructList<TEdgeVertex>;
// The outline polygons of one part, each a list of points.
using TOutlineList = TGenericStructList<TEdgeVertexList>;

// One face of a part as a flat polygon: its corners in face order.
struct TOutlinerFace {
  TSharedList<TEdgeVertex> Points;
};
using TOutlinerFaceList = TGenericStructList<TOutlinerFace>;

// The part's boundary edges: every face edge (corner to next corner, then the
// closing edge) with pairs of exactly equal edges (either direction) cancelled
// in order, then without every edge that another remaining edge matches within
// 0.04 mm. Order: as the edges survive in the collected list. A face without
// corners has no edges, and an edge with a coordinate that is not a finite
// number is never a boundary edge.
TEdgeList FindOutlineEdges(const TOutlinerFaceList& faces);

// The boundary edges chained into polygons: start at the first unused edge,
// follow the first unused edge with an end within 0.04 mm of the current
// point. The list passed in is not changed. Takes any edge list: an end that
// is not a finite number is near no point.
TOutlineList ChainOutlines(const TEdgeList& edges);

// Both coordinate differences (in single precision) at most tolerance.
bool SameVertexTol(const TEdgeVertex& a, const TEdgeVertex& b, float tolerance);
// Both coordinate differences strictly below 0.04.
bool SameVertex(const TEdgeVertex& a, const TEdgeVertex& b);
// Equal within tolerance in the same or the reverse direction.
bool SameEdge(const TEdge& e1, const TEdge& e2, float tolerance);

}  // namespace vellumark
