#pragma once
// Part texture renderer: paints the faces of one unfolded part, each in its
// material's texture or flat colour, into an RGB image of the part's bounding
// box at a chosen resolution, and bleeds the painted area by one pixel to the
// left and upwards.
#include <cstdint>
#include <memory>
#include <vector>

#include "pdo/pdo_common.h"
#include "raster/rasterizer2d.h"

namespace vellumark {

// One material's texture as prepared for rendering. Width, Height and Pixels
// are those of the texture storage entry that owns the pixels; a material
// without usable texture data has Width and Height 0 and no Texture.
struct TRasterizerTexture {
  int32_t Width = 0;
  int32_t Height = 0;
  const uint8_t* Pixels = nullptr;           // borrowed from the texture storage
  std::shared_ptr<const TTexture2D> Texture;  // the sampler-ready texture
};

// The per-material table of one texture pass, shared (not copied) by every
// renderer created on it.
struct TTextureTableCtx {
  std::shared_ptr<const std::vector<TRasterizerTexture>> Textures;
  std::shared_ptr<const std::vector<TPixelRGBA>> Colors;
};

// The pixel size of a part's image.
struct TImageSize {
  int32_t Width = 0;
  int32_t Height = 0;
};

// A rendered image: Width * Height pixels of 3 bytes (red, green, blue), rows
// top to bottom without padding; Size = Width * Height * 3.
struct TPartImage {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Size = 0;
  std::unique_ptr<uint8_t[]> Pixels;
};

class TFace2dRasterizer {
 public:
  static constexpr int32_t kMaxImageSize = TPoly2dRasterizer::kMaxSize;

  // Builds the table for every material of model; smooth selects bilinear
  // sampling for every textured material. The pixels stay with the model's
  // texture storage, which must outlive the table.
  static TTextureTableCtx BuildTextureTable(const TPdoStructure& model, bool smooth);
  // Releases the table's textures and empties it.
  static void FreeTextureTable(TTextureTableCtx& table);

  explicit TFace2dRasterizer(const TTextureTableCtx& table);
  virtual ~TFace2dRasterizer();
  TFace2dRasterizer(const TFace2dRasterizer&) = delete;
  TFace2dRasterizer& operator=(const TFace2dRasterizer&) = delete;

  // The image size BeginPart gives a part box of width x height millimetres
  // at dpi: 1 to 2048 pixels per side.
  static TImageSize ImageSizeFor(double width, double height, int32_t dpi);
  // The part box in millimetres and the wanted dots per inch: sizes the image
  // (ImageSizeFor) and clears it to white.
  void BeginPart(double min_x, double min_y, double width, double height, int32_t dpi);
  // Paints one face as a fan of triangles around its first vertex.
  void DrawFace(const TPdoFace& face);
  // Bleeds the framebuffer and returns a new packed RGB copy of it.
  void GetImage(TPartImage& image);
  void EndPart();

  float GetScaleX() const { return ScaleX; }
  float GetScaleY() const { return ScaleY; }
  float GetOffsetX() const { return OffsetX; }
  float GetOffsetY() const { return OffsetY; }
  int32_t GetImageWidth() const { return ImageWidth; }
  int32_t GetImageHeight() const { return ImageHeight; }
  // The rasterizer of the current part, null outside BeginPart ... EndPart.
  TPoly2dRasterizer* GetRaster() const { return Raster.get(); }

 private:
  TRasterVertex SetVertex(const TPdoFace2DVertex& v) const;

  std::unique_ptr<TPoly2dRasterizer> Raster;
  float ScaleX = 0;
  float ScaleY = 0;
  float OffsetX = 0;
  float OffsetY = 0;
  int32_t ImageWidth = 0;
  int32_t ImageHeight = 0;
  TTextureTableCtx Table;
};

// Grows the drawn area (A = 0) of a width x height framebuffer by one pixel to
// the left, then by one pixel upwards; bled pixels keep A = 255.
void BleedEdges(TPixelRGBA* framebuffer, int32_t width, int32_t height);
// Copies R, G, B of count pixels to buffer (3 * count bytes).
void PackRgb(const TPixelRGBA* framebuffer, uint8_t* buffer, size_t count);
// A material colour channel (nominally 0..1) as a byte: times 255 in single
// precision, rounded ties to even, saturated to 0..255 (NaN gives 0).
uint8_t ColorChannelToByte(float c);

}  // namespace vellumark
