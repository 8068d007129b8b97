/*
 * Turns a TPdoStructure into the bytes of a .pdo file and compares two models field by field, so
 * tests can write a model, read it back and name the first field that changed. TWriter appends to
 * one byte vector in a fixed order: version line, header, objects, materials, an optional unfold
 * section (parts, text blocks, pictures), then settings. Each count goes through Count, so a
 * TPdoWriteOptions entry can replace it while the elements stay as the model has them. TComparer
 * keeps only the first mismatch and ignores every later one. The builders make zlib texture
 * streams and two ready models whose textures point into caller-owned TTestTexture buffers.
 */
#include "support/pdo_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace vellumark::test {
namespace {

class TWriter {
 public:
  TWriter(const TPdoStructure& model, const TPdoWriteOptions& options) : m_(model), o_(options) {}

  // The writer is used once: the output vector is moved out at the end. Fields go out in the
  // host's byte order, and the order of calls below is the file layout, so moving one call shifts
  // every later field.
  std::vector<uint8_t> Run() {
    Raw(o_.VersionLine.data(), o_.VersionLine.size());
    const bool v5 = m_.Header.Version == 5;
    Int32(m_.Header.Version);
    Int32(0);
    Int32(0);
    if (v5) {
      // The file id goes out with an explicit shift of 0 before shift_ is set, so only the strings
      // after it are shifted.
      String(o_.FileId, 0);
      Int32(m_.Header.StringShift);
      // Only the low byte counts: StringShift 0x0203 shifts each character by 3. A version-4 file
      // leaves shift_ at 0.
      shift_ = static_cast<uint8_t>(m_.Header.StringShift & 0xFF);
    }
    String(m_.Header.Locale);
    String(m_.Header.Codepage);
    Int32(m_.Header.OpaqueInt);
    String(m_.Header.OpaqueText);
    if (v5) {
      Byte(m_.Header.ShowAuthorAndComment);
      Byte(m_.Header.OpaqueFlag);
    }
    Double(m_.Header.AssembledHeight);
    Double(m_.Header.XOffset);
    Double(m_.Header.YOffset);
    Double(m_.Header.ZOffset);

    Count("objects", m_.Objects.size());
    for (size_t i = 0; i < m_.Objects.size(); ++i) Object(m_.Objects[i], "object[" + std::to_string(i) + "]");

    Count("materials", m_.Materials.size());
    for (size_t i = 0; i < m_.Materials.size(); ++i) Material(m_.Materials[i], i);

    Byte(o_.UnfoldFlag);
    // With flag 0 one more zero byte follows, and the model's parts, text blocks and images are
    // not written at all.
    if (o_.UnfoldFlag == 0) {
      Byte(0);
    } else {
      Unfold(v5);
    }
    Settings(v5);

    out_.insert(out_.end(), o_.Trailing.begin(), o_.Trailing.end());
    // Truncation comes after the trailing bytes, so it can cut into them or into the settings; the
    // default maximum never cuts.
    if (out_.size() > o_.TruncateAt) out_.resize(o_.TruncateAt);
    return std::move(out_);
  }

 private:
  void Raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
  }
  template <typename T>
  void Value(T v) {
    Raw(&v, sizeof v);
  }
  void Byte(uint8_t v) { Value(v); }
  // True is always 1; false is FalseFlagByte, so a test can write a false flag as some byte other
  // than 0.
  void Flag(bool v) { Byte(v ? 1 : o_.FalseFlagByte); }
  void Int32(int32_t v) { Value(v); }
  void Double(double v) { Value(v); }
  void Single(float v) { Value(v); }
  void Box(const TPdoBoundingBox& b) {
    Double(b.Left);
    Double(b.Top);
    Double(b.Width);
    Double(b.Height);
  }
  void String(const std::string& s) { String(s, shift_); }
  // The length counts the closing zero byte, which is written unshifted. For example "ab" with
  // shift 1 writes length 3, then 'b', 'c', 0. The addition wraps in a byte, so 0xFF plus 1 gives
  // 0. An empty string writes EmptyStringLength and then the zero byte.
  void String(const std::string& s, uint8_t shift) {
    if (s.empty()) {
      Int32(o_.EmptyStringLength);
    } else {
      Int32(static_cast<int32_t>(s.size() + 1));
      for (char c : s) Byte(static_cast<uint8_t>(static_cast<uint8_t>(c) + shift));
    }
    Byte(0);
  }
  // An override wins even when it equals the real count. A missing key writes the real size,
  // narrowed to int32_t.
  void Count(const std::string& key, size_t actual) {
    const auto it = o_.Counts.find(key);
    Int32(it != o_.Counts.end() ? it->second : static_cast<int32_t>(actual));
  }

