// The exported files read back by programs that are not ours: assimp loads
// the OBJ with its materials and texture references, ImageMagick reads every
// TGA back to the storage's pixels.
#include <gtest/gtest.h>

#include <cstdio>

#include "app/obj_export.h"
#include "app/obj_test_util.h"

namespace vellumark {
namespace {

using namespace objtest;

class ObjOracle : public TScratchTest {
 protected:
  void SetUp() override {
    TScratchTest::SetUp();
    if (!HaveTool("assimp") || !HaveTool("convert") || !HaveTool("identify")) {
      GTEST_SKIP() << "assimp (assimp-utils) or ImageMagick is not installed; run scripts/setup";
    }
  }
};

std::string Point(double x, double y, double z) {
  char text[128];
  std::snprintf(text, sizeof text, "(%f %f %f)", x, y, z);
  return text;
}

TEST_F(ObjOracle, AssimpLoadsTheModelAndImageMagickTheTextures) {
  TTestModel m;
  const auto x = Pattern(4, 3, 1);
  const auto y = Pattern(5, 2, 2);
  const TPdoTexture tx = m.AddTexture(x, 4, 3);
  const TPdoTexture ty = m.AddTexture(y, 5, 2);
  m.AddMaterial("Hull", &tx);
  m.AddMaterial("Plain");
  m.AddMaterial("Deck", &ty);
  m.AddMaterial("Hull2", &tx);
  m.s.Header.XOffset = 1;
  m.s.Header.YOffset = 1;
  m.s.Header.ZOffset = 1;
  // A box of six quads around the origin (after the offset) ...
  m.AddObject("Box", {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 2}, {2, 0, 2}, {2, 2, 2}, {0, 2, 2}});
  const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
  const int box_materials[6] = {0, 0, 1, 2, -1, 3};
  for (int f = 0; f < 6; ++f) {
    m.AddFace(box_materials[f], {{quads[f][0], 0, 0}, {quads[f][1], 1, 0}, {quads[f][2], 1, 1}, {quads[f][3], 0, 1}});
  }
  // ... and a pyramid of triangles above it, reaching to z = 5 (4 from the origin).
  m.AddObject("Roof", {{0, 0, 2}, {2, 0, 2}, {2, 2, 2}, {0, 2, 2}, {1, 1, 5}});
  for (int f = 0; f < 4; ++f) m.AddFace(2, {{f, 0, 0}, {(f + 1) % 4, 1, 0}, {4, 0.5, 1}});

  const fs::path obj = dir_ / "ship.obj";
  ExportObj(m.s, obj.string(), true, true);

  const TAssimpInfo info = AssimpInfo(obj);
  ASSERT_TRUE(info.ok) << info.output;
  EXPECT_EQ(info.faces, 10);
  EXPECT_EQ(info.vertices, 6 * 4 + 4 * 3);  // one per face corner in a raw import
  // Normalize: the apex, 4 from the origin, becomes 2.
  EXPECT_EQ(info.min_point, Point(-0.5, -0.5, -0.5));
  EXPECT_EQ(info.max_point, Point(0.5, 0.5, 2.0));
  for (const char* name : {"default", "Hull", "Plain", "Deck", "Hull2"}) {
    EXPECT_NE(std::find(info.materials.begin(), info.materials.end(), name), info.materials.end())
        << name << " not loaded from the MTL file:\n" << info.output;
  }
  const std::vector<std::string> tgas = {obj.string() + "_tex0.tga", obj.string() + "_tex1.tga"};
  std::vector<std::string> refs = info.texture_refs;
  std::sort(refs.begin(), refs.end());
  refs.erase(std::unique(refs.begin(), refs.end()), refs.end());  // listed once per material
  EXPECT_EQ(refs, tgas);

  EXPECT_EQ(MagickSize(tgas[0]), "4x3");
  EXPECT_EQ(MagickRgb(tgas[0]), std::string(x.begin(), x.end()));
  EXPECT_EQ(MagickSize(tgas[1]), "5x2");
  EXPECT_EQ(MagickRgb(tgas[1]), std::string(y.begin(), y.end()));
}

}  // namespace
}  // namespace vellumark
