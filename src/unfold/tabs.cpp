#include "unfold/tabs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "raster/numeric_helpers.h"
#include "unfold/key_table.h"
#include "unfold/unfold_checks.h"

namespace vellumark {

namespace {

constexpr double kDegPerRad = 180.0 / std::numbers::pi;
constexpr double kRadPerDeg = std::numbers::pi / 180.0;

double RadToDeg(double rad) { return rad * kDegPerRad; }
double DegToRad(double deg) { return deg * kRadPerDeg; }

bool IsFinite(const TEdgeVertex& p) { return std::isfinite(p.X) && std::isfinite(p.Y); }

TEdgeVertex Narrow(double x, double y) { return {static_cast<float>(x), static_cast<float>(y)}; }

// ------------------------------------------------------- fold classification

// The position after the first corner that names vertex_id (0 after the last
// corner, and 0 when no corner names it).
size_t NextFaceVertex(int32_t vertex_id, const TSharedList<TPdoFace2DVertex>& corners) {
  for (size_t i = 0; i < corners.size(); ++i)
    if (corners[i].IdVertex == vertex_id) return i + 1 == corners.size() ? 0 : i + 1;
  return 0;
}

// Fold type of one edge. An edge whose faces or corner vertices lie outside
// the object's arrays, or whose first face has no corners, is no fold line.
void ClassifyFoldEdge(const TPdoObject& object, TPdoEdge& edge, float min_angle) {
  edge.FoldType = 0;
  if (edge.Face2 == -1) return;
  if (!IndexIn(edge.Face1, object.Faces.size()) || !IndexIn(edge.Face2, object.Faces.size())) return;
  const TPdoFace& f1 = object.Faces[edge.Face1];
  const TPdoFace& f2 = object.Faces[edge.Face2];
  const size_t n = f1.Vertices.size();
  if (n == 0) return;
  // With F1 running the edge from Vertex1 to Vertex2, corner k is the edge's
  // second vertex and m the next corner, so d points from the edge into F1.
  const size_t k = NextFaceVertex(edge.Vertex1, f1.Vertices);
  const size_t m = k + 1 < n ? k + 1 : 0;
  const int32_t id_k = f1.Vertices[k].IdVertex;
  const int32_t id_m = f1.Vertices[m].IdVertex;
  if (!IndexIn(id_k, object.Vertices.size()) || !IndexIn(id_m, object.Vertices.size())) return;
  const TPdo3DVertex& pk = object.Vertices[id_k];
  const TPdo3DVertex& pm = object.Vertices[id_m];
  const double s =
      (pm.X - pk.X) * f2.Normal[0] + (pm.Y - pk.Y) * f2.Normal[1] + (pm.Z - pk.Z) * f2.Normal[2];
  // A side test that is not a number tells neither direction.
  if (std::isnan(s)) return;
  const int32_t type = s < 0 ? 1 : (s > 0 ? 2 : 0);
  const float c = static_cast<float>(f1.Normal[0] * f2.Normal[0] + f1.Normal[1] * f2.Normal[1] +
                                     f1.Normal[2] * f2.Normal[2]);
  // Nor does an angle that cannot be measured (the clamp would make it 180).
  if (std::isnan(c)) return;
  const double angle = RadToDeg(std::acos(static_cast<double>(ClampSingle(-1.0f, c, 1.0f))));
  edge.FoldType = angle < min_angle ? 0 : type;
}

// ------------------------------------------------------------ part line table

// The corner of the line's start vertex gives the row's positions and, on a
// line with one face in the part, its flap flag.
void FindLineVertices(TPdoLineExtra& row, const TPdoLine& line, const TSharedList<TPdoFace2DVertex>& corners,
                      int32_t vertex_id) {
  const size_t n = corners.size();
  for (size_t k = 0; k < n; ++k) {
    if (corners[k].IdVertex != vertex_id) continue;
    row.V1 = static_cast<int32_t>(k);
    row.V2 = k + 1 == n ? 0 : static_cast<int32_t>(k + 1);
    if (corners[k].Flap == 1 && !line.HasSecond) row.IsFlap = true;
    return;
  }
}

uint64_t FaceVertexKey(int32_t face, int32_t vertex) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(face)) << 32) | static_cast<uint32_t>(vertex);
}

