/*
 * Reference versions of four unfolding steps that scan whole lists with no index.
 * OracleFindOutlineEdges cancels edges shared by faces, OracleChainOutlines links the edges that
 * remain into point lists, and OracleClipFlapsToOutline pulls flap points back inside those edges.
 * OracleBuildPartLineTable fills each part's line rows from its object's edges and works on its
 * own. Vertex and edge lookups take the first match in list order, which fixes the order of the
 * edges and outlines returned.
 */
#include "support/unfold_oracle.h"

#include <cmath>

namespace vellumark::test {

namespace {

bool IsFiniteEdge(const TEdge& e) {
  return std::isfinite(e[0].X) && std::isfinite(e[0].Y) && std::isfinite(e[1].X) && std::isfinite(e[1].Y);
}

// Removes the first listed edge equal to e (exactly, either direction), or
// appends e.
void AddOrCancelEdge(TEdgeList& list, const TEdge& e) {
  for (int32_t i = 0; i < list.Count(); ++i) {
    // Tolerance 0 makes this an exact match, so copies of a shared edge that differ at all both
    // stay here and are left for the 0.04 filter below.
    if (SameEdge(list[i], e, 0.0f)) {
      list.Remove(list.GetItem(i));
      return;
    }
  }
  list.Add(e);
}

bool FindEdgeAt(const TEdgeList& list, const TEdgeVertex& p, TEdge& found) {
  for (const TEdge& e : list) {
    if (SameVertex(e[0], p) || SameVertex(e[1], p)) {
      found = e;
      return true;
    }
  }
  return false;
}

float MaxOf(float a, float b) { return a > b ? a : b; }
float MinOf(float a, float b) { return a < b ? a : b; }

// Intersects the infinite lines through p1,p2 and p3,p4, not the segments. It fails for parallel
// lines (d of 0) or a NaN d. Example: (0,0)-(2,2) against (0,2)-(2,0) gives d = -8, a = 0, b = -4
// and at = (-8/-8, -8/-8) = (1,1).
bool LinesCross(TEdgeVertex p1, TEdgeVertex p2, TEdgeVertex p3, TEdgeVertex p4, TEdgeVertex& at) {
  const float d = (p1.X - p2.X) * (p3.Y - p4.Y) - (p1.Y - p2.Y) * (p3.X - p4.X);
  if (d == 0.0f || d != d) return false;
  const float a = p1.X * p2.Y - p1.Y * p2.X;
  const float b = p3.X * p4.Y - p3.Y * p4.X;
  at.X = ((p3.X - p4.X) * a - (p1.X - p2.X) * b) / d;
  at.Y = ((p3.Y - p4.Y) * a - (p1.Y - p2.Y) * b) / d;
  return true;
}

// Moves point ei toward point si wherever a listed edge crosses the side between them, and point
// si never moves. Each cut shrinks the box, so later edges are tested against the shortened side
// and the end only moves closer to si.
void ShortenSide(TFlap& flap, int si, int ei, const TEdgeList& edges) {
  const TEdgeVertex s = flap.Points[si];
  TEdgeVertex e = flap.Points[ei];
  float min_x = MinOf(s.X, e.X), max_x = MaxOf(s.X, e.X), min_y = MinOf(s.Y, e.Y), max_y = MaxOf(s.Y, e.Y);
  bool moved = false;
  for (const TEdge& edge : edges) {
    const TEdgeVertex a = edge[0], b = edge[1];
    if (!(MaxOf(a.X, b.X) > min_x && MinOf(a.X, b.X) < max_x && MaxOf(a.Y, b.Y) > min_y &&
          MinOf(a.Y, b.Y) < max_y))
      continue;
    // An edge is skipped when some end has the start's x and some end has the start's y, which
    // covers every edge through point si itself.
    if ((a.X == s.X || b.X == s.X) && (a.Y == s.Y || b.Y == s.Y)) continue;
    TEdgeVertex at;
    if (!LinesCross(s, e, a, b, at)) continue;
    if (!(min_x <= at.X && at.X <= max_x && min_y <= at.Y && at.Y <= max_y)) continue;
    e = at;
    min_x = MinOf(s.X, e.X), max_x = MaxOf(s.X, e.X), min_y = MinOf(s.Y, e.Y), max_y = MaxOf(s.Y, e.Y);
    moved = true;
  }
  // After a cut, the end is pulled back by a fifth of the remaining side: start (0,0) and a
  // crossing at (10,0) give (8,0).
  if (moved && (e.X != s.X || e.Y != s.Y)) {
    const float dx = e.X - s.X, dy = e.Y - s.Y;
    e.X = static_cast<float>(e.X - 0.2 * dx);
    e.Y = static_cast<float>(e.Y - 0.2 * dy);
  }
  if (moved) flap.Points[ei] = e;
}

// Uses the first corner whose vertex id is v: V1 is its position and V2 the next one, wrapping to
// 0. IsFlap is never cleared here, and the row stays as it is when no corner matches.
void LineVertices(TPdoLineExtra& row, const TPdoLine& line, const TSharedList<TPdoFace2DVertex>& corners, int32_t v) {
  for (size_t k = 0; k < corners.size(); ++k) {
    if (corners[k].IdVertex == v) {
      row.V1 = static_cast<int32_t>(k);
      row.V2 = k + 1 == corners.size() ? 0 : static_cast<int32_t>(k + 1);
      if (corners[k].Flap == 1 && !line.HasSecond) row.IsFlap = true;
      return;
    }
  }
}

}  // namespace

TEdgeList OracleFindOutlineEdges(const TOutlinerFaceList& faces) {
  TEdgeList collected;
  for (const TOutlinerFace& face : faces) {
    const size_t n = face.Points.size();
    if (n == 0) continue;
    for (size_t j = 0; j + 1 < n; ++j) AddOrCancelEdge(collected, {face.Points[j], face.Points[j + 1]});
    AddOrCancelEdge(collected, {face.Points[n - 1], face.Points[0]});
  }
  TEdgeList result;
  // The count includes e itself. Only edges with no other edge within 0.04 are kept, so near
  // copies that survived exact cancelling are both dropped.
  for (const TEdge& e : collected) {
    int count = 0;
    for (const TEdge& other : collected)
      if (SameEdge(e, other, 0.04f) && ++count > 1) break;
    if (count <= 1 && IsFiniteEdge(e)) result.Add(e);
  }
  return result;
}

TOutlineList OracleChainOutlines(const TEdgeList& edges) {
  TEdgeList w;
  w.Assign(edges);
  TOutlineList result;
  while (w.Count() > 0) {
    const TEdge first = w.GetItem(0);
    w.Remove(first);
    TEdgeVertexList polygon;
    polygon.Add(first[0]);
    // c is appended only inside this loop. A polygon that empties w therefore lacks its final
    // point, while one stopped by a missing neighbour appends it, so a closed loop that is not the
    // last repeats its start.
    TEdgeVertex c = first[1];
    while (w.Count() > 0) {
      TEdge f;
      const bool found = FindEdgeAt(w, c, f);
      polygon.Add(c);
      if (!found) break;
      w.Remove(f);
      c = SameVertex(c, f[0]) ? f[1] : f[0];
    }
    result.Add(polygon);
  }
  return result;
}

void OracleBuildPartLineTable(const TPdoStructure& pdo) {
  for (const TPdoPart& part : pdo.Parts) {
    part.LineExtras.resize(part.Lines.size());
    for (size_t i = 0; i < part.Lines.size(); ++i) {
      const TPdoLine& line = part.Lines[i];
      TPdoLineExtra& row = part.LineExtras[i];
      row.IsFlap = false;
      row.V1 = row.V2 = row.Type = 0;
      if (part.ObjectIndex < 0 || static_cast<size_t>(part.ObjectIndex) >= pdo.Objects.size()) continue;
      const TPdoObject& object = pdo.Objects[part.ObjectIndex];
      const int32_t f = line.FaceIndex, v = line.VertexIndex;
      if (f < 0 || static_cast<size_t>(f) >= object.Faces.size()) continue;
      // Every edge is scanned and later matches overwrite earlier ones, so the last edge matching
      // the face and corner decides V1, V2 and Type.
      for (const TPdoEdge& edge : object.Edges) {
        if (edge.Face1 == f && edge.Vertex1 == v) {
          LineVertices(row, line, object.Faces[f].Vertices, v);
          row.Type = edge.FoldType;
          if (row.IsFlap) {
            if (edge.Face2 == -1) row.Type = line.Type;
          } else if (edge.OneSided == 1 || !line.HasSecond) {
            row.Type = 0;
          }
        }
        if (edge.Face2 != -1 && edge.Face2 == f && edge.Vertex2 == v) {
          LineVertices(row, line, object.Faces[f].Vertices, v);
          row.Type = edge.FoldType;
          if (!row.IsFlap && (edge.OneSided == 1 || !line.HasSecond)) row.Type = 0;
        }
      }
    }
  }
}

void OracleClipFlapsToOutline(TFlapList& flaps, const TEdgeList& outline_edges) {
  for (int32_t i = 0; i < flaps.Count(); ++i) {
    TFlap flap = flaps.GetItem(i);
    // Each call starts from the points as earlier calls left them. A triangle's point 2 is cut
    // from points 0 and then 1; otherwise point 3 is cut from 0 and 1, then point 2 from 1, 0 and
    // 3.
    if (flap.Count == 3) {
      ShortenSide(flap, 0, 2, outline_edges);
      ShortenSide(flap, 1, 2, outline_edges);
    } else {
      ShortenSide(flap, 0, 3, outline_edges);
      ShortenSide(flap, 1, 3, outline_edges);
      ShortenSide(flap, 1, 2, outline_edges);
      ShortenSide(flap, 0, 2, outline_edges);
      ShortenSide(flap, 3, 2, outline_edges);
    }
    flaps.SetItem(i, flap);
  }
}

}  // namespace vellumark::test
