#include "app/obj_export.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "pdo/tex_storage.h"
#include "platform/error.h"
#include "platform/save_sink.h"
#include "platform/number_format.h"

namespace vellumark {
namespace {

constexpr std::string_view kHeaderComment = "# Created with Quorlix\n";
constexpr int32_t kTgaMaxSide = 65535;

// Collects text in a local buffer and hands it to the sink in large pieces:
// a model of millions of lines must not cost a virtual call per number.
class TTextWriter {
 public:
  explicit TTextWriter(TByteSink& sink) : sink_(sink) { text_.reserve(kChunk + 1024); }
  TTextWriter(const TTextWriter&) = delete;
  TTextWriter& operator=(const TTextWriter&) = delete;

  std::string& Text() { return text_; }
  // Ends the current line; passes the text on once enough has gathered.
  void EndLine() {
    text_.push_back('\n');
    if (text_.size() >= kChunk) Flush();
  }
  void Flush() {
    if (!text_.empty()) sink_.Write(text_.data(), text_.size());
    text_.clear();
  }

 private:
  static constexpr size_t kChunk = 1 << 16;
  TByteSink& sink_;
  std::string text_;
};

// A real number as "%10.6f" writes it in the C locale: rounded to 6 decimals,
// a minus sign whenever the value is negative (also -0.000000), right-aligned
// in 10 characters, longer texts taking the room they need.
void AppendReal(std::string& out, double value) {
  const size_t start = out.size();
  AppendFixed(out, value, 6);
  const size_t length = out.size() - start;
  if (length < 10) out.insert(start, 10 - length, ' ');
}

// Raised for a value the OBJ file could only hold as "nan" or "inf", which
// other programs do not read as a coordinate.
[[noreturn]] void FailNotFinite(const char* what, size_t object, size_t index) {
  std::string message = "Cannot export the model: ";
  message += what;
  AppendInt(message, static_cast<long long>(index));
  message += " of object ";
  AppendInt(message, static_cast<long long>(object));
  message += " is not a finite number.";
  throw TError(message);
}

// The material a face uses, or -1 for none (also for an index outside the
// material list).
int64_t EffectiveMaterial(const TPdoStructure& s, int32_t material_index) {
  if (material_index < 0 || static_cast<uint64_t>(material_index) >= s.Materials.size()) return -1;
  return material_index;
}

void WriteVertices(TTextWriter& w, const TPdoStructure& s, double scale) {
  const TPdoHeader& h = s.Header;
  for (size_t o = 0; o < s.Objects.size(); ++o) {
    const TPdoObject& object = s.Objects[o];
    for (size_t i = 0; i < object.Vertices.size(); ++i) {
      const TPdo3DVertex& p = object.Vertices[i];
      const double x = (p.X - h.XOffset) * scale;
      const double y = (p.Y - h.YOffset) * scale;
      const double z = (p.Z - h.ZOffset) * scale;
      if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
        FailNotFinite("a coordinate of vertex ", o, i);
      }
      std::string& t = w.Text();
      t += "v ";
      AppendReal(t, x);
      t += ' ';
      AppendReal(t, y);
      t += ' ';
      AppendReal(t, z);
      w.EndLine();
    }
  }
}

void WriteTextureCoordinates(TTextWriter& w, const TPdoStructure& s, bool flip_v) {
  for (size_t o = 0; o < s.Objects.size(); ++o) {
    const TPdoObject& object = s.Objects[o];
    for (size_t f = 0; f < object.Faces.size(); ++f) {
      for (const TPdoFace2DVertex& corner : object.Faces[f].Vertices) {
        const double u = corner.U;
        const double v = flip_v ? 1.0 - corner.V : -corner.V;
        if (!std::isfinite(u) || !std::isfinite(v)) {
          FailNotFinite("a texture coordinate of face ", o, f);
        }
        std::string& t = w.Text();
        t += "vt ";
        AppendReal(t, u);
        t += ' ';
        AppendReal(t, v);
        w.EndLine();
      }
    }
  }
}

void WriteGroupsAndFaces(TTextWriter& w, const TPdoStructure& s) {
  int64_t base = 1;            // OBJ number of the current object's vertex 0
  int64_t texture_number = 0;  // counts the "vt" lines written for face corners
  int64_t previous_material = -1;
  for (size_t o = 0; o < s.Objects.size(); ++o) {
    const TPdoObject& object = s.Objects[o];
    const int64_t vertex_count = static_cast<int64_t>(object.Vertices.size());
    w.Text() += "g ";
    w.Text() += LineSafeName(object.Name);
    w.EndLine();
    for (size_t f = 0; f < object.Faces.size(); ++f) {
      const TPdoFace& face = object.Faces[f];
      const int64_t material = EffectiveMaterial(s, face.MaterialIndex);
      if (material != previous_material) {
        w.Text() += "usemtl ";
        w.Text() += material < 0 ? std::string("default")
                                 : LineSafeName(s.Materials[static_cast<size_t>(material)].Name);
        w.EndLine();
        previous_material = material;
      }
      std::string& t = w.Text();
      t += "f ";
      for (const TPdoFace2DVertex& corner : face.Vertices) {
        // A number outside the object would make the face use a vertex of
        // another object, or one that does not exist at all.
        if (corner.IdVertex < 0 || corner.IdVertex >= vertex_count) {
          std::string message = "Cannot export the model: face ";
          AppendInt(message, static_cast<long long>(f));
          message += " of object ";
          AppendInt(message, static_cast<long long>(o));
          message += " refers to vertex ";
          AppendInt(message, corner.IdVertex);
          message += ", which the object does not have.";
          throw TError(message);
        }
        AppendInt(t, corner.IdVertex + base);
        t += '/';
        AppendInt(t, ++texture_number);
        t += ' ';
      }
      w.EndLine();
    }
    base += vertex_count;
  }
}

bool HasTexturePicture(const TPdoMaterial& material) { return material.Texture.Data != nullptr; }

// The reason a material's texture cannot become a TGA file, or empty when it
// can; on success pixels, width and height describe the stored picture.
// Sizes come from the storage's entry, which describes the buffer it really
// holds, never from the material.
std::string UsableTexture(const TPdoStructure& s, const TPdoMaterial& material, const uint8_t*& pixels,
                          int32_t& width, int32_t& height) {
  const int32_t id = material.Texture.TextureId;
  if (s.Textures == nullptr) return "the model holds no texture pictures";
  try {
    pixels = s.Textures->GetPixels(id);
  } catch (const TError& e) {
    return e.what();
  }
  const TTexData* entry = s.Textures->Entry(id);
  if (pixels == nullptr || entry == nullptr) return "it refers to no stored picture";
  width = entry->Width;
  height = entry->Height;
  if (width <= 0 || height <= 0) return "its picture holds no pixels";
  if (width > kTgaMaxSide || height > kTgaMaxSide) {
    std::string reason = "its size of ";
    AppendInt(reason, width);
    reason += " x ";
    AppendInt(reason, height);
    reason += " pixels does not fit a TGA file (at most 65535 x 65535)";
    return reason;
  }
  if (entry->PixelsSize < static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3) {
    return "its picture holds fewer pixels than its size needs";
  }
  return std::string();
}

void CheckTgaSize(int32_t width, int32_t height) {
  if (width < 1 || width > kTgaMaxSide || height < 1 || height > kTgaMaxSide) {
    std::string message = "Cannot write a TGA file of ";
    AppendInt(message, width);
    message += " x ";
    AppendInt(message, height);
    message += " pixels: each side must be 1 to 65535.";
    throw TError(message);
  }
}

uint64_t TgaPixelBytes(int32_t width, int32_t height) {
  return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3;
}

}  // namespace

