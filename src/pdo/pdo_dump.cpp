/*
 * Turns each section of a parsed model into text and writes it to a byte sink. Each Dump function
 * builds its text in a TDumpText, which only appends to one string, and hands the finished string
 * to the sink in a single Write. DumpObjects and DumpParts instead write once per object or part.
 * Integers and reals are right-aligned to fixed widths in the manner of printf. TStdoutSink
 * flushes after every write and turns a short write or failed flush into TError carrying the
 * system's error text.
 */
#include "pdo/pdo_dump.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/error.h"
#include "platform/number_format.h"

namespace vellumark {

// Indexed by TPdoSettings.PageType, which DumpSettings range-checks before indexing. Index 11 is
// the custom size, whose width and height the reader reads separately.
const char* const PageTypeNames[kPageTypeCount] = {"A4", "A3", "A2", "A1", "B5",     "B4",
                                                   "B3", "B2", "B1", "letter", "legal", "other"};

void TStdoutSink::Write(const void* data, size_t size) {
  // An empty section makes no call on standard output at all.
  if (size == 0) return;
  // The flush after each write puts a section's text out at once, so it is there even if a later
  // section throws.
  if (std::fwrite(data, 1, size, stdout) != size || std::fflush(stdout) != 0) {
    // errno is taken before clearerr and strerror run, since those calls may change it. Clearing
    // the stream's error flag lets a later write try afresh instead of failing on the flag left
    // from this one.
    const int err = errno;
    std::clearerr(stdout);
    throw TError(std::string("Cannot write to standard output: ") + std::strerror(err));
  }
}

TByteSink& StdoutSink() {
  // Built on first use and shared by every caller.
  static TStdoutSink sink;
  return sink;
}

namespace {

// One section's text, written to the sink in one piece at the end.
class TDumpText {
 public:
  TDumpText& operator<<(const char* text) {
    text_ += text;
    return *this;
  }
  TDumpText& operator<<(const std::string& text) {
    text_ += text;
    return *this;
  }
  // Integers unwidened, as %d.
  TDumpText& Int(long long value) {
    AppendInt(text_, value);
    return *this;
  }
  // As %4d.
  TDumpText& Int4(long long value) {
    // Pads but never cuts: 7 gives "   7", and 12345 stays "12345".
    std::string digits;
    AppendInt(digits, value);
    return Pad(digits, 4);
  }
  TDumpText& Bool(bool value) {
    text_ += value ? "TRUE" : "FALSE";
    return *this;
  }
  // As %<width>.<decimals>f: right-aligned, wider when the number needs it.
  TDumpText& Real(double value, int width, int decimals) {
    // For example, width 8 with 4 decimals turns 3.14159 into "3.1416" with two spaces in front.
    return Pad(FormatFixed(value, decimals), width);
  }
  // The same for a value held in extended precision.
  TDumpText& LongReal(long double value, int width, int decimals) {
    char buf[400];  // degrees of any double: at most 311 digits before the point
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    // A failed conversion leaves the digits empty, so the field comes out as width spaces only.
    std::string digits = result.ec == std::errc() ? std::string(buf, result.ptr) : std::string();
    return Pad(digits, width);
  }
  TDumpText& Box(const TPdoBoundingBox& box) {
    *this << "top, left: ";
    Real(box.Top, 8, 4) << " ";
    Real(box.Left, 8, 4) << "  WxH: ";
    Real(box.Width, 8, 4) << " ";
    Real(box.Height, 8, 4) << "\n";
    return *this;
  }

  void WriteTo(TByteSink& out) const { out.Write(text_.data(), text_.size()); }

 private:
  TDumpText& Pad(const std::string& digits, size_t width) {
    // Text already at or over the width is appended unchanged.
    if (digits.size() < width) text_.append(width - digits.size(), ' ');
    text_ += digits;
    return *this;
  }

