#pragma once
// The steps that turn one model part into a TYoxPart2d: gathering its faces
// with their bounds and texture resolution, the off-page test, sorting its
// lines into fold lines and flaps, the outliner's input and the page cell.
// PdoToYox2dTransform runs them in order for every part; they are separate so
// that each can be checked (and measured) on its own.
//
// Every index taken from the model is checked with IndexIn where it is used:
// a face, corner or material index outside its array contributes nothing.
#include <cstdint>
#include <span>
#include <vector>

#include "pdo/pdo_common.h"
#include "unfold/page_layout.h"
#include "unfold/part_outliner.h"
#include "unfold/yox_common.h"

namespace vellumark {

// The resolution of a part that has no textured face but faces of more than
// one material.
constexpr int32_t kMixedMaterialDpi = 300;

// The faces of one object grouped by the part they belong to, so gathering a
// part's faces costs its own faces and not a scan of the whole object.
class TFacesByPart {
 public:
  explicit TFacesByPart(const TPdoObject& object);
  // Positions in the object's Faces of the faces whose PartIndex is
  // part_index, in the object's face order.
  std::span<const int32_t> Faces(int32_t part_index) const;

 private:
  std::vector<int32_t> keys_;   // part index of each entry of order_, ascending
  std::vector<int32_t> order_;  // face positions, sorted by part index, stable
};

// Texels per millimetre along the face edge a-b for a texture of width x
// height texels; 0 for an edge of length 0.
float EdgeTexelDensity(const TPdoFace2DVertex& a, const TPdoFace2DVertex& b, int32_t width, int32_t height);

// The resolution at which the face's texture shows one texel per dot; 0 for
// a face without texture (no material, a material outside the table, an
// untextured material, or no corners).
int32_t FaceTextureDpi(const TSharedList<TPdoMaterial>& materials, const TPdoFace& face);

// Copies the faces at the given positions of object (positions outside it
// are skipped) into part.Faces and sets the part's bounds, size, position
// (the model part's box corner) and TextureDpi.
void CollectPartFaces(const TSharedList<TPdoMaterial>& materials, const TPdoPart& model_part,
                      const TPdoObject& object, std::span<const int32_t> faces, TYoxPart2d& part);

// True when the part lies wholly left of or above the sheet of page cell
// (0, 0), or its position is not a number.
bool IsOffPage(const TYoxPart2d& part, const TExportPageInfo& page);

// Sorts the model part's visible lines (with their rows of the line table)
// into the part's flaps and its fold lines by type.
void CollectPartLines(const TPdoObject& object, const TPdoPart& model_part, TYoxPart2d& part);

// One outliner face per face of faces, corners narrowed to single.
TOutlinerFaceList BuildOutlinerFaces(const TPdoFaceList& faces);

// The part's page cell, from its smallest corner; a part that starts left of
// (above) the printable area of column (row) 0 is placed in column (row) 0,
// so it is still drawn. page must leave a printable area.
void PlaceOnPageGrid(TYoxPart2d& part, const TExportPageInfo& page);

// The resolution a part is rendered at: its own, limited to max_dpi, but
// never below min_dpi (which wins when the two limits cross).
int32_t PartRenderDpi(int32_t texture_dpi, int32_t max_dpi, int32_t min_dpi);

}  // namespace vellumark
