#include "raster/face2d_rasterizer.h"

#include <cstring>
#include <limits>

#include "pdo/tex_storage.h"
#include "raster/numeric_helpers.h"

namespace vellumark {

namespace {

// The material's texture as the storage entry that owns the pixels describes
// it, or an untextured entry when there is no usable texture: no data, an
// index outside the storage, an entry not unpacked, a size below 1, or fewer
// pixel bytes than the entry's size needs. Materials that share a storage
// entry share one sampler texture (kept in prepared by entry index), so a file
// with many materials on one texture costs one padded copy, not one per
// material.
TRasterizerTexture PrepareTexture(const TPdoStructure& model, const TPdoTexture& texture, bool smooth,
                                  std::vector<std::shared_ptr<const TTexture2D>>& prepared) {
  TRasterizerTexture r;
  if (texture.Data == nullptr || model.Textures == nullptr) return r;
  const TTexData* e = model.Textures->Entry(texture.TextureId);
  const uint8_t* pixels = model.Textures->DecodedPixels(texture.TextureId);
  if (e == nullptr || pixels == nullptr || e->Width < 1 || e->Height < 1 ||
      e->Width > std::numeric_limits<int32_t>::max() / 3) {
    return r;
  }
  const size_t need = static_cast<size_t>(e->Width) * static_cast<size_t>(e->Height) * 3;
  if (e->PixelsSize < need) return r;
  r.Width = e->Width;
  r.Height = e->Height;
  r.Pixels = pixels;
  const size_t entry_index = static_cast<size_t>(texture.TextureId);
  if (prepared.size() <= entry_index) prepared.resize(entry_index + 1);
  std::shared_ptr<const TTexture2D>& shared = prepared[entry_index];
  if (!shared) shared = std::make_shared<const TTexture2D>(pixels, r.Width, r.Height, smooth);
  r.Texture = shared;
  return r;
}

}  // namespace

uint8_t ColorChannelToByte(float c) {
  return static_cast<uint8_t>(ClampInt(0, RoundToInt32(c * 255.0f), 255));
}

TTextureTableCtx TFace2dRasterizer::BuildTextureTable(const TPdoStructure& model, bool smooth) {
  const size_t n = model.Materials.size();
  auto textures = std::make_shared<std::vector<TRasterizerTexture>>(n);
  auto colors = std::make_shared<std::vector<TPixelRGBA>>(n);
  std::vector<std::shared_ptr<const TTexture2D>> prepared;
  for (size_t i = 0; i < n; ++i) {
    const TPdoMaterial& m = model.Materials[i];
    (*textures)[i] = PrepareTexture(model, m.Texture, smooth, prepared);
    (*colors)[i] = TPixelRGBA{ColorChannelToByte(m.Color[0]), ColorChannelToByte(m.Color[1]),
                              ColorChannelToByte(m.Color[2]), 0};
  }
  TTextureTableCtx table;
  table.Textures = std::move(textures);
  table.Colors = std::move(colors);
  return table;
}

void TFace2dRasterizer::FreeTextureTable(TTextureTableCtx& table) {
  // Renderers still holding a share keep their textures alive; the table
  // itself lets go of everything.
  table.Textures.reset();
  table.Colors.reset();
}

TFace2dRasterizer::TFace2dRasterizer(const TTextureTableCtx& table) : Table(table) {}

TFace2dRasterizer::~TFace2dRasterizer() = default;

TImageSize TFace2dRasterizer::ImageSizeFor(double width, double height, int32_t dpi) {
  const float ppm = static_cast<float>(static_cast<long double>(dpi) / 25.4L);
  return TImageSize{ClampInt(1, TruncToInt32(static_cast<double>(ppm) * width), kMaxImageSize),
                    ClampInt(1, TruncToInt32(static_cast<double>(ppm) * height), kMaxImageSize)};
}

void TFace2dRasterizer::BeginPart(double min_x, double min_y, double width, double height, int32_t dpi) {
  const TImageSize size = ImageSizeFor(width, height, dpi);
  ImageWidth = size.Width;
  ImageHeight = size.Height;
  // A box of size 0 maps every point onto the image's first column (row):
  // the triangles are degenerate and the image stays white.
  ScaleX = width != 0 ? static_cast<float>(ImageWidth / width) : 0.0f;
  ScaleY = height != 0 ? static_cast<float>(ImageHeight / height) : 0.0f;
  OffsetX = static_cast<float>(min_x);
  OffsetY = static_cast<float>(min_y);
  Raster = std::make_unique<TPoly2dRasterizer>();
  Raster->SetSize(ImageWidth, ImageHeight);
  Raster->Clear(255);
}

TRasterVertex TFace2dRasterizer::SetVertex(const TPdoFace2DVertex& v) const {
  TRasterVertex r;
  r.X = ClampSingle(0.0f, static_cast<float>(static_cast<double>(ScaleX) * (v.X - static_cast<double>(OffsetX))),
                    static_cast<float>(ImageWidth));
  r.Y = ClampSingle(0.0f, static_cast<float>(static_cast<double>(ScaleY) * (v.Y - static_cast<double>(OffsetY))),
                    static_cast<float>(ImageHeight));
  r.U = static_cast<float>(v.U);
  r.V = static_cast<float>(v.V);
  return r;
}

void TFace2dRasterizer::DrawFace(const TPdoFace& face) {
  if (!Raster) return;
  static const TRasterizerTexture kUntextured;
  const TRasterizerTexture* entry = &kUntextured;
  TPixelRGBA colour{255, 255, 255, 0};
  const int32_t index = face.MaterialIndex;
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

  const size_t n = face.Vertices.size();
  if (n < 3) return;
  TRasterVertex tri[3];
  const TRasterVertex first = SetVertex(face.Vertices[0]);
  TRasterVertex next = SetVertex(face.Vertices[1]);
  for (size_t i = 1; i + 1 < n; ++i) {
    tri[0] = first;
    tri[1] = next;
    next = SetVertex(face.Vertices[i + 1]);
    tri[2] = next;
    Raster->DrawTriangle(tri);
  }
}

void BleedEdges(TPixelRGBA* framebuffer, int32_t width, int32_t height) {
  if (framebuffer == nullptr || width < 1 || height < 1) return;
  const size_t w = static_cast<size_t>(width);
  auto take = [](TPixelRGBA& dst, const TPixelRGBA& src) {
    if (dst.A == 255 && src.A == 0) {
      dst.R = src.R;
      dst.G = src.G;
      dst.B = src.B;
    }
  };
  // Right neighbour, then lower neighbour. Bled pixels keep their background
  // marker, so neither pass cascades.
  for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
    TPixelRGBA* row = framebuffer + y * w;
    for (size_t x = 0; x + 1 < w; ++x) take(row[x], row[x + 1]);
  }
  for (size_t y = 0; y + 1 < static_cast<size_t>(height); ++y) {
    TPixelRGBA* row = framebuffer + y * w;
    const TPixelRGBA* below = row + w;
    for (size_t x = 0; x < w; ++x) take(row[x], below[x]);
  }
}

void PackRgb(const TPixelRGBA* framebuffer, uint8_t* buffer, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    buffer[3 * i] = framebuffer[i].R;
    buffer[3 * i + 1] = framebuffer[i].G;
    buffer[3 * i + 2] = framebuffer[i].B;
  }
}

void TFace2dRasterizer::GetImage(TPartImage& image) {
  image = TPartImage();
  if (!Raster) return;
  const int32_t w = Raster->GetWidth(), h = Raster->GetHeight();
  const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
  image.Pixels.reset(new uint8_t[count * 3]);
  BleedEdges(Raster->GetFramebuffer(), w, h);
  PackRgb(Raster->GetFramebuffer(), image.Pixels.get(), count);
  image.Width = w;
  image.Height = h;
  image.Size = static_cast<int32_t>(count * 3);
}

void TFace2dRasterizer::EndPart() { Raster.reset(); }

}  // namespace vellumark