void TExportFiles::Add(std::string path, TWriter writer) {
  files_.push_back({std::move(path), std::move(writer)});
}

void TExportFiles::Save() const {
  std::vector<std::string> targets;
  targets.reserve(files_.size());
  for (const TFile& file : files_) targets.push_back(file.Path);
  CheckRoomForSaves(targets);
  std::vector<std::unique_ptr<TSaveSink>> sinks;
  sinks.reserve(files_.size());
  for (const TFile& file : files_) sinks.push_back(std::make_unique<TSaveSink>(file.Path));
  for (size_t i = 0; i < files_.size(); ++i) {
    files_[i].Writer(*sinks[i]);
    sinks[i]->Finish();
  }
  // The first file names the others, so it takes its place last: once it is
  // there, so is everything it names.
  std::vector<TSaveSink*> order;
  order.reserve(sinks.size());
  for (size_t i = 1; i < sinks.size(); ++i) order.push_back(sinks[i].get());
  if (!sinks.empty()) order.push_back(sinks.front().get());
  CommitSaves(order);
}

std::string LineSafeName(std::string_view name) {
  std::string safe(name);
  for (char& c : safe) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = '_';
  }
  return safe;
}

double GetMaxExtent(const TPdoStructure& s) {
  const TPdoHeader& h = s.Header;
  double m = 0.0;
  for (const TPdoObject& object : s.Objects) {
    for (const TPdo3DVertex& p : object.Vertices) {
      const double ax = std::fabs(p.X - h.XOffset);
      const double ay = std::fabs(p.Y - h.YOffset);
      const double az = std::fabs(p.Z - h.ZOffset);
      double e = ax;
      if (ay > e) e = ay;
      if (az > e) e = az;
      if (e > m) m = e;
    }
  }
  return m;
}

