#include "unfold/part_outliner.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "unfold/key_table.h"

namespace vellumark {

// The edge lists of one part can hold hundreds of thousands of edges, so the
// searches below go through hash tables and a grid of small cells instead of
// scanning the list for every edge. They give the same edges in the same order
// as the plain scans: every candidate the grid offers is still put through the
// exact tolerance test, and where the first match in list order counts, the
// smallest index among the candidates is taken.
//
// A point with a coordinate that is not a finite number never matches another
// point: the difference is then NaN or infinite and fails every tolerance
// test. Such points are left out of the grid, and edges with such a corner are
// not boundary edges at all: nothing could be cut along them.

namespace {

constexpr float kEdgeTolerance = 0.04f;

bool IsFinite(const TEdgeVertex& p) { return std::isfinite(p.X) && std::isfinite(p.Y); }
bool IsFinite(const TEdge& e) { return IsFinite(e[0]) && IsFinite(e[1]); }

// ---------------------------------------------------------------- grid cells

// Cells of 1/16 mm. Two coordinates whose single-precision difference is at
// most 0.04 lie in the same cell or in neighbouring ones; the scaling is exact
// in double, so a cell boundary never depends on rounding.
constexpr double kCellsPerMm = 16.0;
// Beyond this many cells from the origin, distinct singles lie far more than
// 0.04 apart, so all of them may share one cell at the limit.
constexpr double kCellLimit = 1099511627776.0;  // 2^40

uint32_t CellCoord(float v) {
  double c = std::floor(static_cast<double>(v) * kCellsPerMm);
  if (c > kCellLimit) c = kCellLimit;
  if (c < -kCellLimit) c = -kCellLimit;
  // Keeping the low 32 bits only merges far-apart cells, which adds
  // candidates but never loses one.
  return static_cast<uint32_t>(static_cast<int64_t>(c));
}

uint64_t CellKey(uint32_t cx, uint32_t cy) { return (static_cast<uint64_t>(cx) << 32) | cy; }

// Items (small integers, added in ascending order) filed under 64-bit cell
// keys; the items of one key come back in ascending order.
class TCellIndex {
 public:
  static constexpr uint32_t kEmpty = TKeyTable::kNone;

  // keys[item] is the cell of item, or absent when has[item] is 0.
  TCellIndex(const std::vector<uint64_t>& keys, const std::vector<uint8_t>& has) : buckets_(keys.size()) {
    std::vector<uint32_t> item_bucket(keys.size(), kEmpty);
    std::vector<uint32_t> counts;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (!has[i]) continue;
      bool added = false;
      item_bucket[i] = buckets_.Insert(keys[i], static_cast<uint32_t>(counts.size()), added);
      if (added) counts.push_back(0);
      ++counts[item_bucket[i]];
    }
    start_.assign(counts.size() + 1, 0);
    for (size_t b = 0; b < counts.size(); ++b) start_[b + 1] = start_[b] + counts[b];
    items_.resize(start_.back());
    std::vector<uint32_t> fill(start_.begin(), start_.end() - 1);
    for (size_t i = 0; i < keys.size(); ++i)
      if (item_bucket[i] != kEmpty) items_[fill[item_bucket[i]]++] = static_cast<uint32_t>(i);
  }

  // The bucket of key, or kEmpty.
  uint32_t Bucket(uint64_t key) const { return buckets_.Find(key); }
  uint32_t Begin(uint32_t bucket) const { return start_[bucket]; }
  uint32_t End(uint32_t bucket) const { return start_[bucket + 1]; }
  uint32_t Item(uint32_t at) const { return items_[at]; }
  size_t BucketCount() const { return start_.size() - 1; }

