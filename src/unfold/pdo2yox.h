#pragma once
// Turns a parsed model into unfolded parts on the page grid and renders their
// texture images.
//
// Use, on one thread:
//   PdoToYox2dTransform transform(model, progress);
//   transform.Transform();                       // parts, outlines, flaps, page cells
//   transform.RenderTextures(max_dpi, smooth, min_dpi);
//   TExportPageInfo info; transform.GetPageInfo(info);
//   const TYoxPartList& parts = transform.GetParts();
//
// Transform writes the fold type of every edge and the line table of every
// part into the model's shared arrays, so every holder of the model sees them.
#include <cstdint>
#include <vector>

#include "pdo/pdo_common.h"
#include "raster/face2d_rasterizer.h"
#include "unfold/page_layout.h"
#include "unfold/progress_report.h"
#include "unfold/yox_common.h"

namespace vellumark {

// The order in which the texture pass hands out parts: the largest image (in
// pixels, at the resolution the part is rendered at) first, equal ones in
// index order. A large part started last would keep one thread busy long
// after the others have run out of work.
std::vector<int32_t> TextureRenderOrder(const TYoxPartList& parts, int32_t max_dpi, int32_t min_dpi);

class PdoToYox2dTransform {
 public:
  // Keeps a copy of the model record (sharing its arrays) and borrows
  // progress, which must outlive the transform.
  PdoToYox2dTransform(const TPdoStructure& pdo, TPartProgressLog& progress);
  ~PdoToYox2dTransform();
  PdoToYox2dTransform(const PdoToYox2dTransform&) = delete;
  PdoToYox2dTransform& operator=(const PdoToYox2dTransform&) = delete;

  // Builds every part; parts that lie wholly left of or above the first page
  // are dropped, and a kept part that starts in the margin left of or above
  // the first printable area gets column or row 0. Raises TError when the
  // page settings leave no printable area (GetPageInfo still gives them).
  void Transform();
  // Renders every part's texture as a PNG, one part per task on every
  // processor, handed out in TextureRenderOrder; each image lands in its own
  // part, so the result does not depend on the order or the thread count. A
  // task's error is raised here after all tasks have finished.
  void RenderTextures(int32_t max_dpi, bool smooth, int32_t min_dpi);
  void GetPageInfo(TExportPageInfo& info) const { info = PageInfo; }
  // The parts, owned by the transform.
  const TYoxPartList& GetParts() const { return Parts; }

 private:
  // The task of the texture pass for the part at index.
  void RenderPartTexture(int32_t index);

  TPdoStructure Pdo;
  TYoxPartList Parts;
  TPartProgressLog& Progress;
  // Only held while RenderTextures runs.
  TTextureTableCtx TextureTable;
  int32_t MaxDpi = 0;
  int32_t MinDpi = 0;
  TExportPageInfo PageInfo;
};

}  // namespace vellumark
