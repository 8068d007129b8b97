// Helper of the window test: writes a model whose PDF export at 400 DPI is
// large, so that the test can close the window while the save's temporary
// file is being written.
//
//   window_test_model OUT.pdo PARTS
//
// Each part is one 90 mm square face that shows the whole of one 512 x 512
// texture; at 400 DPI that is 2 million texture pixels per part to
// render and compress.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <vector>

#include "support/pdo_writer.h"

namespace {

using namespace vellumark;

std::vector<uint8_t> SlowModel(int32_t parts) {
  const test::TTestTexture texture = test::MakeTestTexture(512, 512, 3);
  TPdoStructure m = test::MakeMinimalModel(5);
  TPdoMaterial material;
  material.HasTexture = true;
  material.Texture = texture.Ref();
  m.Materials.push_back(material);
  // One square face per part, corners (x, y, u, v) counterclockwise.
  constexpr double kSide = 90;
  const double corners[4][4] = {{0, 0, 0, 0}, {kSide, 0, 1, 0}, {kSide, kSide, 1, 1}, {0, kSide, 0, 1}};
  TPdoObject object;
  for (const auto& c : corners) object.Vertices.push_back({c[0], c[1], 0});
  for (int32_t p = 0; p < parts; ++p) {
    TPdoFace face;
    face.PartIndex = p;
    face.Normal[2] = 1;
    for (int32_t k = 0; k < 4; ++k) {
      face.Vertices.push_back(
          {.IdVertex = k, .X = corners[k][0], .Y = corners[k][1], .U = corners[k][2], .V = corners[k][3]});
    }
    object.Faces.push_back(face);
    TPdoPart part;
    part.BoundingBox = {(p % 2) * (kSide + 10), (p / 2) * (kSide + 10), kSide, kSide};
    m.Parts.push_back(part);
  }
  m.Objects.push_back(object);
  // The writer reads the texture while writing: it must still be alive here.
  return test::WritePdo(m);
}

}  // namespace

int main(int argc, char** argv) {
  const int parts = argc == 3 ? std::atoi(argv[2]) : 0;
  if (parts <= 0) {
    std::fputs("usage: window_test_model OUT.pdo PARTS\n", stderr);
    return 2;
  }
  try {
    const std::vector<uint8_t> bytes = SlowModel(parts);
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::fprintf(stderr, "window_test_model: cannot write %s\n", argv[1]);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "window_test_model: %s\n", e.what());
    return 1;
  }
  return 0;
}
