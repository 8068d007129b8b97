// Triangle fill rate of the rasterizer per mode, against a plain memset of
// the same framebuffer. Items are pixels.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "raster/rasterizer2d.h"

using namespace vellumark;

namespace {

// The framebuffer is kSide x kSide pixels: 1,048,576 items per frame.
constexpr int32_t kSide = 1024;

// Random bytes give a texture with no repeating pattern across its texels.
std::vector<uint8_t> NoiseTexture(int32_t w, int32_t h) {
  std::vector<uint8_t> px(3 * size_t(w) * h);
  std::mt19937 rng(1);
  for (uint8_t& b : px) b = uint8_t(rng());
  return px;
}

// Two triangles covering the whole frame, the texture repeated 3 times across.
void FillFrame(TPoly2dRasterizer& r) {
  const float s = kSide;
  // The last two values of each vertex go from 0 to 3, which repeats the texture three times
  // across the frame.
  const TRasterVertex a[3] = {{0, 0, 0, 0}, {s, 0, 3, 0}, {0, s, 0, 3}};
  const TRasterVertex b[3] = {{s, 0, 3, 0}, {s, s, 3, 3}, {0, s, 0, 3}};
  r.DrawTriangle(a);
  r.DrawTriangle(b);
}

void BM_Fill(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const std::vector<uint8_t> px = NoiseTexture(512, 512);
  // A last argument of true pairs with mode 2, which is labelled bilinear.
  TTexture2D texture(px.data(), 512, 512, mode == 2);
  TPoly2dRasterizer r;
  r.SetSize(kSide, kSide);
  r.Clear(255);
  // Mode 0 draws in a flat colour; modes 1 and 2 sample the texture.
  if (mode == 0) r.SetColor({10, 20, 30, 0});
  else r.SetTexture(texture);
  for (auto _ : state) {
    FillFrame(r);
    benchmark::DoNotOptimize(r.GetFramebuffer());
    benchmark::ClobberMemory();
  }
  // Counts the frame's pixels, which both triangles cover.
  state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
  state.SetLabel(mode == 0 ? "flat" : mode == 1 ? "nearest" : "bilinear");
}
BENCHMARK(BM_Fill)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// Many small triangles (a 64 x 64 grid of 16-pixel cells, two per cell):
// set-up cost per triangle matters here.
void BM_FillSmallTriangles(benchmark::State& state) {
  const std::vector<uint8_t> px = NoiseTexture(256, 256);
  TTexture2D texture(px.data(), 256, 256, state.range(0) == 2);
  TPoly2dRasterizer r;
  r.SetSize(kSide, kSide);
  r.Clear(255);
  if (state.range(0) == 0) r.SetColor({10, 20, 30, 0});
  else r.SetTexture(texture);
  for (auto _ : state) {
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 64; ++x) {
        // 64 cells of 16 pixels make 1024, so the grid covers the frame exactly and the item count
        // matches BM_Fill.
        const float x0 = x * 16.0f, y0 = y * 16.0f, x1 = x0 + 16, y1 = y0 + 16;
        const TRasterVertex a[3] = {{x0, y0, 0, 0}, {x1, y0, 1, 0}, {x0, y1, 0, 1}};
        const TRasterVertex b[3] = {{x1, y0, 1, 0}, {x1, y1, 1, 1}, {x0, y1, 0, 1}};
        r.DrawTriangle(a);
        r.DrawTriangle(b);
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}
BENCHMARK(BM_FillSmallTriangles)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_MemsetFrame(benchmark::State& state) {
  std::vector<uint32_t> frame(size_t(kSide) * kSide);
  uint8_t value = 0;
  for (auto _ : state) {
    // A value that changes each iteration (and wraps after 255) keeps each fill from repeating the
    // last one; frame.size() * 4 covers every uint32_t pixel.
    std::memset(frame.data(), value++, frame.size() * 4);
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}
BENCHMARK(BM_MemsetFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

