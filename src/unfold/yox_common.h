#pragma once
// One unfolded part placed on the page grid: what the unfolding builds and the
// vector export draws.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdo/pdo_common.h"
#include "platform/byte_stream.h"
#include "platform/struct_list.h"
#include "unfold/part_outliner.h"
#include "unfold/tabs.h"

namespace vellumark {

using TPdoFaceList = TGenericStructList<TPdoFace>;

// Lengths in millimetres. Bounds are part-local (the model's 2D face
// coordinates); X and Y place the part on the page grid, so a part-local point
// p lies at (X + p.X, Y + p.Y).
class TYoxPart2d {
 public:
  std::string Name;
  double X = 0;
  double Y = 0;
  double MaxX = 0;
  double MaxY = 0;
  double MinX = 0;
  double MinY = 0;
  double Width = 0;
  double Height = 0;
  // Copies of the part's faces, sharing their corner arrays with the model.
  TPdoFaceList Faces;
  TEdgeList OutlineEdges;
  TOutlineList Outlines;
  TFlapList Flaps;
  // Visible part lines by fold type; type 0 is never drawn.
  TEdgeList Lines0;
  TEdgeList Lines1;
  TEdgeList Lines2;
  int32_t TextureDpi = 0;
  // The rendered texture as a PNG file; null until the texture pass.
  std::unique_ptr<TMemoryStream> TexturePng;
  int32_t TextureWidth = 0;
  int32_t TextureHeight = 0;
  int32_t PageCol = 0;
  int32_t PageRow = 0;
};

using TYoxPartList = std::vector<std::unique_ptr<TYoxPart2d>>;

}  // namespace vellumark
