/*
 * Builds each part's 2D record from the model in separate steps. TFacesByPart lists a part's face
 * positions, and CollectPartFaces copies those faces, their part-local bounds and the highest face
 * texture resolution into the part. IsOffPage and PlaceOnPageGrid then test and place the part
 * using its X, Y and those bounds. PartRenderDpi later clamps the stored TextureDpi.
 */
#include "unfold/part_builder.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "raster/numeric_helpers.h"
#include "unfold/tabs.h"
#include "unfold/unfold_checks.h"

namespace vellumark {

namespace {

// Turns texels per millimetre into dots per inch; it is long double so the product is rounded up
// before it is narrowed.
constexpr long double kMillimetresPerInch = 25.4L;
// Bounds start at 0 (maximum) and 1000 (minimum), so a part with no faces gets a Width of -1000. A
// part whose corners all have negative X keeps MaxX 0: corners at X -5 to -2 give MaxX 0 and MinX
// -5.
constexpr double kNoMaxBound = 0.0;
constexpr double kNoMinBound = 1000.0;

// A material index outside the table counts as no material, as the renderer
// treats it.
int32_t MaterialOrNone(const TSharedList<TPdoMaterial>& materials, int32_t index) {
  return IndexIn(index, materials.size()) ? index : -1;
}

TEdgeVertex Narrow(const TPdoFace2DVertex& v) { return TEdgeVertex{static_cast<float>(v.X), static_cast<float>(v.Y)}; }

}  // namespace

TFacesByPart::TFacesByPart(const TPdoObject& object) {
  const size_t n = object.Faces.size();
  // order_ starts as 0..n-1, and the stable sort keeps the object's face order within each part.
  order_.resize(n);
  std::iota(order_.begin(), order_.end(), 0);
  std::stable_sort(order_.begin(), order_.end(),
                   [&](int32_t a, int32_t b) { return object.Faces[a].PartIndex < object.Faces[b].PartIndex; });
  keys_.resize(n);
  // keys_ runs parallel to order_ and is ascending, which equal_range relies on.
  for (size_t i = 0; i < n; ++i) keys_[i] = object.Faces[order_[i]].PartIndex;
}

std::span<const int32_t> TFacesByPart::Faces(int32_t part_index) const {
  // A part index that no face has gives lo == hi, an empty span. Example: PartIndex values
  // [2,0,2,1] give order_ [1,3,0,2] and keys_ [0,1,2,2], so Faces(2) is {0,2}.
  const auto [lo, hi] = std::equal_range(keys_.begin(), keys_.end(), part_index);
  return std::span<const int32_t>(order_.data() + (lo - keys_.begin()), static_cast<size_t>(hi - lo));
}

float EdgeTexelDensity(const TPdoFace2DVertex& a, const TPdoFace2DVertex& b, int32_t width, int32_t height) {
  const float dx = static_cast<float>(std::fabs(a.X - b.X));
  const float dy = static_cast<float>(std::fabs(a.Y - b.Y));
  const float length = std::sqrt(dx * dx + dy * dy);
  const float du = static_cast<float>(std::fabs(a.U - b.U) * width);
  const float dv = static_cast<float>(std::fabs(a.V - b.V) * height);
  // Checked after du and dv are taken, so a zero-length edge never divides.
  if (length == 0.0f) return 0.0f;
  // The denser axis wins: a 10 mm edge covering U 0.5 of a 1024-wide texture gives 51.2 texels/mm.
  return std::max(du / length, dv / length);
}

int32_t FaceTextureDpi(const TSharedList<TPdoMaterial>& materials, const TPdoFace& face) {
  const int32_t material = MaterialOrNone(materials, face.MaterialIndex);
  if (material < 0 || !materials[material].HasTexture) return 0;
  const TPdoTexture& texture = materials[material].Texture;
  const TSharedList<TPdoFace2DVertex>& v = face.Vertices;
  const size_t n = v.size();
  if (n == 0) return 0;
  // Starts with the closing edge. A one-corner face has only the edge v0-v0 and gives 0. 51.2
  // texels/mm becomes ceil(1300.48) = 1301 dpi.
  float best = EdgeTexelDensity(v[0], v[n - 1], texture.Width, texture.Height);
  for (size_t j = 0; j + 1 < n; ++j) {
    const float d = EdgeTexelDensity(v[j], v[j + 1], texture.Width, texture.Height);
    if (d >= best) best = d;
  }
  // The product is taken in extended precision and rounded up there; only the
  // whole number is narrowed, saturating (a tiny edge can ask for more dots
  // than an int32 holds, a damaged one for NaN, which gives 0).
  const long double dpi = std::ceil(static_cast<long double>(best) * kMillimetresPerInch);
  return CeilToInt32(static_cast<double>(dpi));
}

void CollectPartFaces(const TSharedList<TPdoMaterial>& materials, const TPdoPart& model_part,
                      const TPdoObject& object, std::span<const int32_t> faces, TYoxPart2d& part) {
  double max_x = kNoMaxBound, max_y = kNoMaxBound;
  double min_x = kNoMinBound, min_y = kNoMinBound;
  part.TextureDpi = 0;
  // The object's first face sets the material the others are compared with,
  // whichever part it belongs to.
  const int32_t first_material =
      object.Faces.empty() ? -1 : MaterialOrNone(materials, object.Faces[0].MaterialIndex);
  bool mixed = false;
  // The reserve is capped at INT32_MAX.
  part.Faces.Reserve(static_cast<int32_t>(std::min<size_t>(faces.size(), INT32_MAX)));
  for (const int32_t f : faces) {
    if (!IndexIn(f, object.Faces.size())) continue;
    const TPdoFace& face = object.Faces[f];
    part.Faces.Add(face);
    for (const TPdoFace2DVertex& v : face.Vertices) {
      if (v.X > max_x) max_x = v.X;
      if (v.Y > max_y) max_y = v.Y;
      if (v.X < min_x) min_x = v.X;
      if (v.Y < min_y) min_y = v.Y;
    }
    part.TextureDpi = std::max(part.TextureDpi, FaceTextureDpi(materials, face));
    if (MaterialOrNone(materials, face.MaterialIndex) != first_material) mixed = true;
  }
  // Applies only when no face is textured, so any textured face keeps its own resolution.
  if (mixed && part.TextureDpi == 0) part.TextureDpi = kMixedMaterialDpi;
  // The position comes from the model part's box, while the bounds come from the face corners.
  part.X = model_part.BoundingBox.Left;
  part.Y = model_part.BoundingBox.Top;
  part.MaxX = max_x;
  part.MaxY = max_y;
  part.MinX = min_x;
  part.MinY = min_y;
  part.Width = max_x - min_x;
  part.Height = max_y - min_y;
}

bool IsOffPage(const TYoxPart2d& part, const TExportPageInfo& page) {
  // The sheet starts one margin before the printable origin. Example: MarginX 10, X -30, MaxX 15
  // gives a right edge at -15, which is below -10, so the part is off the page.
  const double left_paper_edge = -page.MarginX;
  const double top_paper_edge = -page.MarginY;
  // Written as "not at or beyond the edge" so that a NaN sum is off the page.
  return !(part.Y + part.MaxY >= top_paper_edge) || !(part.X + part.MaxX >= left_paper_edge);
}

void CollectPartLines(const TPdoObject& object, const TPdoPart& model_part, TYoxPart2d& part) {
  // Line types 0 to 2 index this array; rows with any other type are dropped.
  TEdgeList* const by_type[] = {&part.Lines0, &part.Lines1, &part.Lines2};
  const size_t lines = model_part.Lines.size();
  for (size_t i = 0; i < lines; ++i) {
    const TPdoLine& line = model_part.Lines[i];
    // A line is used only when it has an extras row at the same position.
    if (line.Hidden || !IndexIn(static_cast<int64_t>(i), model_part.LineExtras.size())) continue;
    TPdoLineExtra row = model_part.LineExtras[i];
    if (!IndexIn(line.FaceIndex, object.Faces.size())) continue;
    const TSharedList<TPdoFace2DVertex>& corners = object.Faces[line.FaceIndex].Vertices;
    if (!IndexIn(row.V1, corners.size()) || !IndexIn(row.V2, corners.size())) continue;
    const TPdoFace2DVertex& a = corners[row.V1];
    const TPdoFace2DVertex& b = corners[row.V2];
    if (row.IsFlap) {
      // A flap is added only when BuildFlap returns one.
      if (const std::optional<TFlap> flap = BuildFlap(row, a, b)) part.Flaps.Add(*flap);
    } else if (row.Type >= 0 && row.Type <= 2) {
      by_type[row.Type]->Add(TEdge{Narrow(a), Narrow(b)});
    }
  }
}

TOutlinerFaceList BuildOutlinerFaces(const TPdoFaceList& faces) {
  TOutlinerFaceList result;
  result.Reserve(faces.Count());
  for (const TPdoFace& face : faces) {
    TOutlinerFace outliner_face;
    outliner_face.Points.reserve(face.Vertices.size());
    for (const TPdoFace2DVertex& v : face.Vertices) outliner_face.Points.push_back(Narrow(v));
    result.Add(outliner_face);
  }
  return result;
}

void PlaceOnPageGrid(TYoxPart2d& part, const TExportPageInfo& page) {
  const float sx = static_cast<float>(part.X + part.MinX);
  const float sy = static_cast<float>(part.Y + part.MinY);
  // Needs a positive printable size. Example: sx 450 with PrintableW 190 gives 2.37, which is
  // column 2.
  const float column = sx / page.PrintableW;
  const float row = sy / page.PrintableH;
  part.PageCol = std::max(0, FloorToInt32(column));
  part.PageRow = std::max(0, FloorToInt32(row));
}

int32_t PartRenderDpi(int32_t texture_dpi, int32_t max_dpi, int32_t min_dpi) {
  // With texture 0 the result is min_dpi; with texture 600, max 300 and min 400 it is 400.
  return std::max(std::min(texture_dpi, max_dpi), min_dpi);
}

}  // namespace vellumark