// For each (face, vertex) pair, the last edge test of the object that matches
// a line with that face and start vertex. Edge i's first-face test is event
// 2i, its second-face test 2i + 1; the later event decides the line's type.
class TLineEdgeIndex {
 public:
  explicit TLineEdgeIndex(const TPdoObject& object) : last_(object.Edges.size() * 2) {
    for (size_t i = 0; i < object.Edges.size(); ++i) {
      const TPdoEdge& e = object.Edges[i];
      Note(FaceVertexKey(e.Face1, e.Vertex1), static_cast<uint32_t>(2 * i));
      if (e.Face2 != -1) Note(FaceVertexKey(e.Face2, e.Vertex2), static_cast<uint32_t>(2 * i + 1));
    }
  }
  uint32_t LastEvent(int32_t face, int32_t vertex) const { return last_.Find(FaceVertexKey(face, vertex)); }

 private:
  void Note(uint64_t key, uint32_t event) {
    bool added = false;
    last_.Insert(key, event, added) = event;
  }
  TKeyTable last_;
};

// Scanning every edge of the object for each line would give the same row:
// FindLineVertices gives the same result at every matching edge, and the last
// match alone decides the type.
void FillLineRow(TPdoLineExtra& row, const TPdoLine& line, const TPdoObject& object,
                 const TLineEdgeIndex& index) {
  row.IsFlap = false;
  row.V1 = 0;
  row.V2 = 0;
  row.Type = 0;
  // A line on a face outside the object contributes nothing.
  if (!IndexIn(line.FaceIndex, object.Faces.size())) return;
  const uint32_t event = index.LastEvent(line.FaceIndex, line.VertexIndex);
  if (event == TKeyTable::kNone) return;
  FindLineVertices(row, line, object.Faces[line.FaceIndex].Vertices, line.VertexIndex);
  const TPdoEdge& edge = object.Edges[event / 2];
  row.Type = edge.FoldType;
  if (row.IsFlap) {
    // Only a first-face match can have no second face.
    if (edge.Face2 == -1) row.Type = line.Type;
  } else if (edge.OneSided == 1 || !line.HasSecond) {
    row.Type = 0;
  }
}

// -------------------------------------------------------------------- flaps

struct TFlapLine {
  double X1, Y1, X2, Y2, Dx, Dy;
  double Alpha;  // direction, degrees, -180 < Alpha <= 180
};

void FlapTrapezoid(TPdoLineExtra& row, const TPdoFace2DVertex& start, const TFlapLine& line) {
  const double h = start.FlapHeight;
  const double a1 = RadToDeg(start.FlapAngleA);
  const double a2 = RadToDeg(start.FlapAngleB);
  const double phi1 = DegToRad(line.Alpha + 180 - a1);
  const double phi2 = DegToRad(line.Alpha + a2);
  const double side1 = h / std::sin(DegToRad(a1));
  const double side2 = h / std::sin(DegToRad(a2));
  row.P3[0] = line.X2 + side1 * std::cos(phi1);
  row.P3[1] = line.Y2 + side1 * std::sin(phi1);
  row.P4[0] = line.X1 + side2 * std::cos(phi2);
  row.P4[1] = line.Y1 + side2 * std::sin(phi2);
}

void FlapTriangle(TPdoLineExtra& row, const TPdoFace2DVertex& start, const TFlapLine& line) {
  const double h = start.FlapHeight;
  const double up = DegToRad(line.Alpha + 90);
  row.P3[0] = line.X1 + (line.Dx / 2 + h * std::cos(up));
  row.P3[1] = line.Y1 + (line.Dy / 2 + h * std::sin(up));
}

// -1, 0 or +1; a component below 0.1 in size counts as 0.
int SignOf(double v) {
  if (std::fabs(v) < 0.1) return 0;
  return v > 0 ? 1 : -1;
}

// --------------------------------------------------------------- flap clipping

// Larger and smaller of two singles as the clip test takes them: the second
// value when the comparison fails, NaN included.
float MaxOf(float a, float b) { return a > b ? a : b; }
float MinOf(float a, float b) { return a < b ? a : b; }

TEdge PackSegment(float x1, float y1, float x2, float y2) { return {TEdgeVertex{x1, y1}, TEdgeVertex{x2, y2}}; }

