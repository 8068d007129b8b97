/*
 * Collects each drawing call as one finished SVG text line in the selected layer, and each clip
 * region as lines in Defs, then writes them all at SaveToFile. A layer must be added and selected
 * before any drawing call, or AddElement raises TError. Clipping works through a shared counter:
 * ClipPolygons defines a clipPath with id "clip<ClipCounter>", every PNG drawn while Clipping is
 * set refers to that same id, and EndClip moves the counter on. WriteDocument emits the header,
 * the defs, then one group per layer in AddLayer order, through a TSvgStream into the given sink.
 */
#include "vector/svg_writer.h"

#include <algorithm>
#include <cmath>

#include "platform/base64.h"
#include "platform/error.h"
#include "platform/save_sink.h"
#include "platform/number_format.h"
#include "vector/utf8.h"

namespace vellumark {

// Indexed by Style in PathElement without a range check, so SetStyle, SetDashedLine and
// SetSolidLine are what keep Style inside this table.
const char* const SvgStyles[kSvgStyleCount] = {
    "stroke:#000;fill:none;stroke-width:0.1",
    "stroke:#000;fill:none;stroke-width:0.1",
    "stroke:#000;fill:#fff;stroke-width:0.1",
    "stroke:#808080;stroke-width:0.1;stroke-dasharray:1,1",
    "stroke:#808080;stroke-width:0.1",
    "stroke:#000;fill:#088;stroke-width:0.1",
};

namespace {

// Pieces small enough that a buffering sink takes them without copying a
// whole multi-megabyte image line at once.
constexpr size_t kStreamPiece = 256 * 1024;

// Every coordinate and size in the output passes through here, so all numbers carry exactly three
// decimals.
void AppendNumber(std::string& out, float value) { AppendFixed(out, value, 3); }

// ` name="value"` with the value in "%.3f" form.
void AppendNumberAttribute(std::string& out, const char* name, float value) {
  out += ' ';
  out += name;
  out += "=\"";
  AppendNumber(out, value);
  out += '"';
}

// Callers use this to drop an element silently rather than write "nan" or "inf" into the file.
bool AllFinite(std::initializer_list<float> values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// Used both for the clipPath id and for an image's url() reference, so the two always spell the
// same id; counter 2 gives "clip2".
void AppendClipId(std::string& out, int32_t counter) {
  out += "clip";
  AppendInt(out, counter);
}

}  // namespace

// A text of 600 KiB goes out as two 256 KiB writes and one of 88 KiB; text at or under one piece
// is a single write.
void TSvgStream::WriteText(std::string_view text) {
  while (text.size() > kStreamPiece) {
    sink_.Write(text.data(), kStreamPiece);
    text.remove_prefix(kStreamPiece);
  }
  sink_.Write(text.data(), text.size());
}

void TSvgStream::WriteLine(std::string_view text) {
  WriteText(text);
  sink_.WriteByte('\n');
}

void AppendXmlText(std::string& out, std::string_view text, bool attribute) {
  uint32_t cp = 0;
  while (!text.empty()) {
    const size_t n = DecodeUtf8(text, &cp);
    // An invalid byte is replaced on its own and decoding resumes at the next byte, so a broken
    // multi-byte sequence can yield several U+FFFD.
    if (n == 0) {
      out += kUtf8Replacement;
      text.remove_prefix(1);
      continue;
    }
    const std::string_view sequence = text.substr(0, n);
    text.remove_prefix(n);
    switch (cp) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      // Only attribute values need the quote escaped; in element text it is written as it is.
      case '"':
        out += attribute ? "&quot;" : "\"";
        continue;
      default: break;
    }
    const bool allowed = cp >= 0x20 ? (cp != 0xFFFE && cp != 0xFFFF) : (cp == 0x09 || cp == 0x0A || cp == 0x0D);
    if (allowed) out += sequence;
  }
}

void TSvgWriter::BeginDocument(bool use_japanese_font) {
  // Without the flag the family stays "Arial".
  if (use_japanese_font) FontFamily = "MS Gothic";
}

// Pages and origins do not exist in the SVG drawing: every element keeps its
// layout coordinates, so the file holds the whole layout as one drawing.
void TSvgWriter::NewPage(float, float) {}
void TSvgWriter::SetLineWidth(float) {}
void TSvgWriter::SetOrigin(float, float) {}
// The SVG export embeds pictures as PNG only.
void TSvgWriter::DrawRgbImage(float, float, float, float, const uint8_t*, int32_t, int32_t) {}

void TSvgWriter::SetDashedLine() { Style = 3; }
// Returns to style 0 rather than to whatever style was set before dashing.
void TSvgWriter::SetSolidLine() { Style = 0; }

void TSvgWriter::SetStyle(int32_t index) {
  if (index < 0 || index >= kSvgStyleCount) {
    throw TError("SVG style index " + std::to_string(index) + " is out of range");
  }
  Style = index;
}

void TSvgWriter::BeginClip() { Clipping = true; }

void TSvgWriter::EndClip() {
  Clipping = false;
  // Images drawn after this refer to a new id, which the next ClipPolygons call defines.
  ++ClipCounter;
}

int32_t TSvgWriter::AddLayer(const std::string& name) {
  Layers.emplace_back();
  LayerNames.push_back(name);
  // The new layer's index, 0 for the first; it is not selected.
  return static_cast<int32_t>(Layers.size() - 1);
}

void TSvgWriter::SelectLayer(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= Layers.size()) {
    throw TError("SVG layer index " + std::to_string(index) + " does not exist");
  }
  CurrentLayer = index;
}

