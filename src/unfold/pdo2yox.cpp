#include "unfold/pdo2yox.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

#include "platform/error.h"
#include "platform/parallel_for.h"
#include "raster/png_encoder.h"
#include "unfold/part_builder.h"
#include "unfold/tabs.h"
#include "unfold/unfold_checks.h"

namespace vellumark {

namespace {

int32_t CountOf(size_t n) { return static_cast<int32_t>(std::min<size_t>(n, INT32_MAX)); }

// Holds the texture table for one pass and releases it on every way out.
class TTextureTableLease {
 public:
  TTextureTableLease(TTextureTableCtx& table, const TPdoStructure& model, bool smooth) : table_(table) {
    table_ = TFace2dRasterizer::BuildTextureTable(model, smooth);
  }
  ~TTextureTableLease() { TFace2dRasterizer::FreeTextureTable(table_); }
  TTextureTableLease(const TTextureTableLease&) = delete;
  TTextureTableLease& operator=(const TTextureTableLease&) = delete;

 private:
  TTextureTableCtx& table_;
};

}  // namespace

std::vector<int32_t> TextureRenderOrder(const TYoxPartList& parts, int32_t max_dpi, int32_t min_dpi) {
  const size_t count = static_cast<size_t>(CountOf(parts.size()));
  std::vector<int64_t> pixels(count);
  for (size_t i = 0; i < count; ++i) {
    const TYoxPart2d& part = *parts[i];
    const TImageSize size = TFace2dRasterizer::ImageSizeFor(part.Width, part.Height,
                                                            PartRenderDpi(part.TextureDpi, max_dpi, min_dpi));
    pixels[i] = int64_t{size.Width} * size.Height;
  }
  std::vector<int32_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&pixels](int32_t a, int32_t b) {
    return pixels[static_cast<size_t>(a)] > pixels[static_cast<size_t>(b)];
  });
  return order;
}

PdoToYox2dTransform::PdoToYox2dTransform(const TPdoStructure& pdo, TPartProgressLog& progress)
    : Pdo(pdo), Progress(progress) {}

PdoToYox2dTransform::~PdoToYox2dTransform() = default;

void PdoToYox2dTransform::Transform() {
  const size_t part_count = Pdo.Parts.size();
  Progress.BeginParts(CountOf(part_count));
  PageInfo = ComputePageLayout(Pdo.Settings);
  // Without a printable area every page cell would be a division by zero or
  // by a negative size; the page info stays readable for the caller.
  if (const char* problem = PageLayoutProblem(PageInfo)) throw TError(problem);

  ClassifyFoldEdges(Pdo);
  BuildPartLineTable(Pdo);

  // Each object's faces are grouped by part the first time a part names the
  // object, so gathering costs each part only its own faces.
  std::vector<std::optional<TFacesByPart>> faces_by_part(Pdo.Objects.size());
  const TPdoObject no_object;
  Parts.clear();
  Parts.reserve(part_count);
  for (size_t i = 0; i < part_count; ++i) {
    const TPdoPart& model_part = Pdo.Parts[i];
    const bool has_object = IndexIn(model_part.ObjectIndex, Pdo.Objects.size());
    const TPdoObject& object = has_object ? Pdo.Objects[model_part.ObjectIndex] : no_object;
    std::span<const int32_t> faces;
    if (has_object) {
      std::optional<TFacesByPart>& index = faces_by_part[model_part.ObjectIndex];
      if (!index) index.emplace(object);
      faces = index->Faces(static_cast<int32_t>(i));
    }

    auto part = std::make_unique<TYoxPart2d>();
    part->Name = model_part.Name;
    CollectPartFaces(Pdo.Materials, model_part, object, faces, *part);
    if (IsOffPage(*part, PageInfo)) continue;
    CollectPartLines(object, model_part, *part);
    {
      const TOutlinerFaceList outliner_faces = BuildOutlinerFaces(part->Faces);
      part->OutlineEdges = FindOutlineEdges(outliner_faces);
    }
    part->Outlines = ChainOutlines(part->OutlineEdges);
    ClipFlapsToOutline(part->Flaps, part->OutlineEdges);
    PlaceOnPageGrid(*part, PageInfo);
    Parts.push_back(std::move(part));
    Progress.PartDone();
  }
  Progress.EndParts();
}

void PdoToYox2dTransform::RenderTextures(int32_t max_dpi, bool smooth, int32_t min_dpi) {
  const int32_t count = CountOf(Parts.size());
  Progress.BeginParts(count);
  {
    const TTextureTableLease lease(TextureTable, Pdo, smooth);
    MaxDpi = max_dpi;
    MinDpi = min_dpi;
    const std::vector<int32_t> order = TextureRenderOrder(Parts, max_dpi, min_dpi);
    ParallelFor(0, count - 1, [this, &order](int32_t k) { RenderPartTexture(order[static_cast<size_t>(k)]); });
  }
  Progress.EndParts();
}

void PdoToYox2dTransform::RenderPartTexture(int32_t index) {
  TYoxPart2d& part = *Parts[static_cast<size_t>(index)];
  // The renderer and the image own their buffers, so a failure anywhere in
  // the task frees them.
  TFace2dRasterizer renderer(TextureTable);
  renderer.BeginPart(part.MinX, part.MinY, part.Width, part.Height, PartRenderDpi(part.TextureDpi, MaxDpi, MinDpi));
  for (const TPdoFace& face : part.Faces) renderer.DrawFace(face);
  TPartImage image;
  renderer.GetImage(image);
  // The framebuffer goes before the encoder's buffers come, which keeps the
  // pass's peak memory lower with every processor busy.
  renderer.EndPart();
  part.TexturePng = EncodePng(image.Pixels.get(), image.Width, image.Height);
  part.TextureWidth = image.Width;
  part.TextureHeight = image.Height;
  Progress.PartDone();
}

}  // namespace vellumark
