#pragma once
// Draws the unfolded parts of one export, with the model's pictures and text
// blocks, page by page into named layers of an SVG or PDF writer, and saves
// the document.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdo/pdo_common.h"
#include "unfold/page_layout.h"
#include "unfold/yox_common.h"
#include "vector/text_translation.h"
#include "vector/vector_writer.h"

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
  // The same into a writer the caller made: pictures go in as PNG when
  // png_pictures is set (the SVG form), as raw RGB otherwise (the PDF form).
  void ExportTo(TVectorWriter& writer, bool png_pictures, const std::string& file_name,
                const TExportOptions& options);

 private:
  using TPartRefs = std::vector<const TYoxPart2d*>;

  void AddLayers(bool debug);
  void SelectLayer(const char* name);
  void DrawPage(int32_t col, int32_t row, const TPartRefs& parts, const TGenericStructList<TPdoImage>& pictures,
                const TGenericStructList<TPdoTextBlock>& texts);
  void DrawImages(const TGenericStructList<TPdoImage>& pictures);
  void DrawTexts(const TGenericStructList<TPdoTextBlock>& texts);
  void DrawPartLayers(const TPartRefs& parts);
  void DrawTabs(const TPartRefs& parts);
  void DrawFoldLines(const TPartRefs& parts, bool lengthen);
  void DrawLineList(const TYoxPart2d& part, const TEdgeList& lines, bool lengthen);
  void DrawFaceLayer(const TPartRefs& parts);
  void DrawOutlinesAndTextures(const TPartRefs& parts);
  void DrawDebugLayer(const TPartRefs& parts);
  // Room for count points in the scratch buffer.
  TVectorPoint* Scratch(size_t count);

  TPdoStructure Pdo;
  const TYoxPartList& Parts;
  TExportPageInfo PageInfo;
  // These live for one Export call.
  std::unique_ptr<TTextTable> TextTable;
  std::unordered_map<std::string, int32_t> LayerMap;
  TVectorWriter* writer_ = nullptr;
  bool png_pictures_ = true;
  TExportOptions options_;
  std::vector<TVectorPoint> scratch_;
  std::vector<TVectorPoint> face_points_;
  std::vector<TVectorPoly> polys_;
};

}  // namespace vellumark