double GetObjScale(const TPdoStructure& s, bool normalize) {
  if (!normalize) return 1.0;
  // A model whose vertices all sit at the origin (or that has none) has no
  // extent to scale to; it keeps its size rather than dividing by zero.
  const double scale = 2.0 / GetMaxExtent(s);
  return std::isfinite(scale) ? scale : 1.0;
}

void WriteObj(TByteSink& out, const TPdoStructure& s, std::string_view mtl_file_name, double scale,
              bool flip_v) {
  TTextWriter w(out);
  w.Text() += kHeaderComment;
  w.Text() += "mtllib ";
  w.Text() += mtl_file_name;
  w.EndLine();
  WriteVertices(w, s, scale);
  WriteTextureCoordinates(w, s, flip_v);
  WriteGroupsAndFaces(w, s);
  w.Flush();
}

void WriteMtlMaterial(TByteSink& out, std::string_view name, std::string_view texture_file) {
  std::string text = "newmtl ";
  text += LineSafeName(name);
  text += '\n';
  if (!texture_file.empty()) {
    text += "map_Kd ";
    text += texture_file;
    text += '\n';
  }
  out.WriteText(text);
}

void WriteMtlLighting(TByteSink& out) {
  out.WriteText(
      "Ka 1.000 1.000 1.000\n"
      "Kd 1.000 1.000 1.000\n"
      "Ks 1.000 1.000 1.000\n"
      "Ns 100.0\n"
      "illum 2\n");
}

uint32_t PixelsCrc(const uint8_t* pixels, uint64_t length) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // crc32 takes a 32-bit length; a picture may be larger.
  constexpr uint64_t kPiece = 1u << 30;
  while (length > 0) {
    const uint64_t n = std::min(length, kPiece);
    crc = crc32(crc, pixels, static_cast<uInt>(n));
    pixels += n;
    length -= n;
  }
  return static_cast<uint32_t>(crc);
}

std::array<uint8_t, kTgaHeaderSize> TgaHeader(int32_t width, int32_t height) {
  CheckTgaSize(width, height);
  const auto w = static_cast<uint16_t>(width);
  const auto h = static_cast<uint16_t>(height);
  std::array<uint8_t, kTgaHeaderSize> header = {
      9,                                                   // image ID length
      0,                                                   // no colour map
      2,                                                   // uncompressed true-colour
      0, 0, 0, 0, 0,                                       // colour map first entry, length, entry size
      0, 0, 0, 0,                                          // x and y origin
      static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8),
      static_cast<uint8_t>(h & 0xFF), static_cast<uint8_t>(h >> 8),
      24,                                                  // bits per pixel
      0x20,                                                // origin at the top left, no alpha bits
      'V', 'e', 'l', 'l', 'u', 'm', 'a', 'r', 'k',         // image ID
  };
  return header;
}

void WriteTga(TByteSink& out, const uint8_t* data, int32_t width, int32_t height, uint64_t size) {
  const auto header = TgaHeader(width, height);
  if (size != TgaPixelBytes(width, height)) {
    throw TError("Cannot write a TGA file: the pixel data does not match the picture's size.");
  }
  out.Write(header.data(), header.size());
  out.Write(data, size);
}

void WriteTextureTga(TByteSink& out, const uint8_t* pixels, int32_t width, int32_t height) {
  const auto header = TgaHeader(width, height);
  // Exchanging red and blue piece by piece gives the bytes of a full copy
  // without holding a second picture in memory.
  constexpr uint64_t kPieceBytes = 3 * 16384;
  std::vector<uint8_t> piece(kPieceBytes);
  out.Write(header.data(), header.size());
  uint64_t remaining = TgaPixelBytes(width, height);
  while (remaining > 0) {
    const uint64_t n = std::min(remaining, kPieceBytes);
    for (uint64_t i = 0; i < n; i += 3) {
      piece[i] = pixels[i + 2];
      piece[i + 1] = pixels[i + 1];
      piece[i + 2] = pixels[i];
    }
    out.Write(piece.data(), n);
    pixels += n;
    remaining -= n;
  }
}

