// A real model file made by the vendor's program, exported and read back by
// assimp and ImageMagick.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

#include "app/obj_export.h"
#include "app/obj_test_util.h"
#include "pdo/pdo_format.h"

namespace vellumark {
namespace {

using namespace objtest;

// Sample model read from the shared data folder; the test skips itself when the file is absent
// instead of failing.
const char* const kSample = VM_SHARED_DIR "/samples/br_normal_ver1.pdo";

// Reads assimp's "(x y z)" point text; a mismatch records a non-fatal failure and leaves unread
// axes at zero.
std::array<double, 3> ParsePoint(const std::string& text) {
  std::array<double, 3> p{};
  EXPECT_EQ(std::sscanf(text.c_str(), "(%lf %lf %lf)", &p[0], &p[1], &p[2]), 3) << text;
  return p;
}

class ObjSample : public TScratchTest {};

TEST_F(ObjSample, ExportsAndReadsBackWithTheModelsCounts) {
  if (!fs::exists(kSample)) GTEST_SKIP() << "sample " << kSample << " is not there";
  if (!HaveTool("assimp") || !HaveTool("convert")) {
    GTEST_SKIP() << "assimp (assimp-utils) or ImageMagick is not installed; run scripts/setup";
  }
  TPdoParser parser(false);
  parser.LoadFile(kSample);
  parser.ParseFile();
  const TPdoStructure s = parser.GetStructure();

  // Expected counts and bounds come from the parsed model: every face corner counts once, and
  // bounds are taken over face corners after subtracting the header offsets, which is what the
  // exported coordinates are compared against.
  long faces = 0, corners = 0;
  std::array<double, 3> lo, hi;
  // Starting at plus and minus infinity lets the first corner set both bounds.
  lo.fill(std::numeric_limits<double>::infinity());
  hi.fill(-std::numeric_limits<double>::infinity());
  for (const TPdoObject& object : s.Objects) {
    for (const TPdoFace& face : object.Faces) {
      ++faces;
      for (const TPdoFace2DVertex& corner : face.Vertices) {
        ++corners;
        const TPdo3DVertex& v = object.Vertices[corner.IdVertex];
        const std::array<double, 3> p = {v.X - s.Header.XOffset, v.Y - s.Header.YOffset,
                                         v.Z - s.Header.ZOffset};
        for (int i = 0; i < 3; ++i) {
          lo[i] = std::min(lo[i], p[i]);
          hi[i] = std::max(hi[i], p[i]);
        }
      }
    }
  }
  // Stops an empty model from passing with infinite bounds and zero counts.
  ASSERT_GT(faces, 0);

  const fs::path obj = dir_ / "br.obj";
  ExportObj(s, obj.string(), false, false);

  const TAssimpInfo info = AssimpInfo(obj);
  ASSERT_TRUE(info.ok) << info.output;
  EXPECT_EQ(info.faces, faces);
  // A raw import does not merge shared positions, so assimp's vertex count equals the corner
  // total, not the model's vertex count.
  EXPECT_EQ(info.vertices, corners);  // a raw import keeps one vertex per face corner
  const auto min_point = ParsePoint(info.min_point), max_point = ParsePoint(info.max_point);
  for (int i = 0; i < 3; ++i) {
    // The tolerance absorbs the rounding in assimp's printed decimals.
    EXPECT_NEAR(min_point[i], lo[i], 1e-4) << "axis " << i;
    EXPECT_NEAR(max_point[i], hi[i], 1e-4) << "axis " << i;
  }
  for (const TPdoMaterial& material : s.Materials) {
    EXPECT_NE(std::find(info.materials.begin(), info.materials.end(), material.Name), info.materials.end())
        << "material not loaded from the MTL file:\n" << info.output;
  }

  // The object's Shift-JIS name (half-width katakana "reiyaa") is written as
  // the bytes the model holds, without conversion.
  ASSERT_EQ(s.Objects.size(), 1u);
  EXPECT_EQ(s.Objects[0].Name, "\xda\xb2\xd4\xb0");
  const std::vector<std::string> lines = Lines(ReadFile(obj));
  // The group line must match byte for byte, proving the name was not re-encoded.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "g \xda\xb2\xd4\xb0"), lines.end());

  // One TGA per distinct picture, each holding the storage's pixels.
  std::vector<std::string> refs = info.texture_refs;
  std::sort(refs.begin(), refs.end());
  // Deduplicated because assimp lists a texture once per material that refers to it.
  refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
  // With a single textured material exactly one TGA, numbered 0, is expected.
  ASSERT_EQ(s.Materials.size(), 1u);
  const TPdoTexture& t = s.Materials[0].Texture;
  ASSERT_NE(t.Data, nullptr);
  EXPECT_EQ(refs, std::vector<std::string>{obj.string() + "_tex0.tga"});
  const TTexData* entry = s.Textures->Entry(t.TextureId);
  ASSERT_NE(entry, nullptr);
  const uint8_t* pixels = s.Textures->GetPixels(t.TextureId);
  EXPECT_EQ(MagickSize(obj.string() + "_tex0.tga"),
            std::to_string(entry->Width) + "x" + std::to_string(entry->Height));
  const std::string rgb = MagickRgb(obj.string() + "_tex0.tga");
  // Checking the size first keeps std::equal from reading past the storage's pixel buffer.
  ASSERT_EQ(rgb.size(), entry->PixelsSize);
  EXPECT_TRUE(std::equal(rgb.begin(), rgb.end(), reinterpret_cast<const char*>(pixels)));
}

}  // namespace
}  // namespace vellumark
