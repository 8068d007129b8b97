#include "pdo/pdo_format.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "pdo/pdo_dump.h"
#include "platform/file_io.h"

namespace vellumark {
namespace {

constexpr char kVersionLine[] = "version 3\n";
constexpr size_t kVersionLineSize = sizeof kVersionLine - 1;
constexpr char kFileId[] = "Pepakura Designer 3";
constexpr int32_t kShiftedVersion = 5;
constexpr int32_t kCustomPageType = 11;
constexpr int32_t kEdgeEntrySize = 22;
static_assert(offsetof(TPdoEdge, FoldType) == kEdgeEntrySize, "edge entry fields must fill 22 bytes");

// The fewest bytes one list element takes in the file, so that a list is
// never sized for more elements than the bytes left can hold.
constexpr int64_t kMinStringSize = 5;  // length and closing byte
constexpr int64_t kMinObjectSize = kMinStringSize + 1 + 3 * 4;
constexpr int64_t kVertexSize = 3 * 8;
constexpr int64_t kMinFaceSize = 4 + 4 + 3 * 8 + 8 + 4;
constexpr int64_t kCornerSize = 85;
constexpr int64_t kMinMaterialSize = kMinStringSize + 16 * 4 + 4 + 3 * 4 + 1;
constexpr int64_t kMinPartSize = 4 + 4 * 8 + 4;
constexpr int64_t kMinLineSize = 1 + 4 + 1 + 4 + 4 + 1;
constexpr int64_t kMinTextBlockSize = 4 * 8 + 8 + 4 + 4 + kMinStringSize + 4;
constexpr int64_t kMinPictureSize = 4 * 8 + 3 * 4;

class TParseGuard {
 public:
  explicit TParseGuard(std::unique_ptr<TPdoStream>& stream) : stream_(stream) {}
  ~TParseGuard() { stream_.reset(); }

