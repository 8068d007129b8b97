#pragma once
// Draws the unfolded parts of one export, with the model's pictures and text
// blocks, page by page into named layers of an SVG or PDF writer, and saves
// the document.
#include <cstdint>
#include <string>

#include "pdo/pdo_common.h"
#include "unfold/page_layout.h"
#include "unfold/yox_common.h"

namespace vellumark {

// Which part layers to draw. Pictures and texts are drawn whatever is set.
struct TExportOptions {
  bool Tabs = false;
  bool FoldLines = false;
  bool ExtendedFoldLines = false;
  bool Outlines = false;
  bool Textures = false;
  bool Faces = false;
  bool Debug = false;
};

class TYox2dVectorExport {
 public:
  // Borrows parts and the model's arrays; both must outlive the object.
  TYox2dVectorExport(const TPdoStructure& pdo, const TYoxPartList& parts, const TExportPageInfo& page_info);

  // Writes file_name as SVG (format 1) or PDF (any other format). Raises
  // TError with the writer's message when the file cannot be written, or when
  // the page layout leaves no printable area; the file is then left as it was.
  void Export(const std::string& file_name, int32_t format, const TExportOptions& options);

 private:
  TPdoStructure Pdo;
  const TYoxPartList& Parts;
  TExportPageInfo PageInfo;
};

}  // namespace vellumark