  // key is the object's prefix, such as "object[2]", from which the count keys
  // "object[2].vertices", "object[2].faces", "object[2].face[j].corners" and "object[2].edges" are
  // built.
  void Object(const TPdoObject& obj, const std::string& key) {
    String(obj.Name);
    Byte(0);
    Count(key + ".vertices", obj.Vertices.size());
    for (const TPdo3DVertex& v : obj.Vertices) {
      Double(v.X);
      Double(v.Y);
      Double(v.Z);
    }
    Count(key + ".faces", obj.Faces.size());
    for (size_t j = 0; j < obj.Faces.size(); ++j) {
      const TPdoFace& f = obj.Faces[j];
      Int32(f.MaterialIndex);
      Int32(f.PartIndex);
      for (double n : f.Normal) Double(n);
      Double(f.OpaqueValue);
      Count(key + ".face[" + std::to_string(j) + "].corners", f.Vertices.size());
      for (const TPdoFace2DVertex& c : f.Vertices) {
        Int32(c.IdVertex);
        Double(c.X);
        Double(c.Y);
        Double(c.U);
        Double(c.V);
        Byte(c.Flap);
        Double(c.FlapHeight);
        Double(c.FlapAngleA);
        Double(c.FlapAngleB);
        for (int k = 0; k < 24; ++k) Byte(0);
      }
    }
    Count(key + ".edges", obj.Edges.size());
    for (const TPdoEdge& e : obj.Edges) Raw(&e, 22);
  }

  void Texture(const TPdoTexture& t, const std::string& key) {
    Int32(t.Width);
    Int32(t.Height);
    // The count key takes DataSize, but the bytes written follow DataSize and Data alone. An
    // overridden size therefore lies about the stream without changing it, and a null Data writes
    // no bytes.
    Count(key + ".texture.size", static_cast<size_t>(t.DataSize));
    if (t.DataSize > 0 && t.Data != nullptr) Raw(t.Data, static_cast<size_t>(t.DataSize));
  }

  void Material(const TPdoMaterial& mat, size_t i) {
    String(mat.Name);
    for (float f : mat.OpaqueSingles) Single(f);
    // Color[3] is written before Color[0..2]. ModelDifference compares all four by index, so a
    // reader that places them differently shows up as a Color difference.
    Single(mat.Color[3]);
    Single(mat.Color[0]);
    Single(mat.Color[1]);
    Single(mat.Color[2]);
    Flag(mat.HasTexture);
    // The texture section follows only a true flag, under the key "material[i]".
    if (mat.HasTexture) Texture(mat.Texture, "material[" + std::to_string(i) + "]");
  }