 private:
  std::unique_ptr<TPdoStream>& stream_;
};

bool InRange(int32_t index, size_t count) { return index >= 0 && size_t(index) < count; }

std::string Where(const char* what, size_t index) { return std::string(what) + " " + std::to_string(index); }

}  // namespace

// ---------------------------------------------------------------- TPdoStream

void TPdoStream::Require(int64_t count) const {
  if (count < 0 || uint64_t(count) > Remaining()) throw TError("Stream read error");
}

void TPdoStream::ReadData(void* buffer, int64_t count) {
  Require(count);
  if (count > 0) std::memcpy(buffer, Data() + Position(), size_t(count));
  SetPosition(Position() + size_t(count));
}

void TPdoStream::Skip(int64_t count) {
  Require(count);
  SetPosition(Position() + size_t(count));
}

void TPdoStream::ReadPdoString(std::string& s) { ReadShiftedString(*this, s, Shift); }

void ReadShiftedString(TPdoStream& stream, std::string& s, uint8_t shift) {
  const int32_t n = stream.Read<int32_t>();
  s.clear();
  if (n > 1) {
    stream.Require(int64_t(n) - 1);  // before anything is allocated for it
    s.resize(size_t(n) - 1);
    stream.ReadData(s.data(), int64_t(n) - 1);
    for (char& c : s) c = static_cast<char>(static_cast<uint8_t>(static_cast<uint8_t>(c) - shift));
  }
  stream.Skip(1);  // the closing byte, there whatever the length says
}

// ---------------------------------------------------------------- TPdoParser

TPdoParser::TPdoParser(bool verbose) : verbose_(verbose), textures_(std::make_unique<TTextureStorage>()) {}

TPdoParser::~TPdoParser() = default;

void TPdoParser::LoadFile(const std::string& file_name) {
  stream_ = std::make_unique<TPdoStream>(ReadWholeFile(file_name));
}

void TPdoParser::LoadBuffer(const uint8_t* data, size_t size) {
  stream_ = std::make_unique<TPdoStream>(std::vector<uint8_t>(data, data + size));
}

TPdoStructure TPdoParser::GetStructure() const {
  TPdoStructure s;
  s.Header = header_;
  s.Objects = objects_;
  s.Materials = materials_;
  s.TextBlocks = text_blocks_;
  s.Parts = parts_;
  s.Images = images_;
  s.Settings = settings_;
  s.UnfoldScale = unfold_scale_;
  s.PageBoundingBox = page_bounding_box_;
  s.Textures = textures_.get();
  return s;
}

void TPdoParser::Error(const std::string& msg) {
  // The failing load carries the message on; a console that cannot take it
  // changes nothing about that.
  std::fwrite(msg.data(), 1, msg.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void TPdoParser::Fail(const std::string& msg) {
  Error(msg);
  throw TPdoFormatError(msg);
}

// A counted list, appended to what the list holds: the list grows by the
// count first, then each element is read whole into a fresh record and stored
// at its place. The list grows up front only by as many elements as the bytes
// left can hold, so a count that the file cannot hold costs no more memory
// than the file itself; its elements are still read one by one, and the first
// fault in file order (a format error in an early element, or the end of the
// file) is the one reported.
template <typename T, typename F>
void TPdoParser::ReadList(const TSharedList<T>& list, const char* what, int64_t min_entry_size, F read_one) {
  const int32_t count = stream_->Read<int32_t>();
  if (count < 0) throw TError(std::string("Negative ") + what + " count (" + std::to_string(count) + ")");
  const size_t first = list.size();
  const size_t affordable = stream_->Remaining() / size_t(min_entry_size);
  list.resize(first + std::min(size_t(count), affordable));
  for (size_t i = first; i < first + size_t(count); ++i) {
    T item;
    read_one(item);
    // Past the elements the bytes could hold only if an element took fewer
    // bytes than its minimum; the list then grows one by one.
    if (i < list.size()) {
      list[i] = std::move(item);
    } else {
      list.push_back(std::move(item));
    }
  }
}

void TPdoParser::ParseFile() {
  // One parse per parser. Parsing again would append to the lists of the
  // first parse; clearing them instead would change the lists that copies
  // from GetStructure() share (an export thread may be reading one), and a
  // fresh texture storage would free the pixels they borrow. A new file
  // takes a new parser, as the window does.
  if (!stream_) throw TError("No file loaded");
  if (parse_started_) throw TError("This parser has read a file already");
  parse_started_ = true;
  {
    // The stream goes whether the parse ends well or not.
    TParseGuard guard(stream_);
    ReadHeader();
    if (verbose_) DumpHeader(header_, StdoutSink());
    ReadObjects();
    if (verbose_) DumpObjects(objects_, StdoutSink());
    ReadMaterials();
    if (verbose_) DumpMaterials(materials_, StdoutSink());
    ReadUnfold();
    ReadSettings();
    if (verbose_) DumpSettings(settings_, StdoutSink());
    CheckIndices();
  }
  textures_->DecodeAll();
}

// ---------------------------------------------------------------- header

void TPdoParser::ReadHeader() {
  header_.StringShift = 0;
  ReadVersion();
  header_.Version = stream_->Read<int32_t>();
  stream_->Skip(4);
  stream_->Skip(4);
  const bool v5 = header_.Version == kShiftedVersion;
  if (v5) ReadFileId();
  stream_->ReadPdoString(header_.Locale);
  stream_->ReadPdoString(header_.Codepage);
  header_.OpaqueInt = stream_->Read<int32_t>();
  stream_->ReadPdoString(header_.OpaqueText);
  if (v5) {
    header_.ShowAuthorAndComment = stream_->Read<uint8_t>();
    header_.OpaqueFlag = stream_->Read<uint8_t>();
  }
  header_.AssembledHeight = stream_->Read<double>();
  header_.XOffset = stream_->Read<double>();
  header_.YOffset = stream_->Read<double>();
  header_.ZOffset = stream_->Read<double>();
}

void TPdoParser::ReadVersion() {
  char line[kVersionLineSize];
  stream_->ReadData(line, kVersionLineSize);
  if (std::memcmp(line, kVersionLine, kVersionLineSize) != 0) Fail("this isn't a version 3 file");
}

void TPdoParser::ReadFileId() {
  // The id is never shifted: the shift only follows it.
  std::string id;
  ReadShiftedString(*stream_, id, 0);
  if (id != kFileId) Fail("file id string isn't Pepakura Designer 3");
  header_.StringShift = stream_->Read<int32_t>();
  stream_->Shift = static_cast<uint8_t>(header_.StringShift & 0xFF);
}

// ---------------------------------------------------------------- objects

void TPdoParser::ReadObjects() {
  ReadList(objects_, "object", kMinObjectSize, [this](TPdoObject& o) { ReadObject(o); });
}

void TPdoParser::ReadObject(TPdoObject& object) {
  stream_->ReadPdoString(object.Name);
  stream_->Skip(1);

  ReadList(object.Vertices, "vertex", kVertexSize, [this](TPdo3DVertex& v) {
    v.X = stream_->Read<double>();
    v.Y = stream_->Read<double>();
    v.Z = stream_->Read<double>();
  });
  ReadList(object.Faces, "face", kMinFaceSize, [this](TPdoFace& f) { ReadFace(f); });
  ReadList(object.Edges, "edge", kEdgeEntrySize, [this](TPdoEdge& e) { ReadEdge(e); });
}

void TPdoParser::ReadFace(TPdoFace& face) {
  face.MaterialIndex = stream_->Read<int32_t>();
  face.PartIndex = stream_->Read<int32_t>();
  for (double& n : face.Normal) n = stream_->Read<double>();
  face.OpaqueValue = stream_->Read<double>();
  ReadList(face.Vertices, "corner", kCornerSize, [this](TPdoFace2DVertex& v) { ReadFace2DVertex(v); });
}

void TPdoParser::ReadFace2DVertex(TPdoFace2DVertex& vertex) {
  vertex.IdVertex = stream_->Read<int32_t>();
  vertex.X = stream_->Read<double>();
  vertex.Y = stream_->Read<double>();
  vertex.U = stream_->Read<double>();
  vertex.V = stream_->Read<double>();
  vertex.Flap = stream_->Read<uint8_t>();
  vertex.FlapHeight = stream_->Read<double>();
  vertex.FlapAngleA = stream_->Read<double>();
  vertex.FlapAngleB = stream_->Read<double>();
  stream_->Skip(24);
}

void TPdoParser::ReadEdge(TPdoEdge& edge) {
  stream_->ReadData(&edge, kEdgeEntrySize);
  edge.FoldType = 0;
}

// ---------------------------------------------------------------- materials

void TPdoParser::ReadMaterials() {
  // Each material is named as it is read, so a load cut short later still
  // holds named materials.
  size_t index = 0;
  ReadList(materials_, "material", kMinMaterialSize, [this, &index](TPdoMaterial& m) {
    ReadMaterial(m);
    if (m.Name.empty()) m.Name = "named_material" + std::to_string(index);
    ++index;
  });
}

void TPdoParser::ReadMaterial(TPdoMaterial& material) {
  stream_->ReadPdoString(material.Name);
  for (float& f : material.OpaqueSingles) f = stream_->Read<float>();
  // The fourth component stands ahead of red, green and blue in the file.
  material.Color[3] = stream_->Read<float>();
  material.Color[0] = stream_->Read<float>();
  material.Color[1] = stream_->Read<float>();
  material.Color[2] = stream_->Read<float>();
  material.HasTexture = stream_->Read<uint8_t>() == 1;
  if (material.HasTexture) ReadTexture(material.Texture);
}

void TPdoParser::ReadTexture(TPdoTexture& texture) {
  texture.Width = stream_->Read<int32_t>();
  texture.Height = stream_->Read<int32_t>();
  texture.DataSize = stream_->Read<int32_t>();
  // The sizes are judged as read; the stream's bytes only need to be there
  // before a buffer is allocated for them.
  if (const char* problem = TextureSizeProblem(texture.DataSize, texture.Width, texture.Height)) Fail(problem);
  stream_->Require(texture.DataSize);

  // Four spare bytes behind the stream, as every consumer of Data expects.
  std::unique_ptr<uint8_t[]> data(new uint8_t[size_t(texture.DataSize) + 4]());
  stream_->ReadData(data.get(), texture.DataSize);
  texture.Data = data.get();
  texture_data_.push_back(std::move(data));
  texture.TextureId = textures_->AddTexture(texture.Data, texture.DataSize, texture.Width, texture.Height);
}

// ---------------------------------------------------------------- unfold data

void TPdoParser::ReadBoundingBox(TPdoBoundingBox& box) {
  box.Left = stream_->Read<double>();
  box.Top = stream_->Read<double>();
  box.Width = stream_->Read<double>();
  box.Height = stream_->Read<double>();
}

void TPdoParser::ReadUnfold() {
  const uint8_t flag = stream_->Read<uint8_t>();
  if (flag == 0) {
    stream_->Skip(1);
    return;
  }
  unfold_scale_ = stream_->Read<double>();
  stream_->Skip(1);
  ReadBoundingBox(page_bounding_box_);
  ReadParts();
  ReadTextBlocks();
  ReadImages();
  if (verbose_) {
    DumpUnfoldData(unfold_scale_, page_bounding_box_, StdoutSink());
    DumpParts(objects_, parts_, StdoutSink());
    DumpTextBlocks(text_blocks_, StdoutSink());
    DumpImages(images_, StdoutSink());
  }
}

void TPdoParser::ReadParts() {
  const int64_t name_size = header_.Version == kShiftedVersion ? kMinStringSize : 0;
  ReadList(parts_, "part", kMinPartSize + name_size, [this](TPdoPart& p) { ReadPart(p); });
}

void TPdoParser::ReadPart(TPdoPart& part) {
  part.ObjectIndex = stream_->Read<int32_t>();
  ReadBoundingBox(part.BoundingBox);
  if (header_.Version == kShiftedVersion) stream_->ReadPdoString(part.Name);
  if (!InRange(part.ObjectIndex, objects_.size())) Fail("part links to invalid object");
  ReadList(part.Lines, "line", kMinLineSize, [this](TPdoLine& l) { ReadLine(l); });
}

void TPdoParser::ReadLine(TPdoLine& line) {
  line.Hidden = stream_->Read<uint8_t>() == 1;
  line.Type = stream_->Read<int32_t>();
  stream_->Skip(1);
  line.FaceIndex = stream_->Read<int32_t>();
  line.VertexIndex = stream_->Read<int32_t>();
  line.HasSecond = stream_->Read<uint8_t>() == 1;
  if (line.HasSecond) {
    line.FaceIndex2 = stream_->Read<int32_t>();
    line.VertexIndex2 = stream_->Read<int32_t>();
  }
}

void TPdoParser::ReadTextBlocks() {
  ReadList(text_blocks_, "text block", kMinTextBlockSize, [this](TPdoTextBlock& b) { ReadTextBlock(b); });
}

void TPdoParser::ReadTextBlock(TPdoTextBlock& block) {
  ReadBoundingBox(block.BoundingBox);
  block.OpaqueValue = stream_->Read<double>();
  stream_->Skip(4);
  block.FontSize = stream_->Read<int32_t>();
  stream_->ReadPdoString(block.FontName);
  ReadList(block.Lines, "text line", kMinStringSize, [this](std::string& s) { stream_->ReadPdoString(s); });
}

void TPdoParser::ReadImages() {
  // Two groups of pictures, kept in one list, the first group first.
  for (int group = 0; group < 2; ++group) {
    ReadList(images_, "picture", kMinPictureSize, [this](TPdoImage& image) {
      ReadBoundingBox(image.BoundingBox);
      ReadTexture(image.Texture);
    });
  }
}

// ---------------------------------------------------------------- settings

void TPdoParser::ReadSettings() {
  TPdoSettings& s = settings_;
  s.OpaqueInt = stream_->Read<int32_t>();
  s.HideFoldLines = stream_->Read<uint8_t>();
  s.HidingAngle = stream_->Read<int32_t>();
  s.OpaqueFlagA = stream_->Read<uint8_t>();
  stream_->ReadData(s.OpaqueBlockA, sizeof s.OpaqueBlockA);
  s.PageType = stream_->Read<int32_t>();
  if (s.PageType == kCustomPageType) {
    s.CustomWidth = stream_->Read<double>();
    s.CustomHeight = stream_->Read<double>();
  }
  s.Orientation = stream_->Read<int32_t>();
  // Horizontal first in the file.
  s.HorizontalMargin = stream_->Read<int32_t>();
  s.VerticalMargin = stream_->Read<int32_t>();
  stream_->ReadData(s.OpaqueBlockB, sizeof s.OpaqueBlockB);
  s.OpaqueFlagB = stream_->Read<uint8_t>();
  stream_->ReadData(s.OpaqueBlockC, sizeof s.OpaqueBlockC);
  if (header_.Version == kShiftedVersion) {
    stream_->ReadPdoString(s.Author);
    stream_->ReadPdoString(s.Comment);
  }
}

// ---------------------------------------------------------------- index check

void TPdoParser::CheckIndices() {
  for (size_t o = 0; o < objects_.size(); ++o) {
    const TPdoObject& object = objects_[o];
    const size_t vertices = object.Vertices.size();
    const size_t faces = object.Faces.size();
    for (size_t f = 0; f < faces; ++f) {
      const TPdoFace& face = object.Faces[f];
      auto fail = [&](const char* what) { Fail(what + Where("object", o) + ", " + Where("face", f) + ")"); };
      if (face.Vertices.empty()) fail("face has no corners (");
      for (const TPdoFace2DVertex& corner : face.Vertices)
        if (!InRange(corner.IdVertex, vertices)) fail("face corner links to invalid vertex (");
    }
    for (size_t e = 0; e < object.Edges.size(); ++e) {
      const TPdoEdge& edge = object.Edges[e];
      auto fail = [&](const char* what) { Fail(what + Where("object", o) + ", " + Where("edge", e) + ")"); };
      // Face2 is -1 on an edge with one face.
      if (!InRange(edge.Face1, faces) || (edge.Face2 != -1 && !InRange(edge.Face2, faces)))
        fail("edge links to invalid face (");
      if (!InRange(edge.Vertex1, vertices) || !InRange(edge.Vertex2, vertices)) fail("edge links to invalid vertex (");
    }
  }
  for (size_t p = 0; p < parts_.size(); ++p) {
    const TPdoPart& part = parts_[p];
    const size_t faces = objects_[part.ObjectIndex].Faces.size();
    for (size_t l = 0; l < part.Lines.size(); ++l) {
      const TPdoLine& line = part.Lines[l];
      if (!InRange(line.FaceIndex, faces) || (line.HasSecond && !InRange(line.FaceIndex2, faces)))
        Fail("line links to invalid face (" + Where("part", p) + ", " + Where("line", l) + ")");
    }
  }
}

}  // namespace vellumark