// Crossing of the infinite lines through p1, p2 and p3, p4, single precision.
bool SegmentsCross(const TEdge& first, const TEdge& second, TEdgeVertex& crossing) {
  const float x1 = first[0].X, y1 = first[0].Y, x2 = first[1].X, y2 = first[1].Y;
  const float x3 = second[0].X, y3 = second[0].Y, x4 = second[1].X, y4 = second[1].Y;
  const float d = (x1 - x2) * (y3 - y4) - (y1 - y2) * (x3 - x4);
  if (d == 0.0f || std::isnan(d)) return false;
  const float a = x1 * y2 - y1 * x2;
  const float b = x3 * y4 - y3 * x4;
  crossing.X = ((x3 - x4) * a - (x1 - x2) * b) / d;
  crossing.Y = ((y3 - y4) * a - (y1 - y2) * b) / d;
  return true;
}

struct TBox {
  float MinX, MaxX, MinY, MaxY;
};

TBox BoxOf(const TEdgeVertex& s, const TEdgeVertex& e) {
  return {MinOf(s.X, e.X), MaxOf(s.X, e.X), MinOf(s.Y, e.Y), MaxOf(s.Y, e.Y)};
}

// The outline edges filed in a uniform grid by their boxes, so that a flap
// side looks only at edges whose box can overlap its own. Edges with a
// coordinate that is not finite, and edges that span many cells, are offered
// to every side; a side whose box is not finite is offered every edge.
class TEdgeBoxGrid {
 public:
  explicit TEdgeBoxGrid(const TEdgeList& edges) : edges_(edges), stamp_(edges.Count(), 0) {
    const size_t n = static_cast<size_t>(edges.Count());
    bool any = false;
    for (const TEdge& e : edges) {
      if (!IsFinite(e[0]) || !IsFinite(e[1])) continue;
      for (const TEdgeVertex& p : e) {
        if (!any) {
          x0_ = x1_ = p.X;
          y0_ = y1_ = p.Y;
          any = true;
        }
        x0_ = std::min<double>(x0_, p.X);
        x1_ = std::max<double>(x1_, p.X);
        y0_ = std::min<double>(y0_, p.Y);
        y1_ = std::max<double>(y1_, p.Y);
      }
    }
    size_t cells = 1;
    while (cells * cells < n && cells < kMaxCellsPerSide) ++cells;
    side_ = static_cast<int>(cells);
    cell_w_ = (x1_ - x0_) / side_;
    cell_h_ = (y1_ - y0_) / side_;

    std::vector<uint32_t> counts(cells * cells + 1, 0);
    const auto for_cells = [&](const TEdge& e, auto fn) {
      const int cx0 = CellX(MinOf(e[0].X, e[1].X)), cx1 = CellX(MaxOf(e[0].X, e[1].X));
      const int cy0 = CellY(MinOf(e[0].Y, e[1].Y)), cy1 = CellY(MaxOf(e[0].Y, e[1].Y));
      for (int cy = cy0; cy <= cy1; ++cy)
        for (int cx = cx0; cx <= cx1; ++cx) fn(static_cast<size_t>(cy) * cells + cx);
    };
    const auto filed = [&](const TEdge& e) {
      if (!IsFinite(e[0]) || !IsFinite(e[1])) return false;
      const int64_t w = CellX(MaxOf(e[0].X, e[1].X)) - CellX(MinOf(e[0].X, e[1].X)) + 1;
      const int64_t h = CellY(MaxOf(e[0].Y, e[1].Y)) - CellY(MinOf(e[0].Y, e[1].Y)) + 1;
      return w * h <= kMaxCellsPerEdge;
    };
    for (int32_t i = 0; i < edges.Count(); ++i) {
      if (filed(edges[i]))
        for_cells(edges[i], [&](size_t c) { ++counts[c + 1]; });
      else
        always_.push_back(static_cast<uint32_t>(i));
    }
    for (size_t c = 0; c < cells * cells; ++c) counts[c + 1] += counts[c];
    start_ = counts;
    items_.resize(counts.back());
    for (int32_t i = 0; i < edges.Count(); ++i)
      if (filed(edges[i])) for_cells(edges[i], [&](size_t c) { items_[counts[c]++] = static_cast<uint32_t>(i); });
  }

  // Indices, ascending, of every edge whose box may overlap box.
  void Candidates(const TBox& box, std::vector<uint32_t>& out) {
    out.clear();
    const bool finite =
        std::isfinite(box.MinX) && std::isfinite(box.MaxX) && std::isfinite(box.MinY) && std::isfinite(box.MaxY);
    if (!finite) {
      for (int32_t i = 0; i < edges_.Count(); ++i) out.push_back(static_cast<uint32_t>(i));
      return;
    }
    ++query_;
    const int cx0 = CellX(box.MinX), cx1 = CellX(box.MaxX);
    const int cy0 = CellY(box.MinY), cy1 = CellY(box.MaxY);
    for (int cy = cy0; cy <= cy1; ++cy)
      for (int cx = cx0; cx <= cx1; ++cx) {
        const size_t c = static_cast<size_t>(cy) * side_ + cx;
        for (uint32_t at = start_[c]; at < start_[c + 1]; ++at) {
          const uint32_t i = items_[at];
          if (stamp_[i] != query_) {
            stamp_[i] = query_;
            out.push_back(i);
          }
        }
      }
    out.insert(out.end(), always_.begin(), always_.end());
    std::sort(out.begin(), out.end());
  }