  // Part names are written only for version 5. The unfold scale, page box and every part, text
  // block and picture are written only here.
  void Unfold(bool v5) {
    Double(m_.UnfoldScale);
    Byte(0);
    Box(m_.PageBoundingBox);
    Count("parts", m_.Parts.size());
    for (size_t i = 0; i < m_.Parts.size(); ++i) {
      const TPdoPart& p = m_.Parts[i];
      Int32(p.ObjectIndex);
      Box(p.BoundingBox);
      if (v5) String(p.Name);
      Count("part[" + std::to_string(i) + "].lines", p.Lines.size());
      for (const TPdoLine& l : p.Lines) {
        Flag(l.Hidden);
        Int32(l.Type);
        Byte(0);
        Int32(l.FaceIndex);
        Int32(l.VertexIndex);
        Flag(l.HasSecond);
        if (l.HasSecond) {
          Int32(l.FaceIndex2);
          Int32(l.VertexIndex2);
        }
      }
    }
    Count("text_blocks", m_.TextBlocks.size());
    for (size_t i = 0; i < m_.TextBlocks.size(); ++i) {
      const TPdoTextBlock& b = m_.TextBlocks[i];
      Box(b.BoundingBox);
      Double(b.OpaqueValue);
      Int32(0);
      Int32(b.FontSize);
      String(b.FontName);
      Count("text_block[" + std::to_string(i) + "].lines", b.Lines.size());
      for (const std::string& line : b.Lines) String(line);
    }
    // The model's last SecondGroupImages images form the second group. With 5 images and 2 asked
    // for, first is 3: "images" 3 goes before image 0 and "images2" 2 before image 3. min clamps a
    // larger request, so every image lands in the second group and "images" is 0.
    const size_t second = std::min(o_.SecondGroupImages, m_.Images.size());
    const size_t first = m_.Images.size() - second;
    Count("images", first);
    for (size_t i = 0; i < m_.Images.size(); ++i) {
      if (i == first) Count("images2", second);
      Box(m_.Images[i].BoundingBox);
      Texture(m_.Images[i].Texture, "image[" + std::to_string(i) + "]");
    }
    // When the second group is empty the loop never reaches index first, so its count of 0 is
    // written after the last image. An empty Images list gives 0 and 0.
    if (first == m_.Images.size()) Count("images2", 0);
  }

  void Settings(bool v5) {
    const TPdoSettings& s = m_.Settings;
    Int32(s.OpaqueInt);
    Byte(s.HideFoldLines);
    Int32(s.HidingAngle);
    Byte(s.OpaqueFlagA);
    Raw(s.OpaqueBlockA, sizeof s.OpaqueBlockA);
    Int32(s.PageType);
    // The custom page size is written only for PageType 11.
    if (s.PageType == 11) {
      Double(s.CustomWidth);
      Double(s.CustomHeight);
    }
    Int32(s.Orientation);
    Int32(s.HorizontalMargin);
    Int32(s.VerticalMargin);
    Raw(s.OpaqueBlockB, sizeof s.OpaqueBlockB);
    Byte(s.OpaqueFlagB);
    Raw(s.OpaqueBlockC, sizeof s.OpaqueBlockC);
    if (v5) {
      String(s.Author);
      String(s.Comment);
    }
  }

  // The writer holds references, so the model and options must outlive Run.
  const TPdoStructure& m_;
  const TPdoWriteOptions& o_;
  // Stays 0 until a version-5 header sets it.
  uint8_t shift_ = 0;
  std::vector<uint8_t> out_;
};

// ------------------------------------------------------------ comparison

class TComparer {
 public:
  // Empty until the first mismatch. After that every Same and SameBytes returns false without
  // overwriting it, so the earliest difference in check order is the one reported.
  std::string diff;

