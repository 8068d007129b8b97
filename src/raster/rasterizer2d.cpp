#include "raster/rasterizer2d.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/error.h"
#include "raster/numeric_helpers.h"

namespace vellumark {

namespace {

constexpr float kRoundMagic = 12582912.0f;  // 1.5 * 2^23
constexpr float kRoundMagicLimit = 4194304.0f;  // 2^22

// Nearest integer, ties to even. Adding 1.5 * 2^23 leaves no fraction bits, so
// the addition itself rounds (in the default rounding mode) for |x| < 2^22;
// larger values take the library call.
inline int32_t RoundSingle(float x) {
  if (std::fabs(x) < kRoundMagicLimit) return static_cast<int32_t>((x + kRoundMagic) - kRoundMagic);
  return RoundToInt32(x);
}

// Rounds toward zero, as std::trunc, without a library call: below 2^23 the
// integer conversion is exact, from there on every float is whole already
// (and a NaN stays NaN).
inline float TruncSingle(float x) {
  if (std::fabs(x) < 8388608.0f) return static_cast<float>(static_cast<int32_t>(x));
  return x;
}

inline float Wrap(float t) {
  float r = t;
  if (t > 1.0f) {
    r = t - TruncSingle(t);
  } else if (t < 0.0f) {
    r = (1.0f - TruncSingle(t)) + t;
  }
  // NaN (also from an infinite t) maps to 0.
  if (!(r >= 0.0f)) return 0.0f;
  return r;
}

// What the samplers read of a texture.
struct TTexView {
  const uint8_t* Pixels;
  int32_t Width;
  int32_t Height;
  int32_t Stride;
};

inline TPixelRGBA TexelAt(const uint8_t* p) { return TPixelRGBA{p[0], p[1], p[2], 0}; }

[[gnu::always_inline]] inline TPixelRGBA Nearest(const TTexView& t, float u, float v) {
  u = Wrap(u);
  v = Wrap(v);
  // At 1.0 with an even size the rounding gives the size itself; the index
  // limits also keep any rounding of the wrap inside the texture.
  const int32_t col = ClampInt(0, RoundSingle((static_cast<float>(t.Width) - 0.5f) * u), t.Width - 1);
  const int32_t row = ClampInt(0, RoundSingle((static_cast<float>(t.Height) - 0.5f) * v), t.Height - 1);
  return TexelAt(t.Pixels + static_cast<ptrdiff_t>(row) * t.Stride + 3 * static_cast<ptrdiff_t>(col));
}

// Splits a sample position into a texel index in [0, size - 1] and an 8-bit
// fraction. Below the first texel centre (-1 < f < 0) the fraction is limited
// to 0, so the first texel is taken as it is rather than extrapolated.
inline void SplitPosition(float f, int32_t size, int32_t& index, uint32_t& frac) {
  int32_t i = static_cast<int32_t>(f);  // f lies in [-0.5, size - 0.5]: no overflow
  const int32_t fr = static_cast<int32_t>((f - static_cast<float>(i)) * 256.0f);
  frac = static_cast<uint32_t>(ClampInt(0, fr, 255));
  index = ClampInt(0, i, size - 1);
}

[[gnu::always_inline]] inline TPixelRGBA Bilinear(const TTexView& t, float u, float v) {
  u = Wrap(u);
  v = Wrap(v);
  int32_t ix, iy;
  uint32_t fu, fv;
  SplitPosition(static_cast<float>(t.Width) * u - 0.5f, t.Width, ix, fu);
  SplitPosition(static_cast<float>(t.Height) * v - 0.5f, t.Height, iy, fv);
  const uint32_t w00 = (256 - fu) * (256 - fv);
  const uint32_t w10 = fu * (256 - fv);
  const uint32_t w01 = (256 - fu) * fv;
  const uint32_t w11 = fu * fv;
  // Rows are packed, so the texel right of the last column is the first one
  // of the next row; the padded copy supplies the row below the last row and
  // the texel after it.
  const uint8_t* t00 = t.Pixels + static_cast<ptrdiff_t>(iy) * t.Stride + 3 * static_cast<ptrdiff_t>(ix);
  const uint8_t* t10 = t00 + 3;
  const uint8_t* t01 = t00 + t.Stride;
  const uint8_t* t11 = t01 + 3;
  TPixelRGBA r;
  r.R = static_cast<uint8_t>((w00 * t00[0] + w10 * t10[0] + w01 * t01[0] + w11 * t11[0]) >> 16);
  r.G = static_cast<uint8_t>((w00 * t00[1] + w10 * t10[1] + w01 * t01[1] + w11 * t11[1]) >> 16);
  r.B = static_cast<uint8_t>((w00 * t00[2] + w10 * t10[2] + w01 * t01[2] + w11 * t11[2]) >> 16);
  r.A = 0;
  return r;
}

inline TTexView ViewOf(const TTexture2D& t) { return TTexView{t.Pixels, t.Width, t.Height, t.Stride}; }

}  // namespace

float WrapTexCoord(float t) { return Wrap(t); }

TPixelRGBA SampleNearest(const TTexture2D& texture, float u, float v) { return Nearest(ViewOf(texture), u, v); }

TPixelRGBA SampleBilinear(const TTexture2D& texture, float u, float v) {
  // Only the padded copy of a smooth texture has the neighbours bilinear
  // sampling reads.
  if (!texture.Smooth) return Nearest(ViewOf(texture), u, v);
  return Bilinear(ViewOf(texture), u, v);
}

// ---------------------------------------------------------------------------
// TTexture2D

const uint8_t* TTexture2D::PaddedCopy(const uint8_t* pixels, int32_t width, int32_t height, bool smooth,
                                      std::unique_ptr<uint8_t[]>& copy) {
  if (pixels == nullptr) throw TError("Texture has no pixels");
  if (width < 1 || height < 1) throw TError("Texture size must be at least 1 x 1");
  if (width > std::numeric_limits<int32_t>::max() / 3) throw TError("Texture is too wide");
  if (!smooth) return pixels;
  const size_t stride = 3 * static_cast<size_t>(width);
  const size_t image = stride * static_cast<size_t>(height);
  copy.reset(new uint8_t[image + stride + 3]);
  std::memcpy(copy.get(), pixels, image);
  std::memcpy(copy.get() + image, pixels, stride);
  // One texel more for the bottom-right neighbour: the copy reads on as if the
  // image repeated, so it is the first texel of row 1 (row 0 when there is
  // only one row).
  std::memcpy(copy.get() + image + stride, pixels + (height > 1 ? stride : 0), 3);
  return copy.get();
}

TTexture2D::TTexture2D(const uint8_t* pixels, int32_t width, int32_t height, bool smooth)
    : Width(width),
      Height(height),
      Stride(width > 0 && width <= std::numeric_limits<int32_t>::max() / 3 ? 3 * width : 0),
      Pixels(PaddedCopy(pixels, width, height, smooth, copy_)),
      Smooth(smooth) {}

TTexture2D::~TTexture2D() = default;

// ---------------------------------------------------------------------------
// TLinearAttributeSetup

float TLinearAttributeSetup::Setup(const TRasterVertex (&v)[3]) {
  for (int i = 0; i < 3; ++i) Vertices[i] = v[i];
  const float x0 = v[0].X, y0 = v[0].Y, x1 = v[1].X, y1 = v[1].Y, x2 = v[2].X, y2 = v[2].Y;
  Det = x0 * y1 - x1 * y0 + x1 * y2 - x2 * y1 + x2 * y0 - x0 * y2;
  return Det;
}

TLinearAttributeSetup::TGradients TLinearAttributeSetup::GetGradients(float a0, float a1, float a2) const {
  const float x0 = Vertices[0].X, y0 = Vertices[0].Y;
  const float x1 = Vertices[1].X, y1 = Vertices[1].Y;
  const float x2 = Vertices[2].X, y2 = Vertices[2].Y;
  TGradients g;
  g.Gx = ((y1 - y2) * a0 + (y2 - y0) * a1 + (y0 - y1) * a2) / Det;
  g.Gy = ((x2 - x1) * a0 + (x0 - x2) * a1 + (x1 - x0) * a2) / Det;
  g.G0 = ((x1 * y2 - x2 * y1) * a0 + (x2 * y0 - x0 * y2) * a1 + (x0 * y1 - x1 * y0) * a2) / Det;
  return g;
}

int32_t Min3Int(int32_t a, int32_t b, int32_t c) {
  int32_t m = a < b ? a : b;
  return m < c ? m : c;
}

int32_t Max3Int(int32_t a, int32_t b, int32_t c) {
  int32_t m = a > b ? a : b;
  return m > c ? m : c;
}

// ---------------------------------------------------------------------------
// TPoly2dRasterizer

TPoly2dRasterizer::~TPoly2dRasterizer() = default;

void TPoly2dRasterizer::SetSize(int32_t w, int32_t h) {
  Width = ClampInt(0, w, kMaxSize);
  Height = ClampInt(0, h, kMaxSize);
  Stride = 4 * Width;
  Framebuffer = std::make_unique_for_overwrite<TPixelRGBA[]>(static_cast<size_t>(Width) * static_cast<size_t>(Height));
}

void TPoly2dRasterizer::Clear(uint8_t value) {
  std::memset(static_cast<void*>(Framebuffer.get()), value, static_cast<size_t>(Height) * static_cast<size_t>(Stride));
}

void TPoly2dRasterizer::SetTexture(const TTexture2D& texture) {
  TexWidth = texture.Width;
  TexHeight = texture.Height;
  TexStride = texture.Stride;
  TexPixels = texture.Pixels;
  Mode = texture.Smooth ? kModeBilinear : kModeNearest;
}

void TPoly2dRasterizer::SetNoTexture() {
  TexPixels = nullptr;
  Mode = kModeFlat;
}

void TPoly2dRasterizer::SetColor(TPixelRGBA color) {
  Color = color;
  Mode = kModeFlat;
}

void TPoly2dRasterizer::DrawTriangle(const TRasterVertex (&vertices)[3]) {
  TRasterVertex p[3] = {vertices[0], vertices[1], vertices[2]};
  const float w = static_cast<float>(Width), h = static_cast<float>(Height);
  for (TRasterVertex& v : p) {
    if (std::isnan(v.X) || std::isnan(v.Y)) return;
    // Within this range every edge quantity fits a signed 32-bit integer.
    v.X = ClampSingle(0.0f, v.X, w);
    v.Y = ClampSingle(0.0f, v.Y, h);
  }
  FillTriangle(p);
}

void TPoly2dRasterizer::FillTriangle(TRasterVertex (&p)[3]) {
  if (!Framebuffer) return;
  // Orientation: afterwards the edge values are non-negative inside. The
  // comparison is written so that a NaN operand also exchanges.
  if (!((p[1].Y - p[0].Y) * (p[2].X - p[0].X) >= (p[2].Y - p[0].Y) * (p[1].X - p[0].X))) {
    SwapSingle(p[1].X, p[2].X);
    SwapSingle(p[1].Y, p[2].Y);
    SwapSingle(p[1].U, p[2].U);
    SwapSingle(p[1].V, p[2].V);
  }

  // Edges in 28.4 fixed point.
  const int32_t x1 = RoundSingle(p[0].X * 16.0f), y1 = RoundSingle(p[0].Y * 16.0f);
  const int32_t x2 = RoundSingle(p[1].X * 16.0f), y2 = RoundSingle(p[1].Y * 16.0f);
  const int32_t x3 = RoundSingle(p[2].X * 16.0f), y3 = RoundSingle(p[2].Y * 16.0f);
  const int32_t dx[3] = {x1 - x2, x2 - x3, x3 - x1};
  const int32_t dy[3] = {y1 - y2, y2 - y3, y3 - y1};

  int32_t min_x = (Min3Int(x1, x2, x3) + 15) >> 4;
  int32_t max_x = (Max3Int(x1, x2, x3) + 15) >> 4;
  int32_t min_y = (Min3Int(y1, y2, y3) + 15) >> 4;
  int32_t max_y = (Max3Int(y1, y2, y3) + 15) >> 4;
  if (min_x < 0) min_x = 0;
  if (max_x > Width) max_x = Width;
  if (min_y < 0) min_y = 0;
  if (max_y > Height) max_y = Height;
  if (min_x >= max_x || min_y >= max_y) return;

  int32_t c[3] = {(dy[0] * x1 - dx[0] * y1) >> 4, (dy[1] * x2 - dx[1] * y2) >> 4, (dy[2] * x3 - dx[2] * y3) >> 4};
  // Top-left rule.
  for (int k = 0; k < 3; ++k) {
    if (dy[k] < 0 || (dy[k] == 0 && dx[k] > 0)) c[k] += 1;
  }
  const int32_t cy[3] = {c[0] + dx[0] * min_y - dy[0] * min_x, c[1] + dx[1] * min_y - dy[1] * min_x,
                         c[2] + dx[2] * min_y - dy[2] * min_x};

  const float det = Setup.Setup(p);
  if (det == 0.0f || std::isnan(det)) return;

  switch (Mode) {
    case kModeNearest:
      if (TexPixels != nullptr) {
        ScanTriangle<kModeNearest>(min_x, max_x, min_y, max_y, cy, dx, dy);
        return;
      }
      break;
    case kModeBilinear:
      if (TexPixels != nullptr) {
        ScanTriangle<kModeBilinear>(min_x, max_x, min_y, max_y, cy, dx, dy);
        return;
      }
      break;
    default:
      break;
  }
  ScanTriangle<kModeFlat>(min_x, max_x, min_y, max_y, cy, dx, dy);
}

template <int32_t M>
void TPoly2dRasterizer::ScanTriangle(int32_t min_x, int32_t max_x, int32_t min_y, int32_t max_y, const int32_t (&cy)[3],
                                     const int32_t (&dx)[3], const int32_t (&dy)[3]) {
  TLinearAttributeSetup::TGradients gu, gv;
  if constexpr (M != kModeFlat) {
    gu = Setup.GetGradients(Setup.Vertices[0].U, Setup.Vertices[1].U, Setup.Vertices[2].U);
    gv = Setup.GetGradients(Setup.Vertices[0].V, Setup.Vertices[1].V, Setup.Vertices[2].V);
  }
  const TTexView tex{TexPixels, TexWidth, TexHeight, TexStride};
  const TPixelRGBA color = Color;
  int32_t cy1 = cy[0], cy2 = cy[1], cy3 = cy[2];
  const float fx0 = static_cast<float>(min_x);
  for (int32_t y = min_y; y < max_y; ++y) {
    int32_t e1 = cy1, e2 = cy2, e3 = cy3;
    // u and v restart from the planes on every row, so drift never spans
    // more than one row.
    const float fy = static_cast<float>(y);
    float u = (fy * gu.Gy + fx0 * gu.Gx) + gu.G0;
    float v = (fy * gv.Gy + fx0 * gv.Gx) + gv.G0;
    TPixelRGBA* row = Framebuffer.get() + static_cast<size_t>(y) * static_cast<size_t>(Width);
    for (int32_t x = min_x; x < max_x; ++x) {
      // Non-negative and not all zero: a pixel exactly on an edge is drawn.
      if ((e1 | e2 | e3) > 0) {
        if constexpr (M == kModeFlat) {
          row[x] = color;
        } else if constexpr (M == kModeNearest) {
          row[x] = Nearest(tex, u, v);
        } else {
          row[x] = Bilinear(tex, u, v);
        }
      }
      if constexpr (M != kModeFlat) {
        u += gu.Gx;
        v += gv.Gx;
      }
      e1 -= dy[0];
      e2 -= dy[1];
      e3 -= dy[2];
    }
    cy1 += dx[0];
    cy2 += dx[1];
    cy3 += dx[2];
  }
}

}  // namespace vellumark
