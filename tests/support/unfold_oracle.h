#pragma once
// Plain versions of the unfolding's searches over a part's edges: every edge
// tested against the whole list, one by one, exactly as the behaviour is
// described. The program's own versions use hash tables and grids and must
// give byte for byte the same lists; tests and benchmarks compare the two.
//
// They carry the same guards as the program: edges with a coordinate that is
// not finite are not boundary edges, faces without corners have no edges, and
// a line whose object or face lies outside the model gets a row of zeros.
#include "pdo/pdo_common.h"
#include "unfold/part_outliner.h"
#include "unfold/tabs.h"

namespace vellumark::test {

TEdgeList OracleFindOutlineEdges(const TOutlinerFaceList& faces);
TOutlineList OracleChainOutlines(const TEdgeList& edges);
void OracleBuildPartLineTable(const TPdoStructure& pdo);
void OracleClipFlapsToOutline(TFlapList& flaps, const TEdgeList& outline_edges);

}  // namespace vellumark::test