  template <typename T>
  bool Same(const std::string& path, const T& a, const T& b) {
    if (!diff.empty()) return false;
    if (a == b) return true;
    std::ostringstream s;
    s << path << ": " << Show(a) << " vs " << Show(b);
    diff = s.str();
    return false;
  }
  bool SameBytes(const std::string& path, const void* a, const void* b, size_t n) {
    if (!diff.empty()) return false;
    if (n == 0 || std::memcmp(a, b, n) == 0) return true;
    diff = path + ": bytes differ";
    return false;
  }
  template <typename T, typename F>
  void List(const std::string& path, const TSharedList<T>& a, const TSharedList<T>& b, F each) {
    if (!Same(path + ".size", a.size(), b.size())) return;
    for (size_t i = 0; i < a.size() && diff.empty(); ++i) each(path + "[" + std::to_string(i) + "]", a[i], b[i]);
  }
  void Box(const std::string& p, const TPdoBoundingBox& a, const TPdoBoundingBox& b) {
    Same(p + ".Left", a.Left, b.Left);
    Same(p + ".Top", a.Top, b.Top);
    Same(p + ".Width", a.Width, b.Width);
    Same(p + ".Height", a.Height, b.Height);
  }
  void Texture(const std::string& p, const TPdoTexture& a, const TPdoTexture& b) {
    Same(p + ".Width", a.Width, b.Width);
    Same(p + ".Height", a.Height, b.Height);
    Same(p + ".DataSize", a.DataSize, b.DataSize);
    Same(p + ".TextureId", a.TextureId, b.TextureId);
    // Data is compared by null-ness and then by content, so two copies of a stream at different
    // addresses count as the same. With DataSize 0 no bytes are compared.
    Same(p + ".Data(null)", a.Data == nullptr, b.Data == nullptr);
    if (a.Data && b.Data && a.DataSize > 0) SameBytes(p + ".Data", a.Data, b.Data, size_t(a.DataSize));
  }

 private:
  // Strings are quoted. One-byte types such as uint8_t and bool print as numbers, not characters.
  // Other values print with 17 digits, so two doubles that differ only in their last bits still
  // print differently.
  template <typename T>
  static std::string Show(const T& v) {
    std::ostringstream s;
    if constexpr (std::is_same_v<T, std::string>) {
      s << '"' << v << '"';
    } else if constexpr (sizeof(T) == 1) {
      s << int(v);
    } else {
      s.precision(17);
      s << v;
    }
    return s.str();
  }
};

}  // namespace

std::vector<uint8_t> WritePdo(const TPdoStructure& model, const TPdoWriteOptions& options) {
  return TWriter(model, options).Run();
}

// Data points into Stream, so the TTestTexture must outlive the returned texture, and Stream must
// not be resized while the texture is in use.
TPdoTexture TTestTexture::Ref() const {
  TPdoTexture t;
  t.Width = Width;
  t.Height = Height;
  t.DataSize = static_cast<int32_t>(Stream.size());
  t.Data = Stream.data();
  t.TextureId = -1;
  return t;
}

TTestTexture MakeTestTexture(int32_t width, int32_t height, uint32_t seed) {
  TTestTexture t;
  t.Width = width;
  t.Height = height;
  // The size is computed in size_t so that a large width times height does not overflow int32_t.
  t.Pixels.resize(size_t(width) * size_t(height) * 3);
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < t.Pixels.size(); ++i) {
    // Runs of equal bytes with some noise, so the stream has both matches
    // and literals.
    if (i % 7 == 0) x = x * 1103515245u + 12345u;
    t.Pixels[i] = static_cast<uint8_t>((x >> 16) + (i % 3) * 40);
  }
  // compressBound is the largest size the stream can take. The vector is cut back to the real size
  // after compress2 at level 9, and any failure throws.
  uLongf size = compressBound(uLong(t.Pixels.size()));
  t.Stream.resize(size);
  if (compress2(t.Stream.data(), &size, t.Pixels.data(), uLong(t.Pixels.size()), 9) != Z_OK)
    throw std::runtime_error("zlib compress2 failed");
  t.Stream.resize(size);
  return t;
}

// Only the version is set; every other field keeps its default.
TPdoStructure MakeMinimalModel(int32_t version) {
  TPdoStructure m;
  m.Header.Version = version;
  return m;
}

