// EncodePng against libpng at compression level 2 with adaptive filters, on a
// 1024 x 1024 texture-like image and on an A4 part image at 150 DPI. Bytes
// processed are the raw RGB bytes; the counter "png_bytes" is the file size.
// Also the two checksums of the file, CRC-32 side by side with zlib's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "raster/face2d_rasterizer.h"
#include "raster/png_encoder.h"
#include "support/libpng_tools.h"

using namespace vellumark;

namespace {

struct Picture {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> px;
};

// Smooth shading with fine noise, hard-edged panels and a few flat areas,
// roughly what a model's painted texture holds.
Picture TextureLike(int32_t w, int32_t h) {
  Picture p{w, h, std::vector<uint8_t>(3 * size_t(w) * h)};
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> noise(-3, 3);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* q = &p.px[3 * (size_t(y) * w + x)];
      const int panel = ((x / 128) + (y / 96) * 3) % 7;
      const double shade = 0.5 + 0.5 * std::sin(x * 0.013 + panel) * std::cos(y * 0.021);
      for (int c = 0; c < 3; ++c) {
        int v = panel == 3 ? 200 - 30 * c : int(shade * (90 + 50 * c) + 20 * panel) + noise(rng);
        if ((x % 128) < 2 || (y % 96) < 2) v = 30;  // panel seams
        q[c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  }
  return p;
}

// An A4 sheet at 150 DPI as the part renderer paints it: a few textured
// triangles on white.
Picture A4Part() {
  static const Picture tex = TextureLike(512, 512);
  TPdoStructure model;
  TTextureTableCtx table;
  auto textures = std::make_shared<std::vector<TRasterizerTexture>>(1);
  (*textures)[0] = {tex.w, tex.h, tex.px.data(), std::make_shared<const TTexture2D>(tex.px.data(), tex.w, tex.h, true)};
  table.Textures = textures;
  table.Colors = std::make_shared<std::vector<TPixelRGBA>>(1);
  TFace2dRasterizer r(table);
  r.BeginPart(0, 0, 210, 297, 150);
  auto vertex = [](double x, double y, double u, double v) {
    TPdoFace2DVertex p;
    p.X = x, p.Y = y, p.U = u, p.V = v;
    return p;
  };
  const double shapes[][6] = {{20, 20, 180, 30, 60, 140}, {100, 150, 190, 160, 120, 280}, {15, 160, 90, 170, 30, 270}};
  for (const auto& s : shapes) {
    TPdoFace f;
    f.MaterialIndex = 0;
    f.Vertices.push_back(vertex(s[0], s[1], 0, 0));
    f.Vertices.push_back(vertex(s[2], s[3], 1, 0));
    f.Vertices.push_back(vertex(s[4], s[5], 0.5, 1));
    r.DrawFace(f);
  }
  TPartImage img;
  r.GetImage(img);
  r.EndPart();
  return Picture{img.Width, img.Height, std::vector<uint8_t>(img.Pixels.get(), img.Pixels.get() + img.Size)};
}

const Picture& Input(int which) {
  static const Picture texture = TextureLike(1024, 1024);
  static const Picture a4 = A4Part();
  return which == 0 ? texture : a4;
}

void BM_EncodePng(benchmark::State& state) {
  const Picture& p = Input(int(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    auto s = EncodePng(p.px.data(), p.w, p.h);
    bytes = s->Size();
    benchmark::DoNotOptimize(s->Data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(p.px.size()));
  state.counters["png_bytes"] = double(bytes);
  state.SetLabel(state.range(0) == 0 ? "texture 1024x1024" : "A4 at 150 dpi");
}
BENCHMARK(BM_EncodePng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LibpngLevel2(benchmark::State& state) {
  const Picture& p = Input(int(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string out = test::EncodePngWithLibpng(p.px, p.w, p.h, {.CompressionLevel = 2});
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(p.px.size()));
  state.counters["png_bytes"] = double(bytes);
  state.SetLabel(state.range(0) == 0 ? "texture 1024x1024" : "A4 at 150 dpi");
}
BENCHMARK(BM_LibpngLevel2)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The chunk CRC over 1 MiB, and zlib's crc32 over the same bytes as the yardstick.
void BM_Crc32(benchmark::State& state) {
  std::vector<uint8_t> buf(1 << 20, 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(Crc32Update(0, buf.data(), uint32_t(buf.size())));
  state.SetBytesProcessed(state.iterations() * int64_t(buf.size()));
}
BENCHMARK(BM_Crc32);

void BM_ZlibCrc32(benchmark::State& state) {
  std::vector<uint8_t> buf(1 << 20, 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, buf.data(), uInt(buf.size())));
  state.SetBytesProcessed(state.iterations() * int64_t(buf.size()));
}
BENCHMARK(BM_ZlibCrc32);

void BM_Adler32(benchmark::State& state) {
  std::vector<uint8_t> buf(1 << 20, 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(Adler32(1, buf.data(), uint32_t(buf.size())));
  state.SetBytesProcessed(state.iterations() * int64_t(buf.size()));
}
BENCHMARK(BM_Adler32);

}  // namespace

