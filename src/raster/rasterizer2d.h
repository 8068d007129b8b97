#pragma once
// Triangle rasterizer: paints flat-coloured or textured triangles into a
// framebuffer of 32-bit pixels. Coverage uses whole-number edge functions on
// vertices snapped to 1/16 pixel; texture coordinates are interpolated in
// single precision and sampled nearest-texel or bilinear.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vellumark {

// One framebuffer pixel, and the form in which a flat colour is handed in.
// A is a marker: 255 = background (never drawn), 0 = drawn.
// Deliberately without member initialisers, so that a framebuffer can be
// allocated without filling it twice.
struct TPixelRGBA {
  uint8_t R;
  uint8_t G;
  uint8_t B;
  uint8_t A;
};
static_assert(sizeof(TPixelRGBA) == 4, "a framebuffer pixel is one 32-bit value");

// One triangle corner: pixel position (x right, y down) and texture
// coordinates (u right, v down, wrapping outside 0..1).
struct TRasterVertex {
  float X = 0;
  float Y = 0;
  float U = 0;
  float V = 0;
};

// An RGB texture as the samplers read it; never changes after construction.
// Without Smooth the pixels are the caller's buffer (Height * Stride bytes),
// borrowed. With Smooth they are an own copy padded for bilinear sampling: the
// image, then row 0 once more (the row below the last row), then one more
// texel, the first of row 1 (of row 0 for a one-row image), as if the image
// repeated.
class TTexture2D {
  // Declared first: it is filled while the fields below are initialised.
  std::unique_ptr<uint8_t[]> copy_;

 public:
  // Raises TError for a null buffer, a size below 1 or a row that does not
  // fit the 32-bit stride.
  TTexture2D(const uint8_t* pixels, int32_t width, int32_t height, bool smooth);
  virtual ~TTexture2D();
  TTexture2D(const TTexture2D&) = delete;
  TTexture2D& operator=(const TTexture2D&) = delete;

  const int32_t Width;
  const int32_t Height;
  const int32_t Stride;  // bytes per row, 3 * Width
  const uint8_t* const Pixels;
  const bool Smooth;

 private:
  static const uint8_t* PaddedCopy(const uint8_t* pixels, int32_t width, int32_t height, bool smooth,
                                   std::unique_ptr<uint8_t[]>& copy);
};

// The plane set-up of one triangle.
class TLinearAttributeSetup {
 public:
  virtual ~TLinearAttributeSetup() = default;

  // Stores the vertices and returns Det, twice the signed area in pixel units.
  float Setup(const TRasterVertex (&v)[3]);
  // dA/dx, dA/dy and A at the origin of the plane through the stored vertices
  // carrying a0, a1, a2. Only meaningful when Det is neither 0 nor NaN.
  struct TGradients {
    float Gx = 0;
    float Gy = 0;
    float G0 = 0;
  };
  TGradients GetGradients(float a0, float a1, float a2) const;

  TRasterVertex Vertices[3];
  float Det = 0;
};

int32_t Min3Int(int32_t a, int32_t b, int32_t c);
int32_t Max3Int(int32_t a, int32_t b, int32_t c);

class TPoly2dRasterizer {
 public:
  static constexpr int32_t kMaxSize = 2048;
  enum : int32_t { kModeFlat = 0, kModeNearest = 1, kModeBilinear = 2 };

  TPoly2dRasterizer() = default;
  virtual ~TPoly2dRasterizer();
  TPoly2dRasterizer(const TPoly2dRasterizer&) = delete;
  TPoly2dRasterizer& operator=(const TPoly2dRasterizer&) = delete;

  // Allocates a framebuffer of min(w, 2048) x min(h, 2048) pixels (a size
  // below 0 counts as 0); contents undefined until Clear.
  void SetSize(int32_t w, int32_t h);
  // Sets every byte of the framebuffer to value.
  void Clear(uint8_t value);
  // Samples from texture (which must outlive the triangles drawn with it):
  // nearest-texel, or bilinear when the texture is smooth.
  void SetTexture(const TTexture2D& texture);
  void SetNoTexture();
  // Selects flat colour mode with this colour.
  void SetColor(TPixelRGBA color);
  // Height rows of Width pixels, row-major; the caller may read and modify it.
  TPixelRGBA* GetFramebuffer() { return Framebuffer.get(); }
  const TPixelRGBA* GetFramebuffer() const { return Framebuffer.get(); }
  // Fills the triangle. Vertex positions are expected within [0, Width] x
  // [0, Height]; others are clamped to that range, and a triangle with a NaN
  // position draws nothing.
  void DrawTriangle(const TRasterVertex (&vertices)[3]);

  int32_t GetWidth() const { return Width; }
  int32_t GetHeight() const { return Height; }
  int32_t GetStride() const { return Stride; }
  int32_t GetMode() const { return Mode; }

 private:
  void FillTriangle(TRasterVertex (&p)[3]);
  template <int32_t M>
  void ScanTriangle(int32_t min_x, int32_t max_x, int32_t min_y, int32_t max_y, const int32_t (&cy)[3],
                    const int32_t (&dx)[3], const int32_t (&dy)[3]);

  int32_t TexWidth = 0;
  int32_t TexHeight = 0;
  int32_t TexStride = 0;
  const uint8_t* TexPixels = nullptr;
  int32_t Stride = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  std::unique_ptr<TPixelRGBA[]> Framebuffer;
  TLinearAttributeSetup Setup;
  int32_t Mode = kModeFlat;
  TPixelRGBA Color{};
};

// The texture coordinate wrap of both samplers: values in 0..1 stay, others
// keep their fractional part (negative ones counted from 1). NaN and infinite
// values give 0.
float WrapTexCoord(float t);

// The two samplers at (u, v), as the rasterizer uses them; A of the result is
// 0. Bilinear sampling needs a smooth texture.
TPixelRGBA SampleNearest(const TTexture2D& texture, float u, float v);
TPixelRGBA SampleBilinear(const TTexture2D& texture, float u, float v);

}  // namespace vellumark