TPdoStructure MakeRichModel(const TTestTexture& texture, const TTestTexture& picture) {
  TPdoStructure m;
  TPdoHeader& h = m.Header;
  h.Version = 5;
  h.OpaqueInt = 300;
  h.Locale = "en-GB";
  h.Codepage = "Windows-1252";
  h.OpaqueText = "opaque";
  h.ShowAuthorAndComment = 1;
  h.OpaqueFlag = 7;
  h.AssembledHeight = 123.456;
  h.XOffset = -1.5;
  h.YOffset = 2.25;
  h.ZOffset = 1e-3;

  // Object 0: a unit square of two triangles.
  TPdoObject square;
  square.Name = "square";
  for (auto [x, y] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}}) square.Vertices.push_back({x, y, 0.0});
  // Corner values follow the vertex id and the corner's place k. Vertex 2 as the second corner (k
  // 1) gets X 21, Y 3, U 0.25 and V 0.75. Every face has normal (0, 0, 1).
  auto face = [](int32_t material, int32_t part, std::initializer_list<int32_t> ids) {
    TPdoFace f;
    f.MaterialIndex = material;
    f.PartIndex = part;
    f.Normal[2] = 1;
    f.OpaqueValue = 0.5;
    int k = 0;
    for (int32_t id : ids) {
      TPdoFace2DVertex c;
      c.IdVertex = id;
      c.X = 10.0 * id + k;
      c.Y = 5.0 * k - 2;
      c.U = 0.25 * k;
      c.V = 1.0 - 0.25 * k;
      c.FlapHeight = 3.5;
      c.FlapAngleA = 0.7853981633974483;
      c.FlapAngleB = 1.0471975511965976;
      ++k;
      f.Vertices.push_back(c);
    }
    return f;
  };
  square.Faces.push_back(face(0, 0, {0, 1, 2}));
  // The second face uses material index -1, so a value outside the materials list is written and
  // compared as it stands.
  square.Faces.push_back(face(-1, 0, {0, 2, 3}));
  square.Faces[0].Vertices[1].Flap = 1;
  square.Faces[1].Vertices[2].Flap = 2;  // stored as read, not a flap
  // The values fill TPdoEdge's fields in their declaration order.
  TPdoEdge e1{0, 1, 0, 2, 1, 0, 0};
  TPdoEdge e2{0, -1, 1, 2, 0, 1, 0};
  TPdoEdge e3{1, -1, 3, 0, 0, 0, 0};
  square.Edges.push_back(e1);
  square.Edges.push_back(e2);
  square.Edges.push_back(e3);
  m.Objects.push_back(square);

  // Object 1: one triangle.
  TPdoObject tri;
  tri.Name = "tri";
  tri.Vertices.push_back({0, 0, 1});
  tri.Vertices.push_back({2, 0, 1});
  tri.Vertices.push_back({0, 2, 1});
  tri.Faces.push_back(face(2, 1, {0, 1, 2}));
  m.Objects.push_back(tri);

  TPdoMaterial textured;
  textured.Name = "skin";
  textured.Color[0] = 0.25f;
  textured.Color[1] = 0.5f;
  textured.Color[2] = 0.75f;
  textured.Color[3] = 1.0f;
  // OpaqueSingles run 0, 0.5, ... 7.5, so each of the 16 values differs and a shifted read shows
  // up.
  for (int i = 0; i < 16; ++i) textured.OpaqueSingles[i] = float(i) * 0.5f;
  textured.HasTexture = true;
  textured.Texture = texture.Ref();
  m.Materials.push_back(textured);
  TPdoMaterial unnamed;
  unnamed.Color[0] = 1.0f;
  m.Materials.push_back(unnamed);
  TPdoMaterial plain;
  plain.Name = "plain";
  plain.Color[1] = 1.0f;
  m.Materials.push_back(plain);

  m.UnfoldScale = 1.5;
  m.PageBoundingBox = {5, 6, 200, 280};

  TPdoPart p0;
  p0.ObjectIndex = 0;
  p0.Name = "front";
  p0.BoundingBox = {10, 20, 30, 40};
  TPdoLine l0;
  l0.Type = 1;
  l0.FaceIndex = 0;
  l0.VertexIndex = 0;
  l0.HasSecond = true;
  l0.FaceIndex2 = 1;
  l0.VertexIndex2 = 2;
  TPdoLine l1;
  l1.Hidden = true;
  l1.Type = 0;
  l1.FaceIndex = 1;
  l1.VertexIndex = 3;
  p0.Lines.push_back(l0);
  p0.Lines.push_back(l1);
  m.Parts.push_back(p0);
  TPdoPart p1;
  p1.ObjectIndex = 1;
  p1.Name = "tip";
  p1.BoundingBox = {100, 20, 15, 15};
  TPdoLine l2;
  l2.Type = 2;
  l2.FaceIndex = 0;
  l2.VertexIndex = 1;
  p1.Lines.push_back(l2);
  m.Parts.push_back(p1);

  TPdoTextBlock text;
  text.FontName = "Arial";
  text.FontSize = 12;
  text.BoundingBox = {1, 2, 3, 4};
  text.OpaqueValue = 9.75;
  text.Lines.push_back("first line");
  text.Lines.push_back("second");
  m.TextBlocks.push_back(text);

  // Both pictures share one stream and differ only in their box's Left, 50 versus 51.
  for (int i = 0; i < 2; ++i) {
    TPdoImage image;
    image.BoundingBox = {50.0 + i, 60, 20, 10};
    image.Texture = picture.Ref();
    m.Images.push_back(image);
  }

  TPdoSettings& s = m.Settings;
  s.OpaqueInt = 42;
  s.HideFoldLines = 1;
  s.HidingAngle = 15;
  s.OpaqueFlagA = 3;
  // The three opaque blocks get distinct patterns (1 to 16, 200 down to 105, multiples of 3), so a
  // misaligned read shows as a byte difference.
  for (int i = 0; i < 16; ++i) s.OpaqueBlockA[i] = uint8_t(i + 1);
  s.PageType = 1;
  s.Orientation = 1;
  s.VerticalMargin = 8;
  s.HorizontalMargin = 6;
  for (int i = 0; i < 96; ++i) s.OpaqueBlockB[i] = uint8_t(200 - i);
  s.OpaqueFlagB = 9;
  for (int i = 0; i < 8; ++i) s.OpaqueBlockC[i] = uint8_t(i * 3);
  s.Author = "author";
  s.Comment = "comment";
  return m;
}

