#pragma once
// The records of one parsed Pepakura Designer 3 model: plain structs of
// values and lists, without behaviour of their own.
//
// Every list is a TSharedList: copying a record that holds a list copies the
// reference, so all copies see (and write) the same elements. A copy of
// TPdoStructure therefore shares every list with the reader it came from;
// the unfolding writes fold types and line tables through such a copy and the
// reader's own model sees them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vellumark {

class TTextureStorage;

// A growable array held by reference: copies of a list are the same array,
// and every operation, changes included, works on it through a const list too.
template <typename T>
class TSharedList {
 public:
  TSharedList() : items_(std::make_shared<std::vector<T>>()) {}

  size_t size() const { return items_->size(); }
  bool empty() const { return items_->empty(); }
  // Elements stay writable through a const list: constness of the holder
  // does not make the shared elements read-only, as with the model itself.
  T& operator[](size_t i) const { return (*items_)[i]; }
  T& at(size_t i) const { return items_->at(i); }
  T* data() const { return items_->data(); }
  typename std::vector<T>::iterator begin() const { return items_->begin(); }
  typename std::vector<T>::iterator end() const { return items_->end(); }

  // New elements start zero-filled (value-initialised).
  void resize(size_t n) const { items_->resize(n); }
  void reserve(size_t n) const { items_->reserve(n); }
  void push_back(const T& item) const { items_->push_back(item); }
  void clear() const { items_->clear(); }

  // True when both hold the same elements (not merely equal ones).
  bool SharesWith(const TSharedList& other) const { return items_ == other.items_; }

 private:
  std::shared_ptr<std::vector<T>> items_;
};

struct TPdoBoundingBox {
  double Left = 0, Top = 0, Width = 0, Height = 0;
};

struct TPdoHeader {
  int32_t Version = 0;
  int32_t StringShift = 0;
  int32_t OpaqueInt = 0;
  std::string Locale;
  std::string Codepage;
  std::string OpaqueText;
  uint8_t ShowAuthorAndComment = 0;
  uint8_t OpaqueFlag = 0;
  double AssembledHeight = 0;
  double XOffset = 0, YOffset = 0, ZOffset = 0;
};

struct TPdo3DVertex {
  double X = 0, Y = 0, Z = 0;
};

struct TPdoFace2DVertex {
  int32_t IdVertex = 0;
  double X = 0, Y = 0;
  double U = 0, V = 0;
  uint8_t Flap = 0;
  double FlapHeight = 0;
  double FlapAngleA = 0, FlapAngleB = 0;
};

struct TPdoFace {
  int32_t MaterialIndex = 0;
  int32_t PartIndex = 0;
  double Normal[3] = {0, 0, 0};
  double OpaqueValue = 0;
  TSharedList<TPdoFace2DVertex> Vertices;
};

// The first six fields are the file's 22-byte edge entry, read in one block.
#pragma pack(push, 1)
struct TPdoEdge {
  int32_t Face1 = 0;
  int32_t Face2 = 0;
  int32_t Vertex1 = 0;
  int32_t Vertex2 = 0;
  int16_t TwoSided = 0;
  int32_t OneSided = 0;
  int32_t FoldType = 0;
};
#pragma pack(pop)
static_assert(sizeof(TPdoEdge) == 26, "edge entry must be packed");

struct TPdoObject {
  std::string Name;
  TSharedList<TPdo3DVertex> Vertices;
  TSharedList<TPdoFace> Faces;
  TSharedList<TPdoEdge> Edges;
};

// A texture as the file holds it. The empty form: Data null, DataSize 0,
// TextureId -1. Data is owned by the reader (DataSize bytes plus 4 spare).
struct TPdoTexture {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t DataSize = 0;
  const uint8_t* Data = nullptr;
  int32_t TextureId = -1;
};

struct TPdoMaterial {
  std::string Name;
  float Color[4] = {0, 0, 0, 0};
  bool HasTexture = false;
  TPdoTexture Texture;
  float OpaqueSingles[16] = {};
};

struct TPdoLine {
  bool Hidden = false;
  int32_t Type = 0;
  int32_t FaceIndex = 0;
  int32_t VertexIndex = 0;
  bool HasSecond = false;
  int32_t FaceIndex2 = 0;
  int32_t VertexIndex2 = 0;
};

struct TPdoLineExtra {
  int32_t Type = 0;
  bool IsFlap = false;
  int32_t V1 = 0;
  int32_t V2 = 0;
  double P3[2] = {0, 0};
  double P4[2] = {0, 0};
  int32_t IsTriangle = 0;
};

struct TPdoPart {
  int32_t ObjectIndex = 0;
  std::string Name;
  TPdoBoundingBox BoundingBox;
  TSharedList<TPdoLine> Lines;
  TSharedList<TPdoLineExtra> LineExtras;
};

struct TPdoTextBlock {
  std::string FontName;
  int32_t FontSize = 0;
  TPdoBoundingBox BoundingBox;
  double OpaqueValue = 0;
  TSharedList<std::string> Lines;
};

struct TPdoImage {
  TPdoBoundingBox BoundingBox;
  TPdoTexture Texture;
};

struct TPdoSettings {
  int32_t OpaqueInt = 0;
  uint8_t HideFoldLines = 0;
  int32_t HidingAngle = 0;
  uint8_t OpaqueFlagA = 0;
  uint8_t OpaqueBlockA[16] = {};
  int32_t PageType = 0;
  double CustomWidth = 0, CustomHeight = 0;
  int32_t Orientation = 0;
  int32_t VerticalMargin = 0;
  int32_t HorizontalMargin = 0;
  uint8_t OpaqueBlockB[96] = {};
  uint8_t OpaqueFlagB = 0;
  uint8_t OpaqueBlockC[8] = {};
  std::string Author;
  std::string Comment;
};

struct TPdoStructure {
  TPdoHeader Header;
  TSharedList<TPdoObject> Objects;
  TSharedList<TPdoMaterial> Materials;
  TSharedList<TPdoTextBlock> TextBlocks;
  TSharedList<TPdoPart> Parts;
  TSharedList<TPdoImage> Images;
  TPdoSettings Settings;
  double UnfoldScale = 0;
  TPdoBoundingBox PageBoundingBox;
  TTextureStorage* Textures = nullptr;  // borrowed; owned by the reader
};

}  // namespace vellumark