 private:
  TKeyTable buckets_;
  std::vector<uint32_t> start_;
  std::vector<uint32_t> items_;
};

// Calls visit(bucket) for every non-empty cell in the 3 x 3 block around p.
template <typename Visit>
void ForNeighbourCells(const TCellIndex& index, const TEdgeVertex& p, Visit visit) {
  const uint32_t cx = CellCoord(p.X), cy = CellCoord(p.Y);
  for (uint32_t dx = cx - 1, i = 0; i < 3; ++i, ++dx)
    for (uint32_t dy = cy - 1, j = 0; j < 3; ++j, ++dy) {
      const uint32_t bucket = index.Bucket(CellKey(dx, dy));
      if (bucket != TCellIndex::kEmpty) visit(bucket);
    }
}

// ------------------------------------------------------------ edge collection

// An edge as exact-match key: +0 and -0 made one value, ends in a fixed order,
// so that an edge and its reverse give the same key.
struct TEdgeKey {
  uint32_t W[4];
  bool operator==(const TEdgeKey&) const = default;
};

TEdgeKey KeyOf(const TEdge& e) {
  uint32_t w[4];
  const float v[4] = {e[0].X + 0.0f, e[0].Y + 0.0f, e[1].X + 0.0f, e[1].Y + 0.0f};
  for (int i = 0; i < 4; ++i) w[i] = std::bit_cast<uint32_t>(v[i]);
  const bool swap = w[0] > w[2] || (w[0] == w[2] && w[1] > w[3]);
  return swap ? TEdgeKey{{w[2], w[3], w[0], w[1]}} : TEdgeKey{{w[0], w[1], w[2], w[3]}};
}

uint64_t HashOf(const TEdgeKey& k) {
  uint64_t h = (static_cast<uint64_t>(k.W[0]) << 32) | k.W[1];
  h = (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull;
  h ^= (static_cast<uint64_t>(k.W[2]) << 32) | k.W[3];
  h = (h ^ (h >> 32)) * 0x94D049BB133111EBull;
  return h ^ (h >> 29);
}

// Every edge of every face (corner to next corner, then the closing edge),
// an edge cancelled by the next one equal to it in either direction.
//
// Adding an edge removes the first listed equal edge, or appends the edge when
// there is none. Finite edges are equal exactly when their keys are, so at most
// one edge per key is ever listed: the edges of one key cancel in pairs, and
// an odd number of them leaves the last one listed. Only finite edges can
// cancel at all.
std::vector<TEdge> CollectFaceEdges(const TOutlinerFaceList& faces) {
  std::vector<TEdge> edges;
  for (const TOutlinerFace& face : faces) {
    const size_t n = face.Points.size();
    // A face without corners has no edges.
    for (size_t j = 0; j < n; ++j) {
      const TEdge e = {face.Points[j], face.Points[j + 1 < n ? j + 1 : 0]};
      if (IsFinite(e)) edges.push_back(e);
    }
  }

  struct TSlot {
    TEdgeKey Key;
    uint32_t Count;
    uint32_t Last;
  };
  int bits = 4;
  while ((size_t{1} << bits) < edges.size() * 2) ++bits;
  const size_t mask = (size_t{1} << bits) - 1;
  std::vector<TSlot> table(size_t{1} << bits, TSlot{{}, 0, 0});
  std::vector<uint32_t> slot_of(edges.size());
  for (size_t i = 0; i < edges.size(); ++i) {
    const TEdgeKey key = KeyOf(edges[i]);
    size_t s = static_cast<size_t>(HashOf(key) >> (64 - bits));
    while (table[s].Count != 0 && !(table[s].Key == key)) s = (s + 1) & mask;
    table[s].Key = key;
    ++table[s].Count;
    table[s].Last = static_cast<uint32_t>(i);
    slot_of[i] = static_cast<uint32_t>(s);
  }
  std::vector<TEdge> kept;
  for (size_t i = 0; i < edges.size(); ++i) {
    const TSlot& slot = table[slot_of[i]];
    if (slot.Count % 2 == 1 && slot.Last == i) kept.push_back(edges[i]);
  }
  return kept;
}

// The edges that no other edge of the list matches within 0.04, in order.
TEdgeList FilterSingleEdges(const std::vector<TEdge>& edges) {
  // Filed by start point: an edge matching E has its start near E's start
  // (same direction) or near E's end (reverse direction).
  std::vector<uint64_t> keys(edges.size());
  const std::vector<uint8_t> has(edges.size(), 1);  // all finite here
  for (size_t i = 0; i < edges.size(); ++i)
    keys[i] = CellKey(CellCoord(edges[i][0].X), CellCoord(edges[i][0].Y));
  const TCellIndex index(keys, has);

  TEdgeList result;
  for (size_t i = 0; i < edges.size(); ++i) {
    bool matched = false;
    const auto visit = [&](uint32_t bucket) {
      for (uint32_t at = index.Begin(bucket); at < index.End(bucket) && !matched; ++at) {
        const uint32_t other = index.Item(at);
        matched = other != i && SameEdge(edges[i], edges[other], kEdgeTolerance);
      }
    };
    ForNeighbourCells(index, edges[i][0], visit);
    if (!matched) ForNeighbourCells(index, edges[i][1], visit);
    if (!matched) result.Add(edges[i]);
  }
  return result;
}

}  // namespace

bool SameVertexTol(const TEdgeVertex& a, const TEdgeVertex& b, float tolerance) {
  const float dx = a.X - b.X;
  const float dy = a.Y - b.Y;
  return tolerance >= std::fabs(dx) && tolerance >= std::fabs(dy);
}

bool SameVertex(const TEdgeVertex& a, const TEdgeVertex& b) {
  // The limit is the double 0.04, so a difference of exactly the single
  // nearest 0.04 (just below it) still counts as the same point.
  const float dx = a.X - b.X;
  const float dy = a.Y - b.Y;
  return std::fabs(static_cast<double>(dx)) < 0.04 && std::fabs(static_cast<double>(dy)) < 0.04;
}

bool SameEdge(const TEdge& e1, const TEdge& e2, float tolerance) {
  if (SameVertexTol(e1[0], e2[0], tolerance) && SameVertexTol(e1[1], e2[1], tolerance)) return true;
  return SameVertexTol(e1[0], e2[1], tolerance) && SameVertexTol(e1[1], e2[0], tolerance);
}

TEdgeList FindOutlineEdges(const TOutlinerFaceList& faces) {
  return FilterSingleEdges(CollectFaceEdges(faces));
}

TOutlineList ChainOutlines(const TEdgeList& edges) {
  const size_t count = static_cast<size_t>(edges.Count());
  const TEdge* e = edges.Data();

  // Both ends of edge i are filed, as items 2i and 2i + 1.
  std::vector<uint64_t> keys(count * 2);
  std::vector<uint8_t> has(count * 2);
  for (size_t i = 0; i < count * 2; ++i) {
    const TEdgeVertex& p = e[i / 2][i % 2];
    has[i] = IsFinite(p);
    if (has[i]) keys[i] = CellKey(CellCoord(p.X), CellCoord(p.Y));
  }
  const TCellIndex index(keys, has);
  // Per cell, where its first edge still unused is filed: used edges are
  // skipped once, not on every later search.
  std::vector<uint32_t> cursor(index.BucketCount());
  for (size_t b = 0; b < cursor.size(); ++b) cursor[b] = index.Begin(static_cast<uint32_t>(b));

  std::vector<uint8_t> used(count, 0);
  size_t remaining = count;
  size_t first_unused = 0;

  // The first unused edge with an end within 0.04 of c, or count.
  const auto find_edge_at = [&](const TEdgeVertex& c) {
    size_t best = count;
    if (!IsFinite(c)) return best;
    ForNeighbourCells(index, c, [&](uint32_t bucket) {
      uint32_t& at = cursor[bucket];
      while (at < index.End(bucket) && used[index.Item(at) / 2]) ++at;
      for (uint32_t k = at; k < index.End(bucket); ++k) {
        const size_t edge = index.Item(k) / 2;
        if (edge >= best) break;
        if (!used[edge] && (SameVertex(e[edge][0], c) || SameVertex(e[edge][1], c))) {
          best = edge;
          break;
        }
      }
    });
    return best;
  };

  TOutlineList outlines;
  while (remaining > 0) {
    while (used[first_unused]) ++first_unused;
    used[first_unused] = 1;
    --remaining;
    TEdgeVertexList polygon;
    polygon.Add(e[first_unused][0]);
    TEdgeVertex c = e[first_unused][1];
    while (remaining > 0) {
      const size_t next = find_edge_at(c);
      polygon.Add(c);
      if (next == count) break;
      used[next] = 1;
      --remaining;
      c = SameVertex(c, e[next][0]) ? e[next][1] : e[next][0];
    }
    outlines.Add(polygon);
  }
  return outlines;
}

}  // namespace vellumark