void TSvgWriter::AddElement(std::string line) {
  if (CurrentLayer < 0) throw TError("SVG drawing before a layer was selected");
  Layers[CurrentLayer].push_back(std::move(line));
}

// After "M" every further pair is an implicit line-to; points (1,2) and (3,4) open give "M 1.000,
// 2.000 3.000, 4.000 ", and count 0 gives just "M ".
void TSvgWriter::AppendPathData(std::string& out, const TVectorPoint* points, int32_t count, bool closed) {
  out += "M ";
  for (int32_t i = 0; i < count; ++i) {
    AppendNumber(out, points[i].X);
    out += ", ";
    AppendNumber(out, points[i].Y);
    out += ' ';
  }
  if (closed) out += 'Z';
}

std::string TSvgWriter::PathData(const TVectorPoint* points, int32_t count, bool closed) const {
  std::string data;
  AppendPathData(data, points, count, closed);
  return data;
}

std::string TSvgWriter::PathElement(const std::string& data) const {
  std::string line = " <path d=\"";
  line += data;
  line += "\" style=\"";
  line += SvgStyles[Style];
  line += "\"/>";
  return line;
}

void TSvgWriter::DrawLine(float x1, float y1, float x2, float y2) {
  const TVectorPoint points[2] = {{x1, y1}, {x2, y2}};
  DrawLinePts(points);
}

void TSvgWriter::DrawLinePts(const TVectorPoint* points) {
  if (!PointsAreFinite(points, 2)) return;
  AddElement(PathElement(PathData(points, 2, false)));
}

void TSvgWriter::DrawPolygon(const TVectorPoint* points, int32_t count) {
  // A single point still yields a closed path "M x, y Z".
  if (count < 1 || !PointsAreFinite(points, count)) return;
  AddElement(PathElement(PathData(points, count, true)));
}

void TSvgWriter::AddClipPath(const std::string& path_line) {
  // The id uses the current counter, matching images drawn before EndClip.
  std::string head = "<clipPath clipPathUnits=\"userSpaceOnUse\" id=\"";
  AppendClipId(head, ClipCounter);
  head += "\">";
  Defs.push_back(std::move(head));
  Defs.push_back(path_line);
  Defs.push_back("</clipPath>");
}

// A polygon that has no points or a coordinate that is not a number is left
// out of the clip region; with nothing left the region is empty, so the
// group's images are clipped away rather than drawn unclipped.
void TSvgWriter::ClipPolygon(const TVectorPoint* points, int32_t count) {
  const TVectorPoly poly{points, count};
  ClipPolygons(&poly, 0);
}