  std::string text_;
};

// Radians to degrees the way the listing always showed them: the product is
// taken in extended precision and printed from there.
long double ToDegrees(double radians) {
  constexpr long double kPi = 3.141592653589793238462643383279502884L;
  // For example, pi/2 radians gives 90, which LongReal(…, 5, 3) prints as "90.000", one character
  // wider than the field.
  return static_cast<long double>(radians) * (180.0L / kPi);
}

void DumpCorner(TDumpText& t, const TPdoFace2DVertex& v) {
  t << "  id_vertex: ";
  t.Int4(v.IdVertex);
  // Only a Flap value of exactly 1 prints the flap line; any other value is listed as no flap. The
  // flap line comes before the corner's coordinates.
  if (v.Flap == 1) {
    t << "  flap: ";
    t.Int(v.Flap) << " height: ";
    t.Real(v.FlapHeight, 4, 1) << " a|b: ";
    t.LongReal(ToDegrees(v.FlapAngleA), 5, 3) << "|";
    t.LongReal(ToDegrees(v.FlapAngleB), 5, 3) << "\n";
  }
  t << "  x,y (u,v): ";
  t.Real(v.X, 10, 6) << " , ";
  t.Real(v.Y, 10, 6) << " (";
  t.Real(v.U, 10, 6) << ", ";
  t.Real(v.V, 10, 6) << ")\n";
}

void DumpObject(TDumpText& t, const TPdoObject& object) {
  t << "name: " << object.Name << "\n";
  t << "3d vertices: ";
  t.Int(object.Vertices.size()) << "\n";
  for (size_t j = 0; j < object.Vertices.size(); ++j) {
    const TPdo3DVertex& v = object.Vertices[j];
    t << "  id: ";
    t.Int4(j) << "  x,y,z: ";
    t.Real(v.X, 10, 6) << " , ";
    t.Real(v.Y, 10, 6) << " , ";
    t.Real(v.Z, 10, 6) << "\n";
  }
  t << "faces: ";
  t.Int(object.Faces.size()) << "\n";
  for (size_t j = 0; j < object.Faces.size(); ++j) {
    const TPdoFace& face = object.Faces[j];
    t << "face: ";
    t.Int(j) << "\n";
    // Only -1 counts as no material; any other value, negative or not, is printed as an index.
    if (face.MaterialIndex == -1) {
      t << "no material\n";
    } else {
      t << "material index: ";
      t.Int(face.MaterialIndex) << "\n";
    }
    t << "part index: ";
    t.Int(face.PartIndex) << "\n";
    t << "vertices: ";
    t.Int(face.Vertices.size()) << "\n";
    for (const TPdoFace2DVertex& v : face.Vertices) DumpCorner(t, v);
  }
  t << "edges: ";
  t.Int(object.Edges.size()) << "\n";
  for (const TPdoEdge& e : object.Edges) {
    t << "edge faces: ";
    t.Int(e.Face1) << ", ";
    t.Int(e.Face2) << " vertices: ";
    t.Int(e.Vertex1) << " - ";
    t.Int(e.Vertex2);
    // Each flag is compared with 1 exactly, so an edge can print as both one-sided and two-sided,
    // or as neither.
    if (e.OneSided == 1) t << " one-sided";
    if (e.TwoSided == 1) t << " two-sided";
    t << "\n";
  }
}

}  // namespace

void DumpHeader(const TPdoHeader& header, TByteSink& out) {
  TDumpText t;
  t << "minor version: ";
  t.Int(header.Version) << "\n";
  t << "string shift: ";
  t.Int(header.StringShift) << "\n";
  t << "locale: " << header.Locale << "\n";
  t << "codepage: " << header.Codepage << "\n";
  // Only version-5 headers carry this flag, since the reader reads it only for that version.
  if (header.Version == 5) {
    t << "show author and comment at startup: ";
    t.Int(header.ShowAuthorAndComment) << "\n";
  }
  t << "assembled height: ";
  t.Real(header.AssembledHeight, 7, 3) << "\n";
  t << "x offset";
  t.Real(header.XOffset, 10, 5) << "\n";
  t << "y offset";
  t.Real(header.YOffset, 10, 5) << "\n";
  t << "z offset";
  t.Real(header.ZOffset, 10, 5) << "\n";
  t.WriteTo(out);
}

void DumpObjects(const TSharedList<TPdoObject>& objects, TByteSink& out) {
  TDumpText t;
  t << "Objects: ";
  t.Int(objects.size()) << "\n";
  t.WriteTo(out);
  // One object at a time, so the text held in memory stays that of one object.
  for (const TPdoObject& object : objects) {
    TDumpText o;
    DumpObject(o, object);
    o.WriteTo(out);
  }
}

void DumpMaterials(const TSharedList<TPdoMaterial>& materials, TByteSink& out) {
  TDumpText t;
  t << "Materials: ";
  t.Int(materials.size()) << "\n";
  for (const TPdoMaterial& m : materials) {
    t << "material: " << m.Name << "\n";
    t << "  texture: ";
    t.Bool(m.HasTexture) << "\n";
    t << "  color: ";
    // Printed in stored order, Color[0] to Color[3]. The reader stores the component that leads in
    // the file in Color[3], so that component prints last here.
    for (float c : m.Color) t.Real(c, 10, 5);
    t << "\n";
  }
  t.WriteTo(out);
}

void DumpBoundingBox(const TPdoBoundingBox& box, TByteSink& out) {
  TDumpText t;
  t.Box(box);
  t.WriteTo(out);
}

void DumpUnfoldData(double unfold_scale, const TPdoBoundingBox& page_box, TByteSink& out) {
  TDumpText t;
  t << "unfold scale: ";
  t.Real(unfold_scale, 7, 3) << "\n";
  t << "page parts bounding box (mm): ";
  t.Box(page_box);
  t.WriteTo(out);
}

void DumpParts(const TSharedList<TPdoObject>& objects, const TSharedList<TPdoPart>& parts, TByteSink& out) {
  // No count line comes first. Each part is written as soon as its text is complete, so the text
  // held in memory is that of one part.
  for (const TPdoPart& part : parts) {
    TDumpText t;
    t << "part name: " << part.Name << "\n";
    t << "part object: ";
    t.Int(part.ObjectIndex) << "\n";
    t << "  part bounding box (mm): ";
    t.Box(part.BoundingBox);
    // Guards the object lookup, so a part whose index lies outside the object list prints no
    // linked-object line.
    if (part.ObjectIndex >= 0 && size_t(part.ObjectIndex) < objects.size())
      t << "  linked object: " << objects[part.ObjectIndex].Name << "\n";
    t << "  lines count: ";
    t.Int(part.Lines.size()) << "\n";
    for (const TPdoLine& line : part.Lines) {
      t << "line: (t=";
      t.Int(line.Type) << ") face idx: ";
      t.Int(line.FaceIndex) << " vertex idx: ";
      t.Int(line.VertexIndex);
      if (line.HasSecond) {
        t << " -->  face idx: ";
        t.Int(line.FaceIndex2) << " vertex idx: ";
        t.Int(line.VertexIndex2);
      }
      if (line.Hidden) t << " (hidden)";
      t << "\n";
    }
    t.WriteTo(out);
  }
}

void DumpTextBlocks(const TSharedList<TPdoTextBlock>& text_blocks, TByteSink& out) {
  TDumpText t;
  t << "text blocks: ";
  t.Int(text_blocks.size()) << "\n";
  for (const TPdoTextBlock& block : text_blocks) {
    t << "textblock font: " << block.FontName << ", size: ";
    t.Int(block.FontSize) << "  bounding box (mm): ";
    t.Box(block.BoundingBox);
    // The first text line follows the label; a block without lines leaves
    // the label's line open.
    t << "  text: ";
    for (const std::string& line : block.Lines) t << line << "\n";
  }
  t.WriteTo(out);
}

void DumpImages(const TSharedList<TPdoImage>& images, TByteSink& out) {
  TDumpText t;
  t << "images: ";
  t.Int(images.size()) << "\n";
  for (const TPdoImage& image : images) {
    t << "  bounding box (mm): ";
    t.Box(image.BoundingBox);
    // Box already ends its line, so this leaves a blank line after each image.
    t << "\n";
  }
  t.WriteTo(out);
}

void DumpSettings(const TPdoSettings& settings, TByteSink& out) {
  TDumpText t;
  t << "page type: ";
  // Guards the table lookup, so a value outside 0 to 11 never indexes PageTypeNames.
  if (settings.PageType >= 0 && settings.PageType < kPageTypeCount) {
    t << PageTypeNames[settings.PageType];
  } else {
    // A size the page layout does not know; shown by number.
    t << "unknown (";
    t.Int(settings.PageType) << ")";
  }
  t << "\n";
  t << "horizontal margin: ";
  t.Int(settings.HorizontalMargin) << "\n";
  t << "vertical margin:   ";
  t.Int(settings.VerticalMargin) << "\n";
  t << "author: " << settings.Author << "\n";
  t << "comment: " << settings.Comment << "\n";
  t << "hide fold lines: ";
  t.Int(settings.HideFoldLines) << "\n";
  t << "hiding angle: ";
  t.Int(settings.HidingAngle) << "\n";
  t.WriteTo(out);
}

}  // namespace vellumark
