#include "raster/rasterizer2d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/error.h"

namespace vellumark {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr TPixelRGBA kRed{200, 10, 20, 0};

struct Tri {
  float x0, y0, x1, y1, x2, y2;
};

void Draw(TPoly2dRasterizer& r, const Tri& t) {
  const TRasterVertex v[3] = {{t.x0, t.y0, 0, 0}, {t.x1, t.y1, 0, 0}, {t.x2, t.y2, 0, 0}};
  r.DrawTriangle(v);
}

// The framebuffer as rows of '#' (drawn, A = 0) and '.' (background).
std::vector<std::string> Coverage(const TPoly2dRasterizer& r) {
  std::vector<std::string> rows;
  for (int32_t y = 0; y < r.GetHeight(); ++y) {
    std::string row;
    for (int32_t x = 0; x < r.GetWidth(); ++x) row += r.GetFramebuffer()[y * r.GetWidth() + x].A == 0 ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> CoverageOf(int32_t w, int32_t h, const std::vector<Tri>& tris) {
  TPoly2dRasterizer r;
  r.SetSize(w, h);
  r.Clear(255);
  r.SetColor(kRed);
  for (const Tri& t : tris) Draw(r, t);
  return Coverage(r);
}

// Every order of the three corners of t.
std::vector<Tri> Permutations(const Tri& t) {
  const float xs[3] = {t.x0, t.x1, t.x2}, ys[3] = {t.y0, t.y1, t.y2};
  int idx[3] = {0, 1, 2};
  std::vector<Tri> out;
  do {
    out.push_back({xs[idx[0]], ys[idx[0]], xs[idx[1]], ys[idx[1]], xs[idx[2]], ys[idx[2]]});
  } while (std::next_permutation(idx, idx + 3));
  return out;
}

TEST(Rasterizer, SmallTrianglesCoverTheirPixelsInEveryVertexOrder) {
  struct Case {
    const char* name;
    Tri tri;
    std::vector<std::string> want;
  } cases[] = {
      {"upper-left half, long edge drawn", {0, 0, 4, 0, 0, 4}, {"####..", "####..", "###...", "##....", "......"}},
      {"lower-right half", {4, 0, 4, 4, 0, 4}, {"......", "...#..", "..##..", ".###..", "......"}},
      {"collinear", {0, 0, 2, 2, 4, 4}, {"......", "......", "......", "......", "......"}},
      {"three equal corners", {2, 2, 2, 2, 2, 2}, {"......", "......", "......", "......", "......"}},
      {"sub-pixel sliver between samples", {0.2f, 0.2f, 0.8f, 0.2f, 0.2f, 0.8f},
       {"......", "......", "......", "......", "......"}},
  };
  for (const Case& c : cases) {
    for (const Tri& t : Permutations(c.tri)) {
      SCOPED_TRACE(testing::Message() << c.name << ": (" << t.x0 << "," << t.y0 << ") (" << t.x1 << "," << t.y1
                                      << ") (" << t.x2 << "," << t.y2 << ")");
      EXPECT_EQ(CoverageOf(6, 5, {t}), c.want);
    }
  }
}

TEST(Rasterizer, TwoHalvesCoverTheSquareAndTheLaterTriangleWinsTheSharedEdge) {
  TPoly2dRasterizer r;
  r.SetSize(4, 4);
  r.Clear(255);
  r.SetColor({1, 1, 1, 0});
  Draw(r, {0, 0, 4, 0, 0, 4});
  r.SetColor({2, 2, 2, 0});
  Draw(r, {4, 0, 4, 4, 0, 4});
  const char* want[4] = {"1111", "1112", "1122", "1222"};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(r.GetFramebuffer()[y * 4 + x].R, want[y][x] - '0') << x << "," << y;
}

// Exact reference for one pixel, evaluated directly in 64 bits: edge k of the
// counter-clockwise (y down) triangle at (x, y), in 1/16 pixel, floor-divided,
// plus one on top and left edges; drawn when all are >= 0 and not all 0.
// Sample points on the rightmost column or bottom row through a corner lie
// outside the visited box and are never drawn.
bool ReferenceCovers(const int64_t (&X)[3], const int64_t (&Y)[3], int64_t x, int64_t y) {
  if (16 * x >= std::max({X[0], X[1], X[2]}) || 16 * y >= std::max({Y[0], Y[1], Y[2]})) return false;
  int64_t e[3];
  for (int k = 0; k < 3; ++k) {
    const int64_t ax = X[k], ay = Y[k], bx = X[(k + 1) % 3], by = Y[(k + 1) % 3];
    const int64_t dx = ax - bx, dy = ay - by;
    // (b - a) x (p - a) with p = 16 * (x, y), in 1/256 pixel squared.
    const int64_t cross = dx * (16 * y - ay) - dy * (16 * x - ax);
    int64_t q = cross / 16;
    if (cross % 16 != 0 && cross < 0) --q;
    const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
    e[k] = q + (topLeft ? 1 : 0);
  }
  return e[0] >= 0 && e[1] >= 0 && e[2] >= 0 && (e[0] | e[1] | e[2]) != 0;
}

TEST(Rasterizer, RandomTrianglesMatchAnExactWholeNumberInsideTest) {
  std::mt19937 rng(12345);
  constexpr int32_t W = 37, H = 29;
  std::uniform_int_distribution<int> gx(0, W * 16), gy(0, H * 16);
  int drawnTotal = 0;
  for (int iter = 0; iter < 3000; ++iter) {
    int64_t X[3], Y[3];
    for (int k = 0; k < 3; ++k) {
      // Mostly on the 1/16 grid, sometimes on whole pixels to hit edges exactly.
      X[k] = iter % 3 == 0 ? 16 * (gx(rng) / 16) : gx(rng);
      Y[k] = iter % 3 == 0 ? 16 * (gy(rng) / 16) : gy(rng);
    }
    Tri t{X[0] / 16.0f, Y[0] / 16.0f, X[1] / 16.0f, Y[1] / 16.0f, X[2] / 16.0f, Y[2] / 16.0f};
    const std::vector<std::string> got = CoverageOf(W, H, {t});
    // Orient the reference so that inside is where all edges are >= 0.
    const int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
    if (area > 0) {
      std::swap(X[1], X[2]);
      std::swap(Y[1], Y[2]);
    }
    for (int32_t y = 0; y < H; ++y) {
      for (int32_t x = 0; x < W; ++x) {
        const bool want = area != 0 && ReferenceCovers(X, Y, x, y);
        ASSERT_EQ(got[y][x] == '#', want) << "triangle " << iter << " pixel " << x << "," << y << " corners (1/16) "
                                          << X[0] << "," << Y[0] << " " << X[1] << "," << Y[1] << " " << X[2] << ","
                                          << Y[2];
        drawnTotal += want;
      }
    }
  }
  EXPECT_GT(drawnTotal, 100000);  // the triangles are not all tiny
}

TEST(Rasterizer, TrianglesAroundAnInnerPointLeaveNoGap) {
  std::mt19937 rng(7);
  constexpr int32_t W = 23, H = 17;
  std::uniform_real_distribution<float> px(0.5f, W - 0.5f), py(0.5f, H - 0.5f);
  for (int iter = 0; iter < 200; ++iter) {
    const float x = px(rng), y = py(rng);
    const auto got = CoverageOf(W, H,
                                {{0, 0, W, 0, x, y}, {W, 0, W, H, x, y}, {W, H, 0, H, x, y}, {0, H, 0, 0, x, y}});
    for (const std::string& row : got) ASSERT_EQ(row, std::string(W, '#')) << "inner point " << x << "," << y;
  }
}

TEST(Rasterizer, VerticesOnTheFarBorderStayInsideTheFramebuffer) {
  // Column Width and row Height are never visited; under the address
  // sanitizer a write there would be caught.
  EXPECT_EQ(CoverageOf(3, 2, {{0, 0, 3, 0, 3, 2}, {0, 0, 3, 2, 0, 2}}), (std::vector<std::string>{"###", "###"}));
}

TEST(Rasterizer, PositionsOutsideTheFramebufferAreClampedAndNaNDrawsNothing) {
  struct Case {
    Tri tri;
    std::vector<std::string> want;
  } cases[] = {
      {{-100, -100, 1000, -100, -100, 1000}, {"####", "####", "###.", "##.."}},  // clamps to (0,0) (4,0) (0,4)
      {{-kInf, 0, kInf, 0, 0, kInf}, {"####", "####", "###.", "##.."}},
      {{1e30f, 1e30f, -1e30f, 1e30f, 1e30f, -1e30f}, {"....", "...#", "..##", ".###"}},
      {{kNaN, 0, 4, 0, 0, 4}, {"....", "....", "....", "...."}},
      {{0, 0, 4, kNaN, 0, 4}, {"....", "....", "....", "...."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tri.x0 << "," << c.tri.y0 << " " << c.tri.x1 << "," << c.tri.y1);
    EXPECT_EQ(CoverageOf(4, 4, {c.tri}), c.want);
  }
}

TEST(Rasterizer, SetSizeCapsAt2048AndClearFillsEveryByte) {
  struct Case {
    int32_t w, h, wantW, wantH;
  } cases[] = {{5000, 10, 2048, 10}, {10, 5000, 10, 2048}, {2048, 1, 2048, 1}, {-3, 4, 0, 4}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    TPoly2dRasterizer r;
    r.SetSize(c.w, c.h);
    EXPECT_EQ(r.GetWidth(), c.wantW);
    EXPECT_EQ(r.GetHeight(), c.wantH);
    EXPECT_EQ(r.GetStride(), 4 * c.wantW);
    r.Clear(0x5A);
    Draw(r, {0, 0, 10, 0, 0, 10});  // nothing to draw into for an empty framebuffer
    if (c.wantW > 0 && c.wantH > 0) {
      const TPixelRGBA last = r.GetFramebuffer()[c.wantW * c.wantH - 1];
      EXPECT_EQ(last.R, 0x5A);
      EXPECT_EQ(last.A, 0x5A);
    }
  }
}

TEST(Rasterizer, ModesFollowTheLastTextureOrColour) {
  const uint8_t px[3] = {9, 8, 7};
  TTexture2D sharp(px, 1, 1, false), smooth(px, 1, 1, true);
  TPoly2dRasterizer r;
  r.SetSize(4, 4);
  r.Clear(255);
  EXPECT_EQ(r.GetMode(), TPoly2dRasterizer::kModeFlat);
  r.SetTexture(sharp);
  EXPECT_EQ(r.GetMode(), TPoly2dRasterizer::kModeNearest);
  r.SetTexture(smooth);
  EXPECT_EQ(r.GetMode(), TPoly2dRasterizer::kModeBilinear);
  Draw(r, {0, 0, 2, 0, 0, 2});
  r.SetNoTexture();
  r.SetColor({1, 2, 3, 77});
  EXPECT_EQ(r.GetMode(), TPoly2dRasterizer::kModeFlat);
  Draw(r, {4, 4, 2, 4, 4, 2});
  const TPixelRGBA* fb = r.GetFramebuffer();
  const TPixelRGBA tex = fb[0], flat = fb[15], untouched = fb[3];
  EXPECT_EQ((std::vector<int>{tex.R, tex.G, tex.B, tex.A}), (std::vector<int>{9, 8, 7, 0}));
  EXPECT_EQ((std::vector<int>{flat.R, flat.G, flat.B, flat.A}), (std::vector<int>{1, 2, 3, 77}));
  EXPECT_EQ((std::vector<int>{untouched.R, untouched.G, untouched.B, untouched.A}),
            (std::vector<int>{255, 255, 255, 255}));
}

TEST(TextureWrap, KeepsTheFractionAndMapsNaNToZero) {
  struct Case {
    float t, want;
  } cases[] = {
      {0, 0},        {0.5f, 0.5f}, {1.0f, 1.0f},  {1.5f, 0.5f}, {2.0f, 0.0f},  {-0.25f, 0.75f}, {-1.25f, 0.75f},
      {-1.0f, 1.0f}, {kNaN, 0},    {kInf, 0},     {-kInf, 0},   {1e30f, 0},    {-1e30f, 0},     {-1e-10f, 1.0f},
      {-16777218.0f, 2.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(WrapTexCoord(c.t), c.want) << c.t;
}

// A texture whose texel (x, y) is (x, y, 100 + x + 10 y).
std::vector<uint8_t> IndexTexture(int32_t w, int32_t h) {
  std::vector<uint8_t> px;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) px.insert(px.end(), {uint8_t(x), uint8_t(y), uint8_t(100 + x + 10 * y)});
  return px;
}

TEST(SampleNearest, PicksTheRoundedTexelWithinTheTexture) {
  struct Case {
    int32_t w;
    float u;
    int col;
  } cases[] = {
      {4, 0, 0},    {4, 0.5f, 2}, {4, 1.0f, 3},  {5, 1.0f, 4},    {4, -0.25f, 3}, {4, 0.75f, 3}, {4, 2.0f, 0},
      {4, kNaN, 0}, {4, kInf, 0}, {4, -kInf, 0}, {4, 1e30f, 0},   {1, 0.7f, 0},   {3, 1.0f, 2},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> px = IndexTexture(c.w, 3);
    TTexture2D tex(px.data(), c.w, 3, false);
    const TPixelRGBA s = SampleNearest(tex, c.u, c.u);
    EXPECT_EQ(s.R, c.col) << "width " << c.w << " u " << c.u;
    EXPECT_EQ(s.A, 0);
  }
  // v rounds against the height in the same way: height 3, v = 1.0 -> round(2.5) = 2.
  const std::vector<uint8_t> px = IndexTexture(2, 3);
  TTexture2D tex(px.data(), 2, 3, false);
  EXPECT_EQ(SampleNearest(tex, 0, 1.0f).G, 2);
  EXPECT_EQ(SampleNearest(tex, 0, 0.5f).G, 1);  // round(1.25)
}

// Bilinear reference in exact arithmetic, for positions whose fractions are
// multiples of 1/256 (so no truncation intervenes).
int BilinearReference(const std::vector<uint8_t>& px, int32_t w, int32_t h, int ch, int ix, int iy, int fu, int fv) {
  auto at = [&](int x, int y) {
    // Packed rows: right of the last column is the next row, below the last
    // row is row 0, and the texel after that wraps on in the same way.
    long idx = static_cast<long>(y) * w + x;
    idx %= static_cast<long>(w) * h;
    return px[3 * idx + ch];
  };
  const long sum = long(256 - fu) * (256 - fv) * at(ix, iy) + long(fu) * (256 - fv) * at(ix + 1, iy) +
                   long(256 - fu) * fv * at(ix, iy + 1) + long(fu) * fv * at(ix + 1, iy + 1);
  return static_cast<int>(sum / 65536);
}

TEST(SampleBilinear, WeighsTheFourNeighboursAndNeverExtrapolates) {
  const int32_t W = 4, H = 4;
  std::vector<uint8_t> px(W * H * 3);
  std::mt19937 rng(3);
  for (uint8_t& b : px) b = static_cast<uint8_t>(rng());
  TTexture2D tex(px.data(), W, H, true);
  struct Case {
    float u, v;
    int ix, iy, fu, fv;
  } cases[] = {
      {0.5f, 0.5f, 1, 1, 128, 128},        // interior, all four weights equal
      {0.25f, 0.75f, 0, 2, 128, 128},
      {0.375f, 0.5f, 1, 1, 0, 128},        // fx = 1.0 exactly
      {1.0f, 1.0f, 3, 3, 128, 128},        // bottom-right corner: wrap and the padded texel
      {1.0f, 0.5f, 3, 1, 128, 128},        // right edge: next row's first texel
      {0.5f, 1.0f, 1, 3, 128, 128},        // bottom edge: row 0 again
      {0.0f, 0.0f, 0, 0, 0, 0},            // below the first texel centre: fraction limited to 0
      {0.0625f, 0.5f, 0, 1, 0, 128},       // fx = -0.25
      {kNaN, 0.5f, 0, 1, 0, 128},          // NaN wraps to 0
      {0.5f, -kInf, 1, 0, 128, 0},
  };
  for (const Case& c : cases) {
    const TPixelRGBA s = SampleBilinear(tex, c.u, c.v);
    SCOPED_TRACE(testing::Message() << "u " << c.u << " v " << c.v);
    EXPECT_EQ(s.R, BilinearReference(px, W, H, 0, c.ix, c.iy, c.fu, c.fv));
    EXPECT_EQ(s.G, BilinearReference(px, W, H, 1, c.ix, c.iy, c.fu, c.fv));
    EXPECT_EQ(s.B, BilinearReference(px, W, H, 2, c.ix, c.iy, c.fu, c.fv));
    EXPECT_EQ(s.A, 0);
  }
  // The equal-weight case is the floor of the plain average.
  const TPixelRGBA mid = SampleBilinear(tex, 0.5f, 0.5f);
  auto texel = [&](int x, int y) { return px[3 * (y * W + x)]; };
  EXPECT_EQ(mid.R, (texel(1, 1) + texel(2, 1) + texel(1, 2) + texel(2, 2)) / 4);
}

TEST(Texture2D, SmoothCopiesWithTheWrapRowAndSharpBorrows) {
  const std::vector<uint8_t> px = IndexTexture(3, 2);
  TTexture2D sharp(px.data(), 3, 2, false);
  EXPECT_EQ(sharp.Pixels, px.data());
  EXPECT_EQ(sharp.Stride, 9);
  TTexture2D smooth(px.data(), 3, 2, true);
  ASSERT_NE(smooth.Pixels, px.data());
  std::vector<uint8_t> want = px;
  want.insert(want.end(), px.begin(), px.begin() + 9);  // row 0 again
  want.insert(want.end(), px.begin() + 9, px.begin() + 12);  // texel (0, 1)
  EXPECT_EQ(std::vector<uint8_t>(smooth.Pixels, smooth.Pixels + want.size()), want);
}

TEST(Texture2D, RefusesUnusableSizes) {
  const uint8_t px[3] = {1, 2, 3};
  struct Case {
    const uint8_t* p;
    int32_t w, h;
  } cases[] = {{nullptr, 1, 1}, {px, 0, 1}, {px, 1, 0}, {px, -1, 1}, {px, 800000000, 1}};
  for (const Case& c : cases) {
    for (bool smooth : {false, true}) EXPECT_THROW(TTexture2D(c.p, c.w, c.h, smooth), TError) << c.w << "x" << c.h;
  }
}

// An 8 x 8 square textured from a 4 x 1 ramp with u = x / 8 and v = 0.
std::vector<int> RampRow(bool smooth, int row) {
  const uint8_t px[12] = {0, 0, 0, 100, 0, 0, 200, 0, 0, 40, 0, 0};
  TTexture2D tex(px, 4, 1, smooth);
  TPoly2dRasterizer r;
  r.SetSize(8, 8);
  r.Clear(255);
  r.SetTexture(tex);
  const TRasterVertex a[3] = {{0, 0, 0, 0}, {8, 0, 1, 0}, {0, 8, 0, 0}};
  const TRasterVertex b[3] = {{8, 8, 1, 0}, {0, 8, 0, 0}, {8, 0, 1, 0}};
  r.DrawTriangle(a);
  r.DrawTriangle(b);
  std::vector<int> out;
  for (int x = 0; x < 8; ++x) out.push_back(r.GetFramebuffer()[row * 8 + x].R);
  return out;
}

TEST(Rasterizer, RampTriangleInterpolatesAcrossEveryRow) {
  for (int row : {0, 3, 7}) {
    // Nearest: column round(3.5 * x / 8).
    EXPECT_EQ(RampRow(false, row), (std::vector<int>{0, 0, 100, 100, 200, 200, 40, 40})) << row;
    // Bilinear: fx = x / 2 - 0.5; half-way pixels average two texels.
    EXPECT_EQ(RampRow(true, row), (std::vector<int>{0, 0, 50, 100, 150, 200, 120, 40})) << row;
  }
}

// A step-by-step reference of one textured triangle, every single-precision
// operation written out in its own statement so that the order of the sums is
// plain: orientation, 1/16-pixel edges with the top-left rule, the
// determinant and gradient planes, u and v restarted from the planes on every
// row and stepped per pixel, then the wrap and the sampler.
struct ReferenceRaster {
  int32_t W, H;
  const uint8_t* tex;  // padded like a smooth texture when bilinear
  int32_t tw, th;
  bool bilinear;
  std::vector<TPixelRGBA> fb = std::vector<TPixelRGBA>(size_t(W) * H, TPixelRGBA{255, 255, 255, 255});

  static float Wrap(float t) {
    float r = t;
    if (t > 1) r = t - std::trunc(t);
    if (t < 0) r = (1 - std::trunc(t)) + t;
    return std::isnan(r) ? 0.0f : r;
  }
  TPixelRGBA Sample(float u, float v) const {
    u = Wrap(u);
    v = Wrap(v);
    const long ts = 3L * tw;
    if (!bilinear) {
      const long col = std::min<long>(std::lrintf((float(tw) - 0.5f) * u), tw - 1);
      const long row = std::min<long>(std::lrintf((float(th) - 0.5f) * v), th - 1);
      const uint8_t* p = tex + row * ts + 3 * col;
      return {p[0], p[1], p[2], 0};
    }
    const float fx = float(tw) * u - 0.5f, fy = float(th) * v - 0.5f;
    const int ix = int(std::trunc(fx)), iy = int(std::trunc(fy));
    const int fu = std::max(0, int(std::trunc((fx - float(ix)) * 256.0f)));
    const int fv = std::max(0, int(std::trunc((fy - float(iy)) * 256.0f)));
    const uint8_t* t00 = tex + iy * ts + 3 * ix;
    TPixelRGBA r{0, 0, 0, 0};
    uint8_t* out[3] = {&r.R, &r.G, &r.B};
    for (int c = 0; c < 3; ++c)
      *out[c] = uint8_t(((256 - fu) * (256 - fv) * t00[c] + fu * (256 - fv) * t00[3 + c] +
                         (256 - fu) * fv * t00[ts + c] + fu * fv * t00[ts + 3 + c]) >> 16);
    return r;
  }
  void Draw(TRasterVertex P[3]) {
    if ((P[1].Y - P[0].Y) * (P[2].X - P[0].X) < (P[2].Y - P[0].Y) * (P[1].X - P[0].X)) std::swap(P[1], P[2]);
    int32_t X[3], Y[3];
    for (int i = 0; i < 3; ++i) {
      X[i] = int32_t(std::lrintf(P[i].X * 16.0f));
      Y[i] = int32_t(std::lrintf(P[i].Y * 16.0f));
    }
    int32_t DX[3], DY[3], E0[3];
    for (int k = 0; k < 3; ++k) {
      DX[k] = X[k] - X[(k + 1) % 3];
      DY[k] = Y[k] - Y[(k + 1) % 3];
      E0[k] = (DY[k] * X[k] - DX[k] * Y[k]) >> 4;
      if (DY[k] < 0 || (DY[k] == 0 && DX[k] > 0)) ++E0[k];
    }
    const int32_t minX = std::max(0, (std::min({X[0], X[1], X[2]}) + 15) >> 4);
    const int32_t maxX = std::min(W, (std::max({X[0], X[1], X[2]}) + 15) >> 4);
    const int32_t minY = std::max(0, (std::min({Y[0], Y[1], Y[2]}) + 15) >> 4);
    const int32_t maxY = std::min(H, (std::max({Y[0], Y[1], Y[2]}) + 15) >> 4);
    const float x0 = P[0].X, y0 = P[0].Y, x1 = P[1].X, y1 = P[1].Y, x2 = P[2].X, y2 = P[2].Y;
    float det = x0 * y1;
    det = det - x1 * y0;
    det = det + x1 * y2;
    det = det - x2 * y1;
    det = det + x2 * y0;
    det = det - x0 * y2;
    if (det == 0 || std::isnan(det)) return;
    struct Plane {
      float gx, gy, g0;
    };
    auto plane = [&](float A0, float A1, float A2) {
      Plane g;
      float s = (y1 - y2) * A0;
      s = s + (y2 - y0) * A1;
      s = s + (y0 - y1) * A2;
      g.gx = s / det;
      s = (x2 - x1) * A0;
      s = s + (x0 - x2) * A1;
      s = s + (x1 - x0) * A2;
      g.gy = s / det;
      s = (x1 * y2 - x2 * y1) * A0;
      s = s + (x2 * y0 - x0 * y2) * A1;
      s = s + (x0 * y1 - x1 * y0) * A2;
      g.g0 = s / det;
      return g;
    };
    const Plane pu = plane(P[0].U, P[1].U, P[2].U), pv = plane(P[0].V, P[1].V, P[2].V);
    for (int32_t y = minY; y < maxY; ++y) {
      float u = float(y) * pu.gy;
      u = u + float(minX) * pu.gx;
      u = u + pu.g0;
      float v = float(y) * pv.gy;
      v = v + float(minX) * pv.gx;
      v = v + pv.g0;
      for (int32_t x = minX; x < maxX; ++x) {
        const int32_t e1 = E0[0] + DX[0] * y - DY[0] * x, e2 = E0[1] + DX[1] * y - DY[1] * x,
                      e3 = E0[2] + DX[2] * y - DY[2] * x;
        if ((e1 | e2 | e3) > 0) fb[size_t(y) * W + x] = Sample(u, v);
        u = u + pu.gx;
        v = v + pv.gx;
      }
    }
  }
};

TEST(Rasterizer, TexturedTrianglesFollowTheSinglePrecisionPlanesExactly) {
  // A wide texture makes the 8-bit bilinear fractions (and the nearest
  // column) turn on differences of an ulp in u, so any other order of the
  // sums, or u stepped across rows instead of restarted, changes pixels.
  std::mt19937 rng(5);
  constexpr int32_t TW = 2048, TH = 61, W = 64, H = 48;
  std::vector<uint8_t> px(3 * TW * TH);
  for (uint8_t& b : px) b = uint8_t(rng());
  std::uniform_real_distribution<float> dx(0, W), dy(0, H), duv(-2.0f, 3.0f);
  for (bool smooth : {false, true}) {
    TTexture2D tex(px.data(), TW, TH, smooth);
    int drawn = 0;
    for (int iter = 0; iter < 1500; ++iter) {
      TRasterVertex v[3];
      for (TRasterVertex& p : v) p = {dx(rng), dy(rng), duv(rng), duv(rng)};
      TPoly2dRasterizer r;
      r.SetSize(W, H);
      r.Clear(255);
      r.SetTexture(tex);
      r.DrawTriangle(v);
      ReferenceRaster ref{W, H, tex.Pixels, TW, TH, smooth};
      ref.Draw(v);
      for (int32_t i = 0; i < W * H; ++i) {
        const TPixelRGBA a = r.GetFramebuffer()[i], b = ref.fb[i];
        ASSERT_TRUE(a.R == b.R && a.G == b.G && a.B == b.B && a.A == b.A)
            << (smooth ? "bilinear" : "nearest") << " triangle " << iter << " pixel " << i % W << "," << i / W;
        drawn += b.A == 0;
      }
    }
    EXPECT_GT(drawn, 200000);
  }
}

TEST(Rasterizer, UnboundedTextureCoordinatesStayInsideTheTexture) {
  const std::vector<uint8_t> px = IndexTexture(5, 3);
  // -(2^24 + 2) wraps to 2.0: 1 - t rounds up to an even float first.
  const float weird[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, 3e38f, -7.3f, 1e-40f, -16777218.0f};
  for (bool smooth : {false, true}) {
    TTexture2D tex(px.data(), 5, 3, smooth);
    for (float a : weird) {
      for (float b : weird) {
        TPoly2dRasterizer r;
        r.SetSize(6, 6);
        r.Clear(255);
        r.SetTexture(tex);
        const TRasterVertex v[3] = {{0, 0, a, b}, {6, 0, b, a}, {0, 6, 0.5f, a}};
        r.DrawTriangle(v);
        for (int i = 0; i < 36; ++i) {
          const TPixelRGBA p = r.GetFramebuffer()[i];
          if (p.A == 255) continue;
          ASSERT_EQ(p.A, 0);
          if (!smooth) {  // a nearest sample is one of the texels
            EXPECT_LT(p.R, 5);
            EXPECT_LT(p.G, 3);
            EXPECT_EQ(p.B, 100 + p.R + 10 * p.G);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vellumark