void TSvgWriter::ClipPolygons(const TVectorPoly* polys, int32_t high_index) {
  std::string data;
  // All usable polygons become subpaths of one path element, so together they form one clip
  // region.
  for (int32_t i = 0; i <= high_index; ++i) {
    const TVectorPoly& poly = polys[i];
    if (poly.Count < 1 || !PointsAreFinite(poly.Points, poly.Count)) continue;
    AppendPathData(data, poly.Points, poly.Count, true);
  }
  AddClipPath(PathElement(data));
}

void TSvgWriter::DrawPngImage(float x, float y_bottom, float width, float height, const uint8_t* data,
                              int32_t size) {
  // y_bottom is the lower edge in y-down layout space; y_bottom 100 with height 30 puts the top at
  // 70.
  const float top = y_bottom - height;
  if (!AllFinite({x, y_bottom, width, height, top})) return;
  // Null data or a size of zero or less writes an empty Base64 payload.
  const size_t byte_count = size > 0 && data != nullptr ? static_cast<size_t>(size) : 0;
  std::string line;
  // Reserving the Base64 length up front keeps a large image from reallocating the line as it
  // grows.
  line.reserve(160 + Base64Length(byte_count));
  line += "<image";
  AppendNumberAttribute(line, "x", x);
  AppendNumberAttribute(line, "y", top);
  AppendNumberAttribute(line, "width", width);
  AppendNumberAttribute(line, "height", height);
  line += " preserveAspectRatio=\"none\"";
  if (Clipping) {
    line += " clip-path=\"url(#";
    AppendClipId(line, ClipCounter);
    line += ")\"";
  }
  line += " xlink:href=\"data:image/png;base64,";
  AppendBase64(line, data, byte_count);
  line += "\"/>";
  AddElement(std::move(line));
}

void TSvgWriter::DrawText(float x, float y, const std::string& text, int32_t size) {
  if (!AllFinite({x, y})) return;
  std::string line = "<text";
  AppendNumberAttribute(line, "x", x);
  AppendNumberAttribute(line, "y", y);
  line += " style=\"font-size:";
  // The size is written as whole pixels in the style attribute.
  AppendInt(line, size);
  line += "px;fill:#000000;stroke:none;font-family:";
  line += FontFamily;
  line += ";\">";
  AppendXmlText(line, text);
  line += "</text>";
  AddElement(std::move(line));
}

void TSvgWriter::WriteDefs(TSvgStream& stream) const {
  stream.WriteLine("<defs>");
  for (const std::string& line : Defs) stream.WriteLine(line);
  stream.WriteLine("</defs>");
}

void TSvgWriter::WriteLayerGroup(TSvgStream& stream, size_t index) const {
  std::string name;
  // Escaped as an attribute value because the name is used both as id and as label.
  AppendXmlText(name, LayerNames[index], true);
  stream.WriteLine("<g id=\"" + name + "\" inkscape:groupmode=\"layer\" inkscape:label=\"" + name + "\">");
  for (const std::string& line : Layers[index]) stream.WriteLine(line);
  stream.WriteLine("</g>");
}

void TSvgWriter::WriteDocument(TByteSink& sink) const {
  TSvgStream stream(sink);
  stream.WriteLine(R"(<?xml version="1.0" encoding="UTF-8" standalone="no"?>)");
  stream.WriteLine("<!-- Created with Vellumark --> ");
  stream.WriteLine(
      R"(<svg xmlns:svg="http://www.w3.org/2000/svg" xmlns="http://www.w3.org/2000/svg")"
      R"( xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape")"
      R"( xmlns:xlink="http://www.w3.org/1999/xlink" version="1.1" )");
  // Always one A4 sheet in millimetres, whatever sizes NewPage was given.
  stream.WriteLine(R"(width="210mm" height="297mm" viewBox="0 0 210 297">)");
  // Defs come before the layers, so every clip id is defined before an image refers to it.
  WriteDefs(stream);
  for (size_t i = 0; i < Layers.size(); ++i) WriteLayerGroup(stream, i);
  stream.WriteLine("</svg>");
}

void TSvgWriter::SaveToFile(const std::string& file_name) {
  TSaveSink sink(file_name);
  WriteDocument(sink);
  // Reached only when the whole document was written without raising.
  sink.Commit();
}

}  // namespace vellumark
