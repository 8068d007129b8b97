#include "vector/yox2vector.h"

#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "pdo/tex_storage.h"
#include "platform/error.h"
#include "raster/numeric_helpers.h"
#include "raster/png_encoder.h"
#include "vector/pdf_writer.h"
#include "vector/svg_writer.h"

namespace vellumark {

namespace {

// The layers every document gets, bottom to top; "debug" comes last and only
// when asked for.
constexpr const char* kLayerNames[] = {"tabs", "foldlines-extended", "faces", "textures",
                                       "outlines", "foldlines", "texts"};
constexpr const char* kDebugLayer = "debug";

// The scratch buffer's first size: 1 MiB of points.
constexpr size_t kScratchPoints = 131072;

// How far a lengthened fold line reaches past each end, in millimetres.
constexpr float kFoldExtension = 4.0f;
// Pictures are inset by this much at each end before their cells are taken.
constexpr float kPictureInset = 10.0f;

// What one page cell holds, each list in model (or part list) order.
struct TCellContent {
  std::vector<const TYoxPart2d*> Parts;
  TGenericStructList<TPdoImage> Pictures;
  TGenericStructList<TPdoTextBlock> Texts;
};

// Cells by (row, column): the walk goes row by row, column by column, and
// meets only cells that hold something.
using TCellMap = std::map<std::pair<int32_t, int32_t>, TCellContent>;

// Content whose cell comes out negative lies in the margin before the first
// page of its row or column; it is drawn on that first page.
int32_t CellIndex(float position, float step) {
  const int32_t cell = FloorToInt32(position / step);
  return cell < 0 ? 0 : cell;
}

// A part-local point placed on the page grid: summed in double, stored single.
TVectorPoint Place(const TYoxPart2d& part, const TEdgeVertex& v) {
  return {static_cast<float>(static_cast<double>(v.X) + part.X), static_cast<float>(static_cast<double>(v.Y) + part.Y)};
}

// Moves q on along the line from p so that it lies len + 4 mm from p.
void ExtendSegmentEnd(const TVectorPoint& p, TVectorPoint& q, float len) {
  const float dx = q.X - p.X;
  const float dy = q.Y - p.Y;
  q.X = p.X + (dx / len) * (len + kFoldExtension);
  q.Y = p.Y + (dy / len) * (len + kFoldExtension);
}

float SegmentLength(const TVectorPoint& a, const TVectorPoint& b) {
  const float dx = b.X - a.X;
  const float dy = b.Y - a.Y;
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

TYox2dVectorExport::TYox2dVectorExport(const TPdoStructure& pdo, const TYoxPartList& parts,
                                       const TExportPageInfo& page_info)
    : Pdo(pdo), Parts(parts), PageInfo(page_info) {}

void TYox2dVectorExport::Export(const std::string& file_name, int32_t format, const TExportOptions& options) {
  std::unique_ptr<TVectorWriter> writer;
  if (format == 1) {
    writer = std::make_unique<TSvgWriter>();
  } else {
    writer = std::make_unique<TPdfWriter>();
  }
  ExportTo(*writer, format == 1, file_name, options);
}

void TYox2dVectorExport::ExportTo(TVectorWriter& writer, bool png_pictures, const std::string& file_name,
                                  const TExportOptions& options) {
  if (const char* problem = PageLayoutProblem(PageInfo)) throw TError(problem);

  // The per-export state goes on every way out, the failing ones included.
  struct TReset {
    TYox2dVectorExport& self;
    ~TReset() {
      self.TextTable.reset();
      self.LayerMap.clear();
      self.writer_ = nullptr;
      self.scratch_ = {};
      self.face_points_ = {};
      self.polys_ = {};
    }
  } reset{*this};

  // Everything is bucketed by cell once, so the walk costs what the content
  // costs, however far apart the cells lie.
  TCellMap cells;
  for (const auto& part : Parts) {
    if (part == nullptr || part->Outlines.Empty()) continue;  // drawn in no layer at all
    const int32_t col = part->PageCol < 0 ? 0 : part->PageCol;
    const int32_t row = part->PageRow < 0 ? 0 : part->PageRow;
    cells[{row, col}].Parts.push_back(part.get());
  }
  for (const TPdoImage& picture : Pdo.Images) {
    const float left = static_cast<float>(picture.BoundingBox.Left);
    const float top = static_cast<float>(picture.BoundingBox.Top);
    const float width = static_cast<float>(picture.BoundingBox.Width);
    const float height = static_cast<float>(picture.BoundingBox.Height);
    // The cells of the inset start and of the inset end, on each axis.
    const int32_t cols[2] = {CellIndex(left + kPictureInset, PageInfo.PrintableW),
                             CellIndex(left + width - kPictureInset, PageInfo.PrintableW)};
    const int32_t rows[2] = {CellIndex(top + kPictureInset, PageInfo.PrintableH),
                             CellIndex(top + height - kPictureInset, PageInfo.PrintableH)};
    for (int32_t r = 0; r < 2; ++r) {
      if (r == 1 && rows[1] == rows[0]) break;
      for (int32_t c = 0; c < 2; ++c) {
        if (c == 1 && cols[1] == cols[0]) break;
        cells[{rows[r], cols[c]}].Pictures.Add(picture);
      }
    }
  }
  for (const TPdoTextBlock& block : Pdo.TextBlocks) {
    const int32_t col = CellIndex(static_cast<float>(block.BoundingBox.Left), PageInfo.PrintableW);
    const int32_t row = CellIndex(static_cast<float>(block.BoundingBox.Top), PageInfo.PrintableH);
    cells[{row, col}].Texts.Add(block);
  }

  TextTable = BuildTextTable(Pdo);
  writer_ = &writer;
  png_pictures_ = png_pictures;
  options_ = options;
  AddLayers(options.Debug);
  writer.BeginDocument(Pdo.Header.Codepage == kShiftJisCodepage);

  while (!cells.empty()) {
    const auto first = cells.begin();
    const auto [row, col] = first->first;
    DrawPage(col, row, first->second.Parts, first->second.Pictures, first->second.Texts);
    cells.erase(first);
  }

  writer.SaveToFile(file_name);
}

void TYox2dVectorExport::AddLayers(bool debug) {
  for (const char* name : kLayerNames) LayerMap[name] = writer_->AddLayer(name);
  if (debug) LayerMap[kDebugLayer] = writer_->AddLayer(kDebugLayer);
}

void TYox2dVectorExport::SelectLayer(const char* name) { writer_->SelectLayer(LayerMap.at(name)); }

TVectorPoint* TYox2dVectorExport::Scratch(size_t count) {
  if (scratch_.size() < count) scratch_.resize(std::max(count, std::max(kScratchPoints, 2 * scratch_.size())));
  return scratch_.data();
}

void TYox2dVectorExport::DrawPage(int32_t col, int32_t row, const TPartRefs& parts,
                                  const TGenericStructList<TPdoImage>& pictures,
                                  const TGenericStructList<TPdoTextBlock>& texts) {
  writer_->NewPage(PageInfo.PageW, PageInfo.PageH);
  writer_->SetLineWidth(0.1f);
  writer_->SetOrigin(static_cast<float>(col) * PageInfo.PrintableW - PageInfo.MarginX,
                     static_cast<float>(row) * PageInfo.PrintableH - PageInfo.MarginY);
  DrawImages(pictures);
  DrawTexts(texts);
  DrawPartLayers(parts);
}

void TYox2dVectorExport::DrawImages(const TGenericStructList<TPdoImage>& pictures) {
  SelectLayer("textures");
  for (const TPdoImage& picture : pictures) {
    if (Pdo.Textures == nullptr) break;
    // The pixels and their size both come from the storage entry that owns
    // them; an entry whose buffer does not hold its size is left out.
    const uint8_t* pixels = Pdo.Textures->DecodedPixels(picture.Texture.TextureId);
    const TTexData* entry = Pdo.Textures->Entry(picture.Texture.TextureId);
    if (pixels == nullptr || entry == nullptr || entry->Width < 1 || entry->Height < 1 ||
        entry->PixelsSize != TexturePixelsSize(entry->Width, entry->Height)) {
      continue;
    }
    const TPdoBoundingBox& box = picture.BoundingBox;
    const float x = static_cast<float>(box.Left);
    const float bottom = static_cast<float>(box.Top + box.Height);
    const float width = static_cast<float>(box.Width);
    const float height = static_cast<float>(box.Height);
    if (png_pictures_) {
      const std::unique_ptr<TMemoryStream> png = EncodePng(pixels, entry->Width, entry->Height);
      writer_->DrawPngImage(x, bottom, width, height, png->Data(), static_cast<int32_t>(png->Size()));
    } else {
      writer_->DrawRgbImage(x, bottom, width, height, pixels, entry->Width, entry->Height);
    }
  }
}

void TYox2dVectorExport::DrawTexts(const TGenericStructList<TPdoTextBlock>& texts) {
  SelectLayer("texts");
  for (const TPdoTextBlock& block : texts) {
    const size_t count = block.Lines.size();
    if (count == 0) continue;
    const float step = static_cast<float>(block.BoundingBox.Height / static_cast<double>(count));
    const int32_t size = block.FontSize / 4 + 1;
    const float x = static_cast<float>(block.BoundingBox.Left);
    float y = static_cast<float>(block.BoundingBox.Top);
    for (const std::string& line : block.Lines) {
      y = y + step;
      writer_->DrawText(x, y, TextTable->Lookup(line), size);
    }
  }
}

void TYox2dVectorExport::DrawPartLayers(const TPartRefs& parts) {
  SelectLayer("outlines");
  Scratch(kScratchPoints);
  if (options_.Tabs) {
    SelectLayer("tabs");
    DrawTabs(parts);
  }
  if (options_.ExtendedFoldLines) {
    SelectLayer("foldlines-extended");
    DrawFoldLines(parts, true);
  }
  if (options_.Faces) DrawFaceLayer(parts);
  DrawOutlinesAndTextures(parts);
  if (options_.FoldLines) {
    SelectLayer("foldlines");
    DrawFoldLines(parts, false);
  }
  if (options_.Debug) DrawDebugLayer(parts);
}

void TYox2dVectorExport::DrawTabs(const TPartRefs& parts) {
  // Point order by point count: V1, P3, V2 or V1, P4, P3, V2.
  static constexpr int32_t kTriangle[3] = {0, 2, 1};
  static constexpr int32_t kQuad[4] = {0, 3, 2, 1};
  for (const TYoxPart2d* part : parts) {
    for (const TFlap& flap : part->Flaps) {
      const int32_t* order = flap.Count == 3 ? kTriangle : flap.Count == 4 ? kQuad : nullptr;
      if (order == nullptr) continue;
      TVectorPoint points[4];
      for (int32_t i = 0; i < flap.Count; ++i) points[i] = Place(*part, flap.Points[order[i]]);
      writer_->DrawPolygon(points, flap.Count);
    }
  }
}

void TYox2dVectorExport::DrawFoldLines(const TPartRefs& parts, bool lengthen) {
  for (const TYoxPart2d* part : parts) {
    writer_->SetDashedLine();
    DrawLineList(*part, part->Lines2, lengthen);
    writer_->SetSolidLine();
    DrawLineList(*part, part->Lines1, lengthen);
  }
}

void TYox2dVectorExport::DrawLineList(const TYoxPart2d& part, const TEdgeList& lines, bool lengthen) {
  TVectorPoint* points = Scratch(2);
  for (const TEdge& edge : lines) {
    TVectorPoint a = Place(part, edge[0]);
    TVectorPoint b = Place(part, edge[1]);
    if (lengthen) {
      // A line without a length or with a coordinate that is not a number
      // has no direction to grow along; it is drawn as it is.
      const float len = SegmentLength(a, b);
      if (len > 0 && std::isfinite(len)) {
        ExtendSegmentEnd(a, b, len);
        const float back = SegmentLength(b, a);
        if (back > 0 && std::isfinite(back)) ExtendSegmentEnd(b, a, back);
      }
    }
    points[0] = a;
    points[1] = b;
    writer_->DrawLinePts(points);
  }
}

void TYox2dVectorExport::DrawFaceLayer(const TPartRefs& parts) {
  SelectLayer("faces");
  writer_->SetStyle(5);
  if (face_points_.size() < 4) face_points_.resize(4);
  for (const TYoxPart2d* part : parts) {
    for (const TPdoFace& face : part->Faces) {
      const size_t count = face.Vertices.size();
      if (count == 0 || count > static_cast<size_t>(std::numeric_limits<int32_t>::max())) continue;
      if (face_points_.size() < count) face_points_.resize(2 * count);
      for (size_t i = 0; i < count; ++i) {
        const TPdoFace2DVertex& v = face.Vertices[i];
        face_points_[i] = {static_cast<float>(v.X + part->X), static_cast<float>(v.Y + part->Y)};
      }
      writer_->DrawPolygon(face_points_.data(), static_cast<int32_t>(count));
    }
  }
  writer_->SetSolidLine();
}

void TYox2dVectorExport::DrawOutlinesAndTextures(const TPartRefs& parts) {
  for (const TYoxPart2d* part : parts) {
    size_t total = 0;
    for (const TEdgeVertexList& polygon : part->Outlines) total += static_cast<size_t>(polygon.Count());
    TVectorPoint* points = Scratch(total);
    polys_.clear();
    for (const TEdgeVertexList& polygon : part->Outlines) {
      polys_.push_back({points, polygon.Count()});
      for (const TEdgeVertex& v : polygon) *points++ = Place(*part, v);
    }

    writer_->BeginClip();
    writer_->ClipPolygons(polys_.data(), static_cast<int32_t>(polys_.size()) - 1);
    if (options_.Textures && part->TexturePng != nullptr &&
        part->TexturePng->Size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
      SelectLayer("textures");
      writer_->DrawPngImage(static_cast<float>(part->X + part->MinX), static_cast<float>(part->Y + part->MaxY),
                            static_cast<float>(part->MaxX - part->MinX), static_cast<float>(part->MaxY - part->MinY),
                            part->TexturePng->Data(), static_cast<int32_t>(part->TexturePng->Size()));
    }
    if (options_.Outlines) {
      SelectLayer("outlines");
      for (const TVectorPoly& poly : polys_) {
        if (poly.Count > 0) writer_->DrawPolygon(poly.Points, poly.Count);
      }
    }
    writer_->EndClip();
  }
}

void TYox2dVectorExport::DrawDebugLayer(const TPartRefs& parts) {
  SelectLayer(kDebugLayer);
  writer_->SetSolidLine();
  for (const TYoxPart2d* part : parts) {
    DrawLineList(*part, part->OutlineEdges, false);
    writer_->DrawText(static_cast<float>(part->X), static_cast<float>(part->Y), part->Name, 6);
  }
}

}  // namespace vellumark
