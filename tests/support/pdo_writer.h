#pragma once
// Test-only writer of .pdo files: turns model values into the bytes the
// reader reads, so tests build their fixtures from a TPdoStructure instead of
// hex dumps. Reading what it writes gives back the same model (apart from
// what the reader itself fills in: texture ids, names of unnamed materials).
//
//   TTestTexture tex = MakeTestTexture(4, 2, /*seed=*/1);
//   TPdoStructure model = MakeMinimalModel(/*version=*/5);
//   model.Materials.push_back(...);               // Texture = tex.Ref()
//   std::vector<uint8_t> bytes = WritePdo(model);
//   TPdoWriteOptions bad;
//   bad.Counts["object[0].faces"] = -1;           // a lie in one count
//   std::vector<uint8_t> broken = WritePdo(model, bad);
//
// Texture bytes come from TPdoTexture.Data (DataSize bytes); the writer does
// not own them, so keep the TTestTexture (or other buffer) alive.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "pdo/pdo_common.h"

namespace vellumark::test {

struct TPdoWriteOptions {
  // The first ten bytes of the file.
  std::string VersionLine = "version 3\n";
  // The id string of a version-5 file (written without shift).
  std::string FileId = "Pepakura Designer 3";
  // The length N written for an empty string (1, 0 or negative: no characters).
  int32_t EmptyStringLength = 1;
  // The unfold flag byte. 0 writes a file without unfold data (the flag and
  // one more byte); parts, text blocks and pictures are then not written.
  uint8_t UnfoldFlag = 1;
  // The byte written for a false hidden, second-face or texture flag.
  uint8_t FalseFlagByte = 0;
  // How many of the model's last Images go into the file's second picture
  // group (the rest form the first group).
  size_t SecondGroupImages = 0;
  // Counts written in place of the real ones; the elements themselves are
  // written as the model has them. Keys:
  //   "objects", "object[i].vertices", "object[i].faces",
  //   "object[i].face[j].corners", "object[i].edges", "materials",
  //   "material[i].texture.size", "parts", "part[i].lines", "text_blocks",
  //   "text_block[i].lines", "images" (first group), "images2" (second
  //   group), "image[i].texture.size" (i: index in the model's Images).
  std::map<std::string, int32_t> Counts;
  // Cut the file to this many bytes (after the trailing bytes are added).
  size_t TruncateAt = std::numeric_limits<size_t>::max();
  // Bytes appended after the settings.
  std::vector<uint8_t> Trailing;
};

// The file bytes of a model. Strings are written with the low byte of
// Header.StringShift added (version 5 only); version-5 fields are written
// only when Header.Version is 5; CustomWidth/Height only for PageType 11.
std::vector<uint8_t> WritePdo(const TPdoStructure& model, const TPdoWriteOptions& options = {});

// A texture and its zlib stream (made with zlib itself). Pixels are RGB,
// Width * Height * 3 bytes of a pattern chosen by seed.
struct TTestTexture {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Pixels;
  std::vector<uint8_t> Stream;
  // The texture as a material or picture holds it (TextureId -1).
  TPdoTexture Ref() const;
};
TTestTexture MakeTestTexture(int32_t width, int32_t height, uint32_t seed);

// A model that holds nothing: no objects, materials, parts, text blocks or
// pictures, every string empty, PageType 0. Written with UnfoldFlag 0 it is
// the smallest file the reader accepts (230 bytes for version 4, 270 for
// version 5).
TPdoStructure MakeMinimalModel(int32_t version);

// A model with something in every list: two objects (a square of two faces
// with edges and one with a flap corner), three materials (the first textured
// with texture, the second unnamed, the third without texture), two parts
// with lines (one with a second face, one hidden), a text block of two lines
// and two pictures using picture. Version 5, string shift 0.
TPdoStructure MakeRichModel(const TTestTexture& texture, const TTestTexture& picture);

// The first difference between two models as a readable path and values
// ("Objects[0].Faces[1].Vertices[2].X: 1 vs 2"), or empty when they hold the
// same values. Texture streams are compared by content, not by address; the
// Textures pointer is not compared.
std::string ModelDifference(const TPdoStructure& a, const TPdoStructure& b);

}  // namespace vellumark::test
