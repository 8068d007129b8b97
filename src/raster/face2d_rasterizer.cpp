#include "raster/face2d_rasterizer.h"

#include <cstring>
#include <limits>

#include "pdo/tex_storage.h"
#include "raster/numeric_helpers.h"

namespace vellumark {

namespace {

// The material's texture as the storage entry that owns the pixels describes
// it, or an untextured entry when there is no usable texture: no data, an
// index outside the storage, a size below 1, or fewer pixel bytes than the
// entry's size needs. Materials that share a storage entry share one sampler
// texture (kept in Prepared by entry index), so a file with many materials on
// one texture costs one padded copy, not one per material.
TRasterizerTexture PrepareTexture(const TPdoStructure& Model, const TPdoTexture& T, bool Smooth,
                                  std::vector<std::shared_ptr<const TTexture2D>>& Prepared) {
  TRasterizerTexture r;
  if (T.Data == nullptr || Model.Textures == nullptr) return r;
  const TTexData* e = Model.Textures->Entry(T.TextureId);
  if (e == nullptr || e->Width < 1 || e->Height < 1 || e->Width > std::numeric_limits<int32_t>::max() / 3) return r;
  const uint8_t* pixels = Model.Textures->GetPixels(T.TextureId);
  e = Model.Textures->Entry(T.TextureId);
  if (pixels == nullptr || e == nullptr) return r;
  const size_t need = static_cast<size_t>(e->Width) * static_cast<size_t>(e->Height) * 3;
  if (e->PixelsSize < need) return r;
  r.Width = e->Width;
  r.Height = e->Height;
  r.Pixels = pixels;
  if (Prepared.size() <= static_cast<size_t>(T.TextureId)) Prepared.resize(static_cast<size_t>(T.TextureId) + 1);
  std::shared_ptr<const TTexture2D>& shared = Prepared[static_cast<size_t>(T.TextureId)];
  if (!shared) shared = std::make_shared<const TTexture2D>(pixels, r.Width, r.Height, Smooth);
  r.Texture = shared;
  return r;
}

}  // namespace

uint8_t ColorChannelToByte(float C) {
  return static_cast<uint8_t>(ClampInt(0, RoundToInt32(C * 255.0f), 255));
}

TTextureTableCtx TFace2dRasterizer::BuildTextureTable(const TPdoStructure& Model, bool Smooth) {
  const size_t n = Model.Materials.size();
  auto textures = std::make_shared<std::vector<TRasterizerTexture>>(n);
  auto colors = std::make_shared<std::vector<TPixelRGBA>>(n);
  std::vector<std::shared_ptr<const TTexture2D>> prepared;
  for (size_t i = 0; i < n; ++i) {
    const TPdoMaterial& m = Model.Materials[i];
    (*textures)[i] = PrepareTexture(Model, m.Texture, Smooth, prepared);
    (*colors)[i] = TPixelRGBA{ColorChannelToByte(m.Color[0]), ColorChannelToByte(m.Color[1]),
                              ColorChannelToByte(m.Color[2]), 0};
  }
  TTextureTableCtx table;
  table.Textures = std::move(textures);
  table.Colors = std::move(colors);
  return table;
}

void TFace2dRasterizer::FreeTextureTable(TTextureTableCtx& Table) {
  // Renderers still holding a share keep their textures alive; the table
  // itself lets go of everything.
  Table.Textures.reset();
  Table.Colors.reset();
}

TFace2dRasterizer::TFace2dRasterizer(const TTextureTableCtx& Table_) : Table(Table_) {}

TFace2dRasterizer::~TFace2dRasterizer() = default;

void TFace2dRasterizer::BeginPart(double MinX, double MinY, double Width, double Height, int32_t Dpi) {
  const float ppm = static_cast<float>(static_cast<long double>(Dpi) / 25.4L);
  ImageWidth = ClampInt(1, TruncToInt32(static_cast<double>(ppm) * Width), kMaxImageSize);
  ImageHeight = ClampInt(1, TruncToInt32(static_cast<double>(ppm) * Height), kMaxImageSize);
  // A box of size 0 maps every point onto the image's first column (row):
  // the triangles are degenerate and the image stays white.
  ScaleX = Width != 0 ? static_cast<float>(ImageWidth / Width) : 0.0f;
  ScaleY = Height != 0 ? static_cast<float>(ImageHeight / Height) : 0.0f;
  OffsetX = static_cast<float>(MinX);
  OffsetY = static_cast<float>(MinY);
  Raster = std::make_unique<TPoly2dRasterizer>();
  Raster->SetSize(ImageWidth, ImageHeight);
  Raster->Clear(255);
}

TRasterVertex TFace2dRasterizer::SetVertex(const TPdoFace2DVertex& V) const {
  TRasterVertex r;
  r.X = ClampSingle(0.0f, static_cast<float>(static_cast<double>(ScaleX) * (V.X - static_cast<double>(OffsetX))),
                    static_cast<float>(ImageWidth));
  r.Y = ClampSingle(0.0f, static_cast<float>(static_cast<double>(ScaleY) * (V.Y - static_cast<double>(OffsetY))),
                    static_cast<float>(ImageHeight));
  r.U = static_cast<float>(V.U);
  r.V = static_cast<float>(V.V);
  return r;
}

void TFace2dRasterizer::DrawFace(const TPdoFace& Face) {
  if (!Raster) return;
  static const TRasterizerTexture kUntextured;
  const TRasterizerTexture* entry = &kUntextured;
  TPixelRGBA colour{255, 255, 255, 0};
  const int32_t index = Face.MaterialIndex;
  // An index outside the table counts as no material.
  if (index >= 0 && Table.Textures && Table.Colors && static_cast<size_t>(index) < Table.Textures->size() &&
      static_cast<size_t>(index) < Table.Colors->size()) {
    entry = &(*Table.Textures)[index];
    colour = (*Table.Colors)[index];
  }
  if (entry->Width > 0 && entry->Texture) {
    Raster->SetTexture(*entry->Texture);
  } else {
    Raster->SetNoTexture();
    Raster->SetColor(colour);
  }

  const size_t n = Face.Vertices.size();
  if (n < 3) return;
  TRasterVertex tri[3];
  const TRasterVertex first = SetVertex(Face.Vertices[0]);
  TRasterVertex next = SetVertex(Face.Vertices[1]);
  for (size_t i = 1; i + 1 < n; ++i) {
    tri[0] = first;
    tri[1] = next;
    next = SetVertex(Face.Vertices[i + 1]);
    tri[2] = next;
    Raster->DrawTriangle(tri);
  }
}

void BleedEdges(TPixelRGBA* Framebuffer, int32_t Width, int32_t Height) {
  if (Framebuffer == nullptr || Width < 1 || Height < 1) return;
  const size_t w = static_cast<size_t>(Width);
  auto take = [](TPixelRGBA& dst, const TPixelRGBA& src) {
    if (dst.A == 255 && src.A == 0) {
      dst.R = src.R;
      dst.G = src.G;
      dst.B = src.B;
    }
  };
  // Right neighbour, then lower neighbour. Bled pixels keep their background
  // marker, so neither pass cascades.
  for (size_t y = 0; y < static_cast<size_t>(Height); ++y) {
    TPixelRGBA* row = Framebuffer + y * w;
    for (size_t x = 0; x + 1 < w; ++x) take(row[x], row[x + 1]);
  }
  for (size_t y = 0; y + 1 < static_cast<size_t>(Height); ++y) {
    TPixelRGBA* row = Framebuffer + y * w;
    const TPixelRGBA* below = row + w;
    for (size_t x = 0; x < w; ++x) take(row[x], below[x]);
  }
}

void PackRgb(const TPixelRGBA* Framebuffer, uint8_t* Buffer, size_t Count) {
  for (size_t i = 0; i < Count; ++i) {
    Buffer[3 * i] = Framebuffer[i].R;
    Buffer[3 * i + 1] = Framebuffer[i].G;
    Buffer[3 * i + 2] = Framebuffer[i].B;
  }
}

void TFace2dRasterizer::GetImage(TPartImage& Image) {
  Image = TPartImage();
  if (!Raster) return;
  const int32_t w = Raster->GetWidth(), h = Raster->GetHeight();
  const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
  Image.Pixels.reset(new uint8_t[count * 3]);
  BleedEdges(Raster->GetFramebuffer(), w, h);
  PackRgb(Raster->GetFramebuffer(), Image.Pixels.get(), count);
  Image.Width = w;
  Image.Height = h;
  Image.Size = static_cast<int32_t>(count * 3);
}

void TFace2dRasterizer::EndPart() { Raster.reset(); }

}  // namespace vellumark