// The order of the checks decides which difference is reported. CustomWidth and CustomHeight are
// compared whatever the page type, material textures whether or not HasTexture is set, and
// LineExtras only by size.
std::string ModelDifference(const TPdoStructure& a, const TPdoStructure& b) {
  TComparer c;
  const TPdoHeader &ha = a.Header, &hb = b.Header;
  c.Same("Header.Version", ha.Version, hb.Version);
  c.Same("Header.StringShift", ha.StringShift, hb.StringShift);
  c.Same("Header.OpaqueInt", ha.OpaqueInt, hb.OpaqueInt);
  c.Same("Header.Locale", ha.Locale, hb.Locale);
  c.Same("Header.Codepage", ha.Codepage, hb.Codepage);
  c.Same("Header.OpaqueText", ha.OpaqueText, hb.OpaqueText);
  c.Same("Header.ShowAuthorAndComment", ha.ShowAuthorAndComment, hb.ShowAuthorAndComment);
  c.Same("Header.OpaqueFlag", ha.OpaqueFlag, hb.OpaqueFlag);
  c.Same("Header.AssembledHeight", ha.AssembledHeight, hb.AssembledHeight);
  c.Same("Header.XOffset", ha.XOffset, hb.XOffset);
  c.Same("Header.YOffset", ha.YOffset, hb.YOffset);
  c.Same("Header.ZOffset", ha.ZOffset, hb.ZOffset);

  c.List("Objects", a.Objects, b.Objects, [&](const std::string& p, const TPdoObject& x, const TPdoObject& y) {
    c.Same(p + ".Name", x.Name, y.Name);
    c.List(p + ".Vertices", x.Vertices, y.Vertices, [&](const std::string& q, const TPdo3DVertex& u, const TPdo3DVertex& v) {
      c.Same(q + ".X", u.X, v.X);
      c.Same(q + ".Y", u.Y, v.Y);
      c.Same(q + ".Z", u.Z, v.Z);
    });
    c.List(p + ".Faces", x.Faces, y.Faces, [&](const std::string& q, const TPdoFace& u, const TPdoFace& v) {
      c.Same(q + ".MaterialIndex", u.MaterialIndex, v.MaterialIndex);
      c.Same(q + ".PartIndex", u.PartIndex, v.PartIndex);
      for (int k = 0; k < 3; ++k) c.Same(q + ".Normal[" + std::to_string(k) + "]", u.Normal[k], v.Normal[k]);
      c.Same(q + ".OpaqueValue", u.OpaqueValue, v.OpaqueValue);
      c.List(q + ".Vertices", u.Vertices, v.Vertices,
             [&](const std::string& r, const TPdoFace2DVertex& s, const TPdoFace2DVertex& t) {
               c.Same(r + ".IdVertex", s.IdVertex, t.IdVertex);
               c.Same(r + ".X", s.X, t.X);
               c.Same(r + ".Y", s.Y, t.Y);
               c.Same(r + ".U", s.U, t.U);
               c.Same(r + ".V", s.V, t.V);
               c.Same(r + ".Flap", s.Flap, t.Flap);
               c.Same(r + ".FlapHeight", s.FlapHeight, t.FlapHeight);
               c.Same(r + ".FlapAngleA", s.FlapAngleA, t.FlapAngleA);
               c.Same(r + ".FlapAngleB", s.FlapAngleB, t.FlapAngleB);
             });
    });
    c.List(p + ".Edges", x.Edges, y.Edges, [&](const std::string& q, const TPdoEdge& u, const TPdoEdge& v) {
      // Each edge field is cast, so both arguments share one type for Same and print as numbers.
      c.Same(q + ".Face1", int32_t(u.Face1), int32_t(v.Face1));
      c.Same(q + ".Face2", int32_t(u.Face2), int32_t(v.Face2));
      c.Same(q + ".Vertex1", int32_t(u.Vertex1), int32_t(v.Vertex1));
      c.Same(q + ".Vertex2", int32_t(u.Vertex2), int32_t(v.Vertex2));
      c.Same(q + ".TwoSided", int16_t(u.TwoSided), int16_t(v.TwoSided));
      c.Same(q + ".OneSided", int32_t(u.OneSided), int32_t(v.OneSided));
      c.Same(q + ".FoldType", int32_t(u.FoldType), int32_t(v.FoldType));
    });
  });

  c.List("Materials", a.Materials, b.Materials, [&](const std::string& p, const TPdoMaterial& x, const TPdoMaterial& y) {
    c.Same(p + ".Name", x.Name, y.Name);
    for (int k = 0; k < 4; ++k) c.Same(p + ".Color[" + std::to_string(k) + "]", x.Color[k], y.Color[k]);
    c.Same(p + ".HasTexture", x.HasTexture, y.HasTexture);
    c.Texture(p + ".Texture", x.Texture, y.Texture);
    for (int k = 0; k < 16; ++k)
      c.Same(p + ".OpaqueSingles[" + std::to_string(k) + "]", x.OpaqueSingles[k], y.OpaqueSingles[k]);
  });

  c.List("TextBlocks", a.TextBlocks, b.TextBlocks, [&](const std::string& p, const TPdoTextBlock& x, const TPdoTextBlock& y) {
    c.Same(p + ".FontName", x.FontName, y.FontName);
    c.Same(p + ".FontSize", x.FontSize, y.FontSize);
    c.Box(p + ".BoundingBox", x.BoundingBox, y.BoundingBox);
    c.Same(p + ".OpaqueValue", x.OpaqueValue, y.OpaqueValue);
    c.List(p + ".Lines", x.Lines, y.Lines,
           [&](const std::string& q, const std::string& u, const std::string& v) { c.Same(q, u, v); });
  });

  c.List("Parts", a.Parts, b.Parts, [&](const std::string& p, const TPdoPart& x, const TPdoPart& y) {
    c.Same(p + ".ObjectIndex", x.ObjectIndex, y.ObjectIndex);
    c.Same(p + ".Name", x.Name, y.Name);
    c.Box(p + ".BoundingBox", x.BoundingBox, y.BoundingBox);
    c.List(p + ".Lines", x.Lines, y.Lines, [&](const std::string& q, const TPdoLine& u, const TPdoLine& v) {
      c.Same(q + ".Hidden", u.Hidden, v.Hidden);
      c.Same(q + ".Type", u.Type, v.Type);
      c.Same(q + ".FaceIndex", u.FaceIndex, v.FaceIndex);
      c.Same(q + ".VertexIndex", u.VertexIndex, v.VertexIndex);
      c.Same(q + ".HasSecond", u.HasSecond, v.HasSecond);
      c.Same(q + ".FaceIndex2", u.FaceIndex2, v.FaceIndex2);
      c.Same(q + ".VertexIndex2", u.VertexIndex2, v.VertexIndex2);
    });
    c.Same(p + ".LineExtras.size", x.LineExtras.size(), y.LineExtras.size());
  });

  c.List("Images", a.Images, b.Images, [&](const std::string& p, const TPdoImage& x, const TPdoImage& y) {
    c.Box(p + ".BoundingBox", x.BoundingBox, y.BoundingBox);
    c.Texture(p + ".Texture", x.Texture, y.Texture);
  });

  const TPdoSettings &sa = a.Settings, &sb = b.Settings;
  c.Same("Settings.OpaqueInt", sa.OpaqueInt, sb.OpaqueInt);
  c.Same("Settings.HideFoldLines", sa.HideFoldLines, sb.HideFoldLines);
  c.Same("Settings.HidingAngle", sa.HidingAngle, sb.HidingAngle);
  c.Same("Settings.OpaqueFlagA", sa.OpaqueFlagA, sb.OpaqueFlagA);
  c.SameBytes("Settings.OpaqueBlockA", sa.OpaqueBlockA, sb.OpaqueBlockA, sizeof sa.OpaqueBlockA);
  c.Same("Settings.PageType", sa.PageType, sb.PageType);
  c.Same("Settings.CustomWidth", sa.CustomWidth, sb.CustomWidth);
  c.Same("Settings.CustomHeight", sa.CustomHeight, sb.CustomHeight);
  c.Same("Settings.Orientation", sa.Orientation, sb.Orientation);
  c.Same("Settings.VerticalMargin", sa.VerticalMargin, sb.VerticalMargin);
  c.Same("Settings.HorizontalMargin", sa.HorizontalMargin, sb.HorizontalMargin);
  c.SameBytes("Settings.OpaqueBlockB", sa.OpaqueBlockB, sb.OpaqueBlockB, sizeof sa.OpaqueBlockB);
  c.Same("Settings.OpaqueFlagB", sa.OpaqueFlagB, sb.OpaqueFlagB);
  c.SameBytes("Settings.OpaqueBlockC", sa.OpaqueBlockC, sb.OpaqueBlockC, sizeof sa.OpaqueBlockC);
  c.Same("Settings.Author", sa.Author, sb.Author);
  c.Same("Settings.Comment", sa.Comment, sb.Comment);

  c.Same("UnfoldScale", a.UnfoldScale, b.UnfoldScale);
  c.Box("PageBoundingBox", a.PageBoundingBox, b.PageBoundingBox);
  return c.diff;
}

}  // namespace vellumark::test
