// Fuzzed part geometry through the outline search, the fold classification,
// the part line table, the flap builder and the flap clipping. Coordinates
// come from a small palette (so that points coincide exactly, within 0.04 and
// just beyond it, as +0 and -0, or are not numbers) or from raw bits; indices
// are small and often out of range. The indexed searches must give the same
// lists as the plain scans of the test oracle, and nothing may read outside
// an array or leave a NaN in a flap.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>

#include "support/unfold_oracle.h"
#include "unfold/part_outliner.h"
#include "unfold/tabs.h"

using namespace vellumark;

namespace {

// Picks a coordinate from the palette for pick values 0 to 239, that is 15 of every 16 bytes,
// indexing it modulo its 15 entries: pick 17 gives entry 2, which is 1.0f. Picks 240 to 255 take
// raw float bits from the provider instead.
float Coord(FuzzedDataProvider& in) {
  static const float kPalette[] = {0.0f,  -0.0f, 1.0f,  1.01f, 1.04f, 1.05f, 0.04f, -0.04f, 2.0f,
                                   0.96f, 3.0f,  1e30f, -1e30f, std::numeric_limits<float>::quiet_NaN(),
                                   std::numeric_limits<float>::infinity()};
  const uint8_t pick = in.ConsumeIntegral<uint8_t>();
  if (pick < 240) return kPalette[pick % (sizeof(kPalette) / sizeof(kPalette[0]))];
  return in.ConsumeFloatingPoint<float>();
}

// A braced initializer evaluates its elements left to right, so X is always consumed before Y and
// a given input always yields the same point.
TEdgeVertex Point(FuzzedDataProvider& in) { return {Coord(in), Coord(in)}; }

// Works like Coord with 12 entries and a cut at 200: pick 13 gives entry 1, which is 1.0, and
// picks 200 to 255 read a raw double.
double Value(FuzzedDataProvider& in) {
  static const double kPalette[] = {0, 1, -1, 10, 5, 0.5, 0.1, 0.09, std::numbers::pi / 2, std::numbers::pi,
                                    std::numeric_limits<double>::quiet_NaN(), 1e300};
  const uint8_t pick = in.ConsumeIntegral<uint8_t>();
  if (pick < 200) return kPalette[pick % (sizeof(kPalette) / sizeof(kPalette[0]))];
  return in.ConsumeFloatingPoint<double>();
}

// Compares the count, then the raw bytes, skipping memcmp on empty lists. Equality is bitwise, so
// +0 and -0 differ and a NaN matches only the same bit pattern; the indexed code must therefore
// match the oracle bit for bit, not just in value.
template <typename T>
bool SameBytes(const TGenericStructList<T>& a, const TGenericStructList<T>& b) {
  return a.Count() == b.Count() && (a.Count() == 0 || std::memcmp(a.Data(), b.Data(), sizeof(T) * a.Count()) == 0);
}

void Check(bool ok) {
  if (!ok) std::abort();
}

// Builds up to 60 faces of 0 to 5 corners and stops early once the input runs out. Any face may be
// added a second time, giving exact duplicates.
void Outline(FuzzedDataProvider& in) {
  TOutlinerFaceList faces;
  const int count = in.ConsumeIntegralInRange(0, 60);
  for (int f = 0; f < count && in.remaining_bytes() > 0; ++f) {
    TOutlinerFace face;
    const int corners = in.ConsumeIntegralInRange(0, 5);
    for (int c = 0; c < corners; ++c) face.Points.push_back(Point(in));
    faces.Add(face);
    if (in.ConsumeBool()) faces.Add(face);
  }
  // The edges must match the oracle's list byte for byte, and each endpoint of each edge must be
  // finite.
  const TEdgeList edges = FindOutlineEdges(faces);
  Check(SameBytes(edges, test::OracleFindOutlineEdges(faces)));
  for (const TEdge& e : edges)
    for (const TEdgeVertex& p : e) Check(std::isfinite(p.X) && std::isfinite(p.Y));
  // Chaining takes any list, so try one with loose ends and NaNs as well.
  TEdgeList loose;
  // Starts from the found edges, then appends random edges until the input is used up or the list
  // holds 200.
  loose.Assign(edges);
  while (in.remaining_bytes() > 0 && loose.Count() < 200) loose.Add(TEdge{Point(in), Point(in)});
  // The found list and the padded list both go through ChainOutlines and the oracle. They must
  // give the same number of outlines, each identical byte for byte.
  for (const TEdgeList* list : {&edges, static_cast<const TEdgeList*>(&loose)}) {
    const TOutlineList a = ChainOutlines(*list), b = test::OracleChainOutlines(*list);
    Check(a.Count() == b.Count());
    for (int32_t i = 0; i < a.Count(); ++i) Check(SameBytes(a[i], b[i]));
  }
}

// pdo goes through the real code and copy through the oracle. Each is built from identical values,
// so their line tables can be compared entry by entry.
void Lines(FuzzedDataProvider& in) {
  // Indices from -2 to 5 fall both below zero and past the end of the arrays, which hold at most 5
  // entries.
  const auto small = [&] { return in.ConsumeIntegralInRange<int32_t>(-2, 5); };
  TPdoStructure pdo;
  pdo.Settings.HidingAngle = in.ConsumeIntegral<int32_t>();
  TPdoStructure copy = pdo;  // built alongside with separate arrays
  // Fresh lists keep copy's objects and parts apart from pdo's, so a change made to one side
  // cannot reach the other.
  copy.Objects = TSharedList<TPdoObject>();
  copy.Parts = TSharedList<TPdoPart>();
  const int objects = in.ConsumeIntegralInRange(0, 3);
  for (int o = 0; o < objects; ++o) {
    TPdoObject object, other;
    for (int v = in.ConsumeIntegralInRange(0, 5); v > 0; --v) {
      const TPdo3DVertex p{Value(in), Value(in), Value(in)};
      object.Vertices.push_back(p);
      other.Vertices.push_back(p);
    }
    for (int f = in.ConsumeIntegralInRange(0, 5); f > 0; --f) {
      TPdoFace face, twin;
      for (double& n : face.Normal) n = Value(in);
      std::memcpy(twin.Normal, face.Normal, sizeof(face.Normal));
      for (int c = in.ConsumeIntegralInRange(0, 4); c > 0; --c) {
        TPdoFace2DVertex corner;
        corner.IdVertex = small();
        corner.Flap = in.ConsumeIntegralInRange<uint8_t>(0, 2);
        face.Vertices.push_back(corner);
        twin.Vertices.push_back(corner);
      }
      object.Faces.push_back(face);
      other.Faces.push_back(twin);
    }
    for (int e = in.ConsumeIntegralInRange(0, 12); e > 0; --e) {
      // Four indices come from small() and one field is drawn from 0 to 2; the remaining two start
      // at zero.
      TPdoEdge edge{small(), small(), small(), small(), 0, in.ConsumeIntegralInRange<int32_t>(0, 2), 0};
      object.Edges.push_back(edge);
      other.Edges.push_back(edge);
    }
    pdo.Objects.push_back(object);
    copy.Objects.push_back(other);
  }
  for (int p = in.ConsumeIntegralInRange(0, 3); p > 0; --p) {
    TPdoPart part, twin;
    part.ObjectIndex = twin.ObjectIndex = small();
    for (int l = in.ConsumeIntegralInRange(0, 8); l > 0; --l) {
      TPdoLine line;
      line.FaceIndex = small();
      line.VertexIndex = small();
      line.HasSecond = in.ConsumeBool();
      line.Type = small();
      part.Lines.push_back(line);
      twin.Lines.push_back(line);
    }
    pdo.Parts.push_back(part);
    copy.Parts.push_back(twin);
  }
  // Both structures are classified, so the oracle's line table starts from the same fold types
  // that the real one does.
  ClassifyFoldEdges(pdo);
  ClassifyFoldEdges(copy);
  for (const TPdoObject& object : pdo.Objects)
    for (const TPdoEdge& edge : object.Edges) Check(edge.FoldType >= 0 && edge.FoldType <= 2);
  // Each part must end with one LineExtras entry per line. Type, IsFlap, V1 and V2 are compared
  // field by field.
  BuildPartLineTable(pdo);
  test::OracleBuildPartLineTable(copy);
  for (size_t p = 0; p < pdo.Parts.size(); ++p) {
    const auto& a = pdo.Parts[p].LineExtras;
    const auto& b = copy.Parts[p].LineExtras;
    Check(a.size() == pdo.Parts[p].Lines.size() && a.size() == b.size());
    for (size_t i = 0; i < a.size(); ++i)
      Check(a[i].Type == b[i].Type && a[i].IsFlap == b[i].IsFlap && a[i].V1 == b[i].V1 && a[i].V2 == b[i].V2);
  }
}

// Builds up to 40 random outline edges and up to 6 flaps. Only the first vertex of each pair
// carries the height and the two angles.
void Flaps(FuzzedDataProvider& in) {
  TEdgeList outline;
  for (int e = in.ConsumeIntegralInRange(0, 40); e > 0; --e) outline.Add(TEdge{Point(in), Point(in)});
  TFlapList flaps;
  for (int f = in.ConsumeIntegralInRange(0, 6); f > 0; --f) {
    TPdoFace2DVertex first, second;
    first.X = Value(in);
    first.Y = Value(in);
    second.X = Value(in);
    second.Y = Value(in);
    first.FlapHeight = Value(in);
    first.FlapAngleA = Value(in);
    first.FlapAngleB = Value(in);
    TPdoLineExtra row;
    const std::optional<TFlap> flap = BuildFlap(row, first, second);
    // BuildFlap may decline a pair. A flap it does return must have 3 points if it is a triangle,
    // otherwise 4, and all of them must be finite.
    if (!flap) continue;
    Check(flap->Count == (flap->IsTriangle ? 3 : 4));
    for (const TEdgeVertex& p : flap->Points) Check(std::isfinite(p.X) && std::isfinite(p.Y));
    flaps.Add(*flap);
  }
  // expected keeps the unclipped flaps, so the real clipping and the oracle's clipping start from
  // the same list.
  TFlapList expected;
  expected.Assign(flaps);
  ClipFlapsToOutline(flaps, outline);
  test::OracleClipFlapsToOutline(expected, outline);
  Check(SameBytes(flaps, expected));
  for (const TFlap& flap : flaps)
    for (const TEdgeVertex& p : flap.Points) Check(std::isfinite(p.X) && std::isfinite(p.Y));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // The first value chooses the test. With no input the provider returns the range minimum, 0,
  // which runs Outline.
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: Outline(in); break;
    case 1: Lines(in); break;
    default: Flaps(in); break;
  }
  return 0;
}
