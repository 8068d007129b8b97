#include "raster/face2d_rasterizer.h"

#include "pdo/tex_storage.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vellumark {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TPdoMaterial Flat(float r, float g, float b) {
  TPdoMaterial m;
  m.Color[0] = r;
  m.Color[1] = g;
  m.Color[2] = b;
  m.Color[3] = 1;
  return m;
}

TPdoFace Face(int32_t material, const std::vector<std::pair<double, double>>& xy) {
  TPdoFace f;
  f.MaterialIndex = material;
  for (const auto& [x, y] : xy) {
    TPdoFace2DVertex v;
    v.X = x;
    v.Y = y;
    f.Vertices.push_back(v);
  }
  return f;
}

// The image as rows of characters: '.' white, otherwise the key of the
// first colour in keys that matches.
std::vector<std::string> Picture(const TPartImage& img, const std::vector<std::pair<char, TPixelRGBA>>& keys) {
  std::vector<std::string> rows;
  for (int32_t y = 0; y < img.Height; ++y) {
    std::string row;
    for (int32_t x = 0; x < img.Width; ++x) {
      const uint8_t* p = img.Pixels.get() + 3 * (y * img.Width + x);
      char c = '?';
      if (p[0] == 255 && p[1] == 255 && p[2] == 255) c = '.';
      for (const auto& [key, colour] : keys)
        if (p[0] == colour.R && p[1] == colour.G && p[2] == colour.B) c = key;
      row += c;
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(PartRenderer, ImageSizeFollowsDpiAndIsLimitedTo2048) {
  TTextureTableCtx table = TFace2dRasterizer::BuildTextureTable(TPdoStructure(), false);
  struct Case {
    double width;
    int32_t dpi;
    int32_t pixels;
    float scale;
  } cases[] = {
      {100, 100, 393, 3.93f}, {100, 150, 590, 5.9f},   {100, 200, 787, 7.87f},     {100, 300, 1181, 11.81f},
      {100, 400, 1574, 15.74f}, {300, 300, 2048, static_cast<float>(2048.0 / 300)}, {0.1, 100, 1, 10.0f},
      {-5, 150, 1, static_cast<float>(1.0 / -5)}, {0, 300, 1, 0.0f},  {kInf, 300, 2048, 0.0f},
      {50, 0, 1, 1.0f / 50}, {50, -300, 1, 1.0f / 50}, {1e300, 400, 2048, static_cast<float>(2048 / 1e300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " mm at " << c.dpi << " dpi");
    TFace2dRasterizer r(table);
    r.BeginPart(0, 0, c.width, c.width, c.dpi);
    EXPECT_EQ(r.GetImageWidth(), c.pixels);
    EXPECT_EQ(r.GetImageHeight(), c.pixels);
    EXPECT_EQ(r.GetScaleX(), c.scale);
    EXPECT_EQ(r.GetRaster()->GetWidth(), c.pixels);
    r.EndPart();
    const TImageSize size = TFace2dRasterizer::ImageSizeFor(c.width, c.width, c.dpi);
    EXPECT_EQ(size.Width, c.pixels);
    EXPECT_EQ(size.Height, c.pixels);
  }
  // A NaN size gives one pixel, and its vertices all land on the border.
  TFace2dRasterizer r(table);
  r.BeginPart(kNaN, 0, kNaN, 10, 254);
  EXPECT_EQ(r.GetImageWidth(), 1);
  EXPECT_EQ(r.GetImageHeight(), 100);
  r.DrawFace(Face(-1, {{0, 0}, {10, 0}, {0, 10}}));
  TPartImage img;
  r.GetImage(img);
  EXPECT_EQ(img.Size, 300);
  r.EndPart();
}

TEST(PartRenderer, FlatColoursAreRoundedAndSaturated) {
  struct Case {
    float c;
    int byte;
  } cases[] = {{1.0f, 255}, {0.5f, 128}, {0.0f, 0}, {1.2f, 255}, {-0.3f, 0}, {std::nanf(""), 0},
               {1e30f, 255}, {-std::numeric_limits<float>::infinity(), 0}, {0.2f, 51}, {0.501960814f, 128}};
  for (const Case& c : cases) EXPECT_EQ(ColorChannelToByte(c.c), c.byte) << c.c;

  TPdoStructure model;
  model.Materials.push_back(Flat(1.0f, 0.5f, 0.0f));
  TTextureTableCtx table = TFace2dRasterizer::BuildTextureTable(model, false);
  const TPixelRGBA col = (*table.Colors)[0];
  EXPECT_EQ((std::vector<int>{col.R, col.G, col.B, col.A}), (std::vector<int>{255, 128, 0, 0}));
  EXPECT_EQ((*table.Textures)[0].Width, 0);
  EXPECT_EQ((*table.Textures)[0].Texture, nullptr);
  TFace2dRasterizer::FreeTextureTable(table);
  EXPECT_EQ(table.Textures, nullptr);
}

// Renders faces into a part box (0, 0, w, h) mm at 254 dpi (10 pixels per mm)
// and returns the picture.
std::vector<std::string> Render(const TPdoStructure& model, double w, double h, const std::vector<TPdoFace>& faces,
                                const std::vector<std::pair<char, TPixelRGBA>>& keys) {
  TTextureTableCtx table = TFace2dRasterizer::BuildTextureTable(model, false);
  TFace2dRasterizer r(table);
  r.BeginPart(0, 0, w, h, 254);
  for (const TPdoFace& f : faces) r.DrawFace(f);
  TPartImage img;
  r.GetImage(img);
  r.EndPart();
  TFace2dRasterizer::FreeTextureTable(table);
  return Picture(img, keys);
}

TEST(PartRenderer, FacesAreFansAroundTheirFirstVertexWithBleed) {
  TPdoStructure model;
  model.Materials.push_back(Flat(1, 0, 0));
  model.Materials.push_back(Flat(0, 0, 1));
  const std::vector<std::pair<char, TPixelRGBA>> keys = {{'r', {255, 0, 0, 0}}, {'b', {0, 0, 255, 0}}};
  struct Case {
    const char* name;
    std::vector<TPdoFace> faces;
    std::vector<std::string> want;
  } cases[] = {
      // A concave quad: the fan around vertex 0 keeps the notch at (4, 4)
      // pixels (a fan around vertex 1 would fill the whole outer triangle).
      {"concave quad",
       {Face(0, {{0, 0}, {0.8, 0}, {0.4, 0.4}, {0, 0.8}})},
       {"rrrrrrrr", "rrrrrrrr", "rrrrrrr.", "rrrrrr..", "rrrr....", "rrrr....", "rrr.....", "rr......"}},
      {"two vertices draw nothing", {Face(0, {{0, 0}, {0.8, 0}})}, std::vector<std::string>(8, "........")},
      // A pentagon drawn as three triangles over an earlier square.
      {"pentagon over a square",
       {Face(1, {{0, 0}, {0.8, 0}, {0.8, 0.8}, {0, 0.8}}),
        Face(0, {{0.1, 0.1}, {0.7, 0.1}, {0.7, 0.3}, {0.3, 0.7}, {0.1, 0.7}})},
       {"bbbbbbbb", "brrrrrrb", "brrrrrrb", "brrrrrrb", "brrrrrrb", "brrrrrbb", "brrrrbbb", "bbbbbbbb"}},
      // No material, or one outside the table, paints white with the drawn
      // marker: the blue right of the white square does not bleed into it.
      {"no material is white",
       {Face(1, {{0, 0}, {0.8, 0}, {0.8, 0.8}, {0, 0.8}}), Face(-1, {{0.2, 0.2}, {0.6, 0.2}, {0.6, 0.6}, {0.2, 0.6}}),
        Face(7, {{0.6, 0.6}, {0.8, 0.6}, {0.8, 0.8}, {0.6, 0.8}}), Face(-9, {{0, 0.6}, {0.2, 0.6}, {0.2, 0.8}})},
       {"bbbbbbbb", "bbbbbbbb", "bb....bb", "bb....bb", "bb....bb", "bb....bb", "..bbbb..", "b.bbbb.."}},
      // Bleed: one pixel to the left of and above a small red triangle.
      {"bleed around a triangle",
       {Face(0, {{0.4, 0.4}, {0.7, 0.4}, {0.4, 0.7}})},
       {"........", "........", "........", "....rrr.", "...rrrr.", "...rrrr.", "...rrr..", "........"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Render(model, 0.8, 0.8, c.faces, keys), c.want) << c.name;
}

TEST(PartRenderer, VerticesOutsideThePartBoxAreClampedToTheBorder) {
  TPdoStructure model;
  model.Materials.push_back(Flat(1, 0, 0));
  const std::vector<std::pair<char, TPixelRGBA>> keys = {{'r', {255, 0, 0, 0}}};
  const double big = 1e300;
  EXPECT_EQ(Render(model, 0.4, 0.3, {Face(0, {{-big, -big}, {big, -big}, {big, big}, {-big, big}})}, keys),
            (std::vector<std::string>{"rrrr", "rrrr", "rrrr"}));
  // NaN goes to the lower border: the corners become (0, 0), (4, 0), (0, 3).
  EXPECT_EQ(Render(model, 0.4, 0.3, {Face(0, {{kNaN, 0}, {kInf, kNaN}, {-kInf, kInf}})}, keys),
            (std::vector<std::string>{"rrrr", "rrr.", "rr.."}));
}

TEST(PartRenderer, ZeroSizedBoxGivesAWhiteImage) {
  TPdoStructure model;
  model.Materials.push_back(Flat(1, 0, 0));
  EXPECT_EQ(Render(model, 0, 0.3, {Face(0, {{0, 0}, {0, 0.3}, {5, 0.3}})}, {}),
            (std::vector<std::string>{".", ".", "."}));
  EXPECT_EQ(Render(model, 0, 0, {Face(0, {{0, 0}, {0, 0.3}, {5, 0.3}})}, {}), (std::vector<std::string>{"."}));
}

// A framebuffer from characters: '.' background, a letter a pixel drawn in
// the colour (letter, letter, letter).
std::vector<TPixelRGBA> Frame(const std::vector<std::string>& rows) {
  std::vector<TPixelRGBA> fb;
  for (const std::string& row : rows)
    for (char c : row) fb.push_back(c == '.' ? TPixelRGBA{255, 255, 255, 255} : TPixelRGBA{uint8_t(c), uint8_t(c), uint8_t(c), 0});
  return fb;
}

TEST(Bleed, GrowsOnePixelLeftThenUpWithoutCascading) {
  struct Case {
    std::vector<std::string> in, want;
  } cases[] = {
      {{"..c"}, {".cc"}},
      {{".a", "b."}, {"ba", "b."}},  // right neighbour a, lower neighbour b: b wins
      {{"..", ".a"}, {".a", "aa"}},
      {{".", ".", "a"}, {".", "a", "a"}},  // one pixel wide: only the upward pass
      {{"...a"}, {"..aa"}},               // one pixel high: only the leftward pass
      {{"....", "..ab", "...."}, {"..ab", ".aab", "...."}},
      {{"."}, {"."}},
  };
  for (const Case& c : cases) {
    std::vector<TPixelRGBA> fb = Frame(c.in);
    const int32_t w = static_cast<int32_t>(c.in[0].size()), h = static_cast<int32_t>(c.in.size());
    BleedEdges(fb.data(), w, h);
    std::vector<std::string> got(h, std::string(w, ' '));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const TPixelRGBA p = fb[y * w + x];
        got[y][x] = p.R == 255 ? '.' : char(p.R);
        const bool drawn = c.in[y][x] != '.';
        EXPECT_EQ(p.A, drawn ? 0 : 255) << "bled pixels keep the background marker";
      }
    EXPECT_EQ(got, c.want);
  }
}

TEST(Bleed, PackRgbDropsTheMarker) {
  const std::vector<TPixelRGBA> fb = {{1, 2, 3, 0}, {4, 5, 6, 255}};
  uint8_t out[6];
  PackRgb(fb.data(), out, 2);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(PartRenderer, CallsOutsideAPartDoNothing) {
  TTextureTableCtx table = TFace2dRasterizer::BuildTextureTable(TPdoStructure(), true);
  TFace2dRasterizer r(table);
  r.DrawFace(Face(0, {{0, 0}, {1, 0}, {0, 1}}));
  TPartImage img;
  r.GetImage(img);
  EXPECT_EQ(img.Pixels, nullptr);
  EXPECT_EQ(img.Size, 0);
  r.EndPart();
  // A renderer outliving its table still works: faces find no material.
  TFace2dRasterizer::FreeTextureTable(table);
  r.BeginPart(0, 0, 0.2, 0.1, 254);
  r.DrawFace(Face(0, {{0, 0}, {0.2, 0}, {0, 0.1}}));
  r.GetImage(img);
  EXPECT_EQ(img.Size, 6);
}

// A model whose materials share one 2 x 2 texture in a real texture storage:
// texels A (10, 20, 30), B (40, 50, 60) on row 0 and C (70, 80, 90),
// D (100, 110, 120) on row 1; unpacked unless asked otherwise.
struct TexturedModel {
  explicit TexturedModel(bool unpack = true) {
    const uint8_t texels[12] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    uLongf len = compressBound(12);
    zdata.resize(len + 4);  // the reader keeps 4 spare bytes after every stream
    EXPECT_EQ(compress2(zdata.data(), &len, texels, 12, 9), Z_OK);
    const int32_t id = storage.AddTexture(zdata.data(), int32_t(len), 2, 2);
    if (unpack) storage.DecodeAll();
    model.Textures = &storage;
    auto material = [&](int32_t w, int32_t h, bool data, int32_t textureId) {
      TPdoMaterial m = Flat(0, 1, 0);
      m.HasTexture = true;
      m.Texture.Width = w;
      m.Texture.Height = h;
      m.Texture.DataSize = data ? int32_t(len) : 0;
      m.Texture.Data = data ? zdata.data() : nullptr;
      m.Texture.TextureId = textureId;
      model.Materials.push_back(m);
    };
    material(2, 2, true, id);      // 0: as registered
    material(64, 64, true, id);    // 1: same stream, sizes that disagree with the storage
    material(2, 2, true, id + 5);  // 2: index outside the storage
    material(2, 2, false, id);     // 3: no data, whatever HasTexture says
    material(0, -3, true, id);     // 4: nonsense sizes of its own
  }
  std::vector<uint8_t> zdata;
  TTextureStorage storage;
  TPdoStructure model;
};

TPdoFace TexturedSquare(int32_t material) {
  TPdoFace f = Face(material, {{0, 0}, {0.8, 0}, {0.8, 0.8}, {0, 0.8}});
  const double uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int i = 0; i < 4; ++i) {
    f.Vertices[i].U = uv[i][0];
    f.Vertices[i].V = uv[i][1];
  }
  return f;
}

TEST(PartRenderer, TexturesComeFromTheStorageEntryThatOwnsThePixels) {
  TexturedModel tm;
  const std::vector<std::pair<char, TPixelRGBA>> keys = {{'A', {10, 20, 30, 0}},  {'B', {40, 50, 60, 0}},
                                                          {'C', {70, 80, 90, 0}},  {'D', {100, 110, 120, 0}},
                                                          {'g', {0, 255, 0, 0}}};
  // Nearest: column round(1.5 * x / 8), row likewise.
  const std::vector<std::string> nearest = {"AAABBBBB", "AAABBBBB", "AAABBBBB", "CCCDDDDD",
                                            "CCCDDDDD", "CCCDDDDD", "CCCDDDDD", "CCCDDDDD"};
  const std::vector<std::string> flat(8, "gggggggg");
  struct Case {
    int32_t material;
    const std::vector<std::string>& want;
  } cases[] = {{0, nearest}, {1, nearest}, {2, flat}, {3, flat}, {4, nearest}};
  TTextureTableCtx table = TFace2dRasterizer::BuildTextureTable(tm.model, false);
  EXPECT_EQ((*table.Textures)[1].Width, 2);
  EXPECT_EQ((*table.Textures)[1].Height, 2);
  EXPECT_EQ((*table.Textures)[1].Pixels, tm.storage.Entry(0)->Pixels.get());
  EXPECT_EQ((*table.Textures)[2].Texture, nullptr);
  // Materials on the same storage entry share one sampler texture.
  EXPECT_EQ((*table.Textures)[0].Texture, (*table.Textures)[1].Texture);
  TFace2dRasterizer::FreeTextureTable(table);
  for (const Case& c : cases) EXPECT_EQ(Render(tm.model, 0.8, 0.8, {TexturedSquare(c.material)}, keys), c.want) << c.material;
}

// The table only reads the storage: an entry nobody unpacked stays so, and
// its materials paint in their flat colour.
TEST(PartRenderer, TextureNotUnpackedPaintsFlat) {
  TexturedModel tm(/*unpack=*/false);
  TTextureTableCtx table = TFace2dRasterizer::BuildTextureTable(tm.model, false);
  EXPECT_EQ((*table.Textures)[0].Texture, nullptr);
  EXPECT_EQ((*table.Textures)[0].Pixels, nullptr);
  EXPECT_FALSE(tm.storage.Entry(0)->Decoded);
  TFace2dRasterizer::FreeTextureTable(table);
  EXPECT_EQ(Render(tm.model, 0.8, 0.8, {TexturedSquare(0)}, {{'g', {0, 255, 0, 0}}}),
            std::vector<std::string>(8, "gggggggg"));
}

TEST(PartRenderer, SmoothTablesSampleBilinear) {
  TexturedModel tm;
  TTextureTableCtx table = TFace2dRasterizer::BuildTextureTable(tm.model, true);
  ASSERT_TRUE((*table.Textures)[0].Texture->Smooth);
  TFace2dRasterizer r(table);
  r.BeginPart(0, 0, 0.8, 0.8, 254);
  r.DrawFace(TexturedSquare(0));
  TPartImage img;
  r.GetImage(img);
  r.EndPart();
  auto px = [&](int x, int y) {
    const uint8_t* p = img.Pixels.get() + 3 * (y * 8 + x);
    return std::vector<int>{p[0], p[1], p[2]};
  };
  // fx = x / 4 - 0.5: x = 0 and 1 lie before the first texel centre (no
  // extrapolation), x = 4 is half-way between A and B, x = 6 is texel B.
  EXPECT_EQ(px(0, 0), (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(px(1, 1), (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(px(4, 0), (std::vector<int>{25, 35, 45}));
  EXPECT_EQ(px(6, 6), (std::vector<int>{100, 110, 120}));
  EXPECT_EQ(px(0, 4), (std::vector<int>{40, 50, 60}));  // half-way between A and C
}

}  // namespace
}  // namespace vellumark
