#pragma once
// Helpers for the OBJ export tests: models built in memory with real zlib
// texture streams, a scratch folder per test, and the external readers
// (assimp, ImageMagick) used as oracles.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pdo/pdo_common.h"
#include "pdo/tex_storage.h"
#include "support/test_tools.h"

namespace vellumark::objtest {

namespace fs = std::filesystem;

// A model and the storage and compressed streams it borrows.
class TTestModel {
 public:
  TTestModel() { s.Textures = storage.get(); }

  TPdoObject& AddObject(const std::string& name, const std::vector<TPdo3DVertex>& vertices) {
    TPdoObject object;
    object.Name = name;
    for (const TPdo3DVertex& v : vertices) object.Vertices.push_back(v);
    s.Objects.push_back(object);
    return s.Objects[s.Objects.size() - 1];
  }

  // A face of the last object; corners are (IdVertex, U, V).
  struct Corner {
    int32_t id;
    double u = 0, v = 0;
  };
  void AddFace(int32_t material, const std::vector<Corner>& corners) {
    TPdoFace face;
    face.MaterialIndex = material;
    for (const Corner& c : corners) {
      TPdoFace2DVertex fv;
      fv.IdVertex = c.id;
      fv.U = c.u;
      fv.V = c.v;
      face.Vertices.push_back(fv);
    }
    s.Objects[s.Objects.size() - 1].Faces.push_back(face);
  }

  // A zlib stream of rgb registered in the storage, as the reader does it.
  // trailer_xor changes the stream's last four bytes (the storage key) so two
  // streams of equal pixels can be told apart.
  TPdoTexture AddTexture(const std::vector<uint8_t>& rgb, int32_t width, int32_t height,
                         uint32_t trailer_xor = 0) {
    uLongf size = compressBound(rgb.size());
    std::vector<uint8_t>& stream = streams_.emplace_back(size + 4);
    EXPECT_EQ(compress2(stream.data(), &size, rgb.data(), rgb.size(), 9), Z_OK);
    stream.resize(size + 4);  // the reader keeps 4 spare bytes behind every stream
    for (int i = 0; i < 4; ++i) stream[size - 4 + i] ^= static_cast<uint8_t>(trailer_xor >> (24 - 8 * i));
    TPdoTexture t;
    t.Width = width;
    t.Height = height;
    t.DataSize = static_cast<int32_t>(size);
    t.Data = stream.data();
    t.TextureId = storage->AddTexture(t.Data, t.DataSize, width, height);
    return t;
  }

  void AddMaterial(const std::string& name, const TPdoTexture* texture = nullptr) {
    TPdoMaterial m;
    m.Name = name;
    if (texture != nullptr) {
      m.HasTexture = true;
      m.Texture = *texture;
    }
    s.Materials.push_back(m);
  }

  TPdoStructure s;
  std::unique_ptr<TTextureStorage> storage = std::make_unique<TTextureStorage>();

 private:
  std::deque<std::vector<uint8_t>> streams_;
};

// w x h pixels of a pattern that differs with seed.
inline std::vector<uint8_t> Pattern(int32_t w, int32_t h, int seed) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7 + seed * 31 + i / 5);
  return rgb;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

using TScratchTest = test::TScratchDirTest;
using test::HaveTool;
using test::Q;
using test::ReadFile;
using test::RunCommand;
using test::WriteFile;

// What "assimp info -r" (a raw import, no post-processing) reports.
struct TAssimpInfo {
  bool ok = false;
  std::string output;
  long vertices = -1;
  long faces = -1;
  std::vector<std::string> materials;
  std::vector<std::string> texture_refs;
  std::vector<std::string> meshes;  // "name [vertices / bones / faces | type]" lines
  std::string min_point, max_point;
};

inline TAssimpInfo AssimpInfo(const fs::path& obj) {
  TAssimpInfo info;
  const test::TCommandResult result = RunCommand("assimp info " + Q(obj) + " -r 2>&1");
  info.output = result.Output;
  info.ok = result.Status == 0;
  enum { kNone, kMeshes, kMaterials, kTextures } section = kNone;
  for (const std::string& line : Lines(info.output)) {
    auto value = [&](const char* key) { return line.substr(std::string(key).size()); };
    if (line.rfind("Vertices:", 0) == 0) info.vertices = std::atol(value("Vertices:").c_str());
    if (line.rfind("Faces:", 0) == 0) info.faces = std::atol(value("Faces:").c_str());
    if (line.rfind("Minimum point", 0) == 0) info.min_point = value("Minimum point");
    if (line.rfind("Maximum point", 0) == 0) info.max_point = value("Maximum point");
    if (line.rfind("Meshes:  (name)", 0) == 0) { section = kMeshes; continue; }
    if (line.rfind("Named Materials:", 0) == 0) { section = kMaterials; continue; }
    if (line.rfind("Texture Refs:", 0) == 0) { section = kTextures; continue; }
    if (line.rfind("Node hierarchy:", 0) == 0) { section = kNone; continue; }
    if (section == kMeshes && line.rfind("    ", 0) == 0) info.meshes.push_back(line.substr(4));
    if (section == kMaterials && line.rfind("    '", 0) == 0) {
      const size_t end = line.find("' (prop)");
      if (end != std::string::npos) info.materials.push_back(line.substr(5, end - 5));
    }
    if (section == kTextures && line.rfind("    '", 0) == 0 && line.size() > 6) {
      info.texture_refs.push_back(line.substr(5, line.size() - 6));
    }
  }
  auto trim = [](std::string& s) {
    s.erase(0, s.find_first_not_of(' '));
  };
  trim(info.min_point);
  trim(info.max_point);
  return info;
}

// The pixels ImageMagick reads from an image file, as RGB bytes, or empty.
inline std::string MagickRgb(const fs::path& image) {
  const test::TCommandResult result = RunCommand("convert " + Q(image) + " -depth 8 rgb:- 2>/dev/null");
  return result.Status == 0 ? result.Output : std::string();
}

inline std::string MagickSize(const fs::path& image) {
  return RunCommand("identify -format '%wx%h' " + Q(image) + " 2>/dev/null").Output;
}

}  // namespace vellumark::objtest
