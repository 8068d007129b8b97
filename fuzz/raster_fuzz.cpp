// Paints fuzzed faces (any doubles: NaN, infinities, huge values) with flat
// colours and small fuzzed textures through the part renderer, and fuzzed
// triangles straight through the rasterizer, which must never read or write
// outside its buffers.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "raster/face2d_rasterizer.h"
#include "raster/rasterizer2d.h"

using namespace vellumark;

namespace {

template <typename T>
T Raw(FuzzedDataProvider& in) {
  T v{};
  const std::vector<uint8_t> b = in.ConsumeBytes<uint8_t>(sizeof(T));
  if (!b.empty()) std::memcpy(&v, b.data(), b.size());
  return v;
}

std::shared_ptr<const TTexture2D> MakeTexture(FuzzedDataProvider& in, std::vector<uint8_t>& pixels) {
  const int32_t w = in.ConsumeIntegralInRange<int32_t>(1, 6);
  const int32_t h = in.ConsumeIntegralInRange<int32_t>(1, 6);
  pixels = in.ConsumeBytes<uint8_t>(3 * w * h);
  pixels.resize(3 * w * h);
  return std::make_shared<const TTexture2D>(pixels.data(), w, h, in.ConsumeBool());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Size limit: more than the most a run of shapes can take.
  if (size > 4096) return 0;
  FuzzedDataProvider in(data, size);
  std::vector<uint8_t> texPixels;
  const std::shared_ptr<const TTexture2D> texture = MakeTexture(in, texPixels);

  // The rasterizer alone, with unclamped positions.
  {
    TPoly2dRasterizer r;
    r.SetSize(in.ConsumeIntegralInRange<int32_t>(-2, 40), in.ConsumeIntegralInRange<int32_t>(-2, 40));
    r.Clear(255);
    const int triangles = in.ConsumeIntegralInRange(0, 4);
    for (int t = 0; t < triangles; ++t) {
      switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0: r.SetColor({1, 2, 3, 0}); break;
        case 1: r.SetTexture(*texture); break;
        default: r.SetNoTexture(); break;
      }
      TRasterVertex v[3];
      for (TRasterVertex& p : v) p = {Raw<float>(in), Raw<float>(in), Raw<float>(in), Raw<float>(in)};
      r.DrawTriangle(v);
    }
  }

  // The part renderer over a hand-built table.
  const int materials = in.ConsumeIntegralInRange(0, 3);
  auto textures = std::make_shared<std::vector<TRasterizerTexture>>(materials);
  auto colors = std::make_shared<std::vector<TPixelRGBA>>(materials);
  for (int i = 0; i < materials; ++i) {
    if (in.ConsumeBool()) {
      (*textures)[i] = {texture->Width, texture->Height, texture->Pixels, texture};
    }
    (*colors)[i] = {ColorChannelToByte(Raw<float>(in)), ColorChannelToByte(Raw<float>(in)),
                    ColorChannelToByte(Raw<float>(in)), 0};
  }
  TTextureTableCtx table{textures, colors};
  TFace2dRasterizer renderer(table);
  // Keep most images small so that the fuzzer stays fast: a box side of any
  // double (which reaches the image size limit) is one choice in sixteen.
  const double minX = Raw<double>(in), minY = Raw<double>(in);
  const double w = in.ConsumeIntegralInRange(0, 15) == 0 ? Raw<double>(in) : in.ConsumeFloatingPointInRange<double>(-1, 20);
  const double h = in.ConsumeIntegralInRange(0, 15) == 0 ? Raw<double>(in) : in.ConsumeFloatingPointInRange<double>(-1, 20);
  renderer.BeginPart(minX, minY, w, h, in.ConsumeIntegralInRange<int32_t>(-100, 400));
  const int faces = in.ConsumeIntegralInRange(0, 6);
  for (int f = 0; f < faces; ++f) {
    TPdoFace face;
    face.MaterialIndex = in.ConsumeIntegralInRange<int32_t>(-2, 4);
    const int n = in.ConsumeIntegralInRange(0, 6);
    for (int k = 0; k < n; ++k) {
      TPdoFace2DVertex v;
      if (in.ConsumeBool()) {
        v.X = minX + in.ConsumeFloatingPointInRange<double>(-1, 21);
        v.Y = minY + in.ConsumeFloatingPointInRange<double>(-1, 21);
      } else {
        v.X = Raw<double>(in);
        v.Y = Raw<double>(in);
      }
      v.U = Raw<double>(in);
      v.V = Raw<double>(in);
      face.Vertices.push_back(v);
    }
    renderer.DrawFace(face);
  }
  TPartImage image;
  renderer.GetImage(image);
  if (image.Size != image.Width * image.Height * 3 || image.Width < 1 || image.Width > 2048 || image.Height < 1 ||
      image.Height > 2048)
    __builtin_trap();
  renderer.EndPart();
  TFace2dRasterizer::FreeTextureTable(table);
  return 0;
}