// A writer's error leaves the sink uncommitted, which removes its temporary
// file: nothing is written then.
void SaveTga(const std::string& file_name, const uint8_t* data, int32_t width, int32_t height,
             uint64_t size) {
  TSaveSink file(file_name);
  WriteTga(file, data, width, height, size);
  file.Commit();
}

void SaveTextureTga(const std::string& file_name, const uint8_t* pixels, int32_t width,
                    int32_t height) {
  TSaveSink file(file_name);
  WriteTextureTga(file, pixels, width, height);
  file.Commit();
}

std::vector<std::string> ExportTextures(const TPdoStructure& s, std::vector<std::string>& names,
                                        const std::string& base, TExportFiles& files) {
  std::vector<std::string> problems;
  // Parallel to names: what identifies a picture. Equal CRC-32 decides
  // equality, as long as the sizes agree too: the same bytes in another shape
  // are another picture.
  std::vector<std::string> keys;
  int64_t k = 0;
  for (size_t m = 0; m < s.Materials.size(); ++m) {
    const TPdoMaterial& material = s.Materials[m];
    if (!HasTexturePicture(material)) continue;
    const uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    const std::string reason = UsableTexture(s, material, pixels, width, height);
    if (!reason.empty()) {
      std::string message = "The texture of material ";
      AppendInt(message, static_cast<long long>(m));
      message += " was not exported: ";
      message += reason;
      message += '.';
      problems.push_back(std::move(message));
      names.emplace_back();
      keys.emplace_back();
      continue;
    }
    std::string key;
    AppendInt(key, PixelsCrc(pixels, TgaPixelBytes(width, height)));
    key += ' ';
    AppendInt(key, width);
    key += 'x';
    AppendInt(key, height);
    const auto found = std::find(keys.begin(), keys.end(), key);
    if (found != keys.end()) {
      names.push_back(names[static_cast<size_t>(found - keys.begin())]);
      keys.push_back(std::move(key));
      continue;
    }
    std::string candidate = base;
    AppendInt(candidate, k);
    candidate += ".tga";
    files.Add(candidate, [pixels, width, height](TByteSink& out) { WriteTextureTga(out, pixels, width, height); });
    ++k;
    names.push_back(std::move(candidate));
    keys.push_back(std::move(key));
  }
  return problems;
}

void WriteMtl(TByteSink& out, const TPdoStructure& s, const std::vector<std::string>& names) {
  out.WriteText(kHeaderComment);
  WriteMtlMaterial(out, "default", "");
  WriteMtlLighting(out);
  size_t j = 0;
  for (const TPdoMaterial& material : s.Materials) {
    std::string texture_file;
    if (HasTexturePicture(material)) texture_file = names[j++];
    WriteMtlMaterial(out, material.Name, texture_file);
    WriteMtlLighting(out);
    out.WriteText("\n");
  }
}

std::vector<std::string> ExportMtl(const TPdoStructure& s, const std::string& file_name, TExportFiles& files) {
  std::vector<std::string> names;
  std::vector<std::string> problems = ExportTextures(s, names, file_name + "_tex", files);
  files.Add(file_name + ".mtl", [&s, names = std::move(names)](TByteSink& out) { WriteMtl(out, s, names); });
  return problems;
}

void ExportObj(const TPdoStructure& s, const std::string& file_name, bool normalize, bool flip_v) {
  // The name is repeated inside the files ("mtllib", "map_Kd"), where a line
  // break in it would end the line.
  if (LineSafeName(file_name) != file_name) {
    throw TError("Cannot export to this file: its name contains control characters.");
  }
  const double scale = GetObjScale(s, normalize);
  TExportFiles files;
  files.Add(file_name, [&s, mtl_file_name = file_name + ".mtl", scale, flip_v](TByteSink& out) {
    WriteObj(out, s, mtl_file_name, scale, flip_v);
  });
  const std::vector<std::string> problems = ExportMtl(s, file_name, files);
  files.Save();

  if (!problems.empty()) {
    std::string message;
    for (const std::string& p : problems) {
      if (!message.empty()) message += '\n';
      message += p;
    }
    throw TError(message);
  }
}

}  // namespace vellumark