 private:
  // Up to 256 x 256 cells, about one per edge; an edge over more than 16
  // cells is cheaper to test on every side than to file.
  static constexpr size_t kMaxCellsPerSide = 256;
  static constexpr int64_t kMaxCellsPerEdge = 16;

  // Monotone in v and clamped to the grid, so boxes that share a point share
  // a cell.
  int CellX(float v) const { return Cell(v, x0_, cell_w_); }
  int CellY(float v) const { return Cell(v, y0_, cell_h_); }
  int Cell(float v, double origin, double width) const {
    if (!(width > 0)) return 0;
    const double c = std::floor((static_cast<double>(v) - origin) / width);
    if (!(c > 0)) return 0;
    return c >= side_ ? side_ - 1 : static_cast<int>(c);
  }

  const TEdgeList& edges_;
  double x0_ = 0, x1_ = 0, y0_ = 0, y1_ = 0;
  int side_ = 1;
  double cell_w_ = 0, cell_h_ = 0;
  std::vector<uint32_t> start_;
  std::vector<uint32_t> items_;
  std::vector<uint32_t> always_;
  std::vector<uint32_t> stamp_;
  uint32_t query_ = 0;
};

// Moves point end_at of the flap towards point start_at where the side
// between them runs into an outline edge: to the crossing nearest the start,
// then back by a fifth of what is left.
void ShortenFlapSide(TFlap& flap, int start_at, int end_at, const TEdgeList& edges, TEdgeBoxGrid& grid,
                     std::vector<uint32_t>& candidates) {
  const TEdgeVertex s = flap.Points[start_at];
  TEdgeVertex e = flap.Points[end_at];
  TBox box = BoxOf(s, e);
  bool moved = false;
  // The box only shrinks as crossings are taken, so the edges that overlap
  // the first box are all that can ever count; they are taken in list order.
  grid.Candidates(box, candidates);
  for (const uint32_t i : candidates) {
    const TEdgeVertex& a = edges[i][0];
    const TEdgeVertex& b = edges[i][1];
    if (!(MaxOf(a.X, b.X) > box.MinX && MinOf(a.X, b.X) < box.MaxX && MaxOf(a.Y, b.Y) > box.MinY &&
          MinOf(a.Y, b.Y) < box.MaxY))
      continue;
    // An edge that starts or ends at the side's start (the flap's own line
    // and its neighbour) does not stop the side.
    if ((a.X == s.X || b.X == s.X) && (a.Y == s.Y || b.Y == s.Y)) continue;
    TEdgeVertex crossing;
    if (!SegmentsCross(PackSegment(s.X, s.Y, e.X, e.Y), edges[i], crossing)) continue;
    if (!(box.MinX <= crossing.X && crossing.X <= box.MaxX && box.MinY <= crossing.Y && crossing.Y <= box.MaxY))
      continue;
    e = crossing;
    box = BoxOf(s, e);
    moved = true;
  }
  if (!moved) return;
  if (e.X != s.X || e.Y != s.Y) {
    const float rest_x = e.X - s.X;
    const float rest_y = e.Y - s.Y;
    e.X = static_cast<float>(static_cast<double>(e.X) - 0.2 * static_cast<double>(rest_x));
    e.Y = static_cast<float>(static_cast<double>(e.Y) - 0.2 * static_cast<double>(rest_y));
  }
  flap.Points[end_at] = e;
}

TFlap ClipFlap(TFlap flap, const TEdgeList& edges, TEdgeBoxGrid& grid, std::vector<uint32_t>& candidates) {
  // Each step moves its second point; later steps see the moved points.
  static constexpr int kTriangleSides[][2] = {{0, 2}, {1, 2}};
  static constexpr int kTrapezoidSides[][2] = {{0, 3}, {1, 3}, {1, 2}, {0, 2}, {3, 2}};
  if (flap.Count == 3) {
    for (const auto& side : kTriangleSides) ShortenFlapSide(flap, side[0], side[1], edges, grid, candidates);
  } else {
    for (const auto& side : kTrapezoidSides) ShortenFlapSide(flap, side[0], side[1], edges, grid, candidates);
  }
  return flap;
}

}  // namespace

void ClassifyFoldEdges(const TPdoStructure& pdo) {
  // 180 - HidingAngle in 64 bits: the file's angle may be any int32.
  float min_angle = static_cast<float>(int64_t{180} - pdo.Settings.HidingAngle);
  if (0.1f > min_angle) min_angle = 0.1f;
  for (const TPdoObject& object : pdo.Objects)
    for (TPdoEdge& edge : object.Edges) ClassifyFoldEdge(object, edge, min_angle);
}

void BuildPartLineTable(const TPdoStructure& pdo) {
  // One edge index per object, made when a part first needs it.
  std::vector<std::unique_ptr<TLineEdgeIndex>> indexes(pdo.Objects.size());
  for (const TPdoPart& part : pdo.Parts) {
    part.LineExtras.resize(part.Lines.size());
    const bool has_object = IndexIn(part.ObjectIndex, pdo.Objects.size());
    if (has_object && !indexes[part.ObjectIndex])
      indexes[part.ObjectIndex] = std::make_unique<TLineEdgeIndex>(pdo.Objects[part.ObjectIndex]);
    for (size_t i = 0; i < part.Lines.size(); ++i) {
      TPdoLineExtra& row = part.LineExtras[i];
      if (has_object) {
        FillLineRow(row, part.Lines[i], pdo.Objects[part.ObjectIndex], *indexes[part.ObjectIndex]);
      } else {
        // A part of no object: every line a row of zeros.
        row.IsFlap = false;
        row.V1 = row.V2 = row.Type = 0;
      }
    }
  }
}

std::optional<TFlap> BuildFlap(TPdoLineExtra& row, const TPdoFace2DVertex& first, const TPdoFace2DVertex& second) {
  TFlap flap;
  flap.Points[0] = Narrow(first.X, first.Y);
  flap.Points[1] = Narrow(second.X, second.Y);
  // A line whose ends are not finite, or that has no length, has no
  // direction to stand a flap on.
  if (!IsFinite(flap.Points[0]) || !IsFinite(flap.Points[1])) return std::nullopt;
  TFlapLine line{first.X, first.Y, second.X, second.Y, second.X - first.X, second.Y - first.Y, 0};
  const double len = std::sqrt(line.Dx * line.Dx + line.Dy * line.Dy);
  if (!(len > 0)) return std::nullopt;
  line.Alpha = RadToDeg(std::acos(line.Dx / len));
  if (line.Dy < 0) line.Alpha = -line.Alpha;

  FlapTrapezoid(row, first, line);
  row.IsTriangle = 0;
  flap.Points[2] = Narrow(row.P3[0], row.P3[1]);
  flap.Points[3] = Narrow(row.P4[0], row.P4[1]);
  // When the top runs against the base, or is shorter than 0.1 both ways,
  // the sides cross or meet: a triangle. So is a trapezoid whose corners are
  // not finite (a flap angle whose sine is 0, a height that is no number).
  const double top_x = row.P3[0] - row.P4[0];
  const double top_y = row.P3[1] - row.P4[1];
  if (!IsFinite(flap.Points[2]) || !IsFinite(flap.Points[3]) || SignOf(line.Dx) != SignOf(top_x) ||
      SignOf(line.Dy) != SignOf(top_y)) {
    row.IsTriangle = 1;
    FlapTriangle(row, first, line);
    flap.Points[2] = Narrow(row.P3[0], row.P3[1]);
    if (!IsFinite(flap.Points[2])) return std::nullopt;
    // The fourth point is unused in a triangle; keep it a number.
    if (!IsFinite(flap.Points[3])) flap.Points[3] = flap.Points[2];
  }
  flap.IsTriangle = static_cast<uint8_t>(row.IsTriangle & 0xFF);
  flap.Count = flap.IsTriangle != 0 ? 3 : 4;
  return flap;
}

void ClipFlapsToOutline(TFlapList& flaps, const TEdgeList& outline_edges) {
  TEdgeBoxGrid grid(outline_edges);
  std::vector<uint32_t> candidates;
  for (int32_t i = 0; i < flaps.Count(); ++i)
    flaps.SetItem(i, ClipFlap(flaps.GetItem(i), outline_edges, grid, candidates));
}

}  // namespace vellumark
