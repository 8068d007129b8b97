#pragma once
// The vector writer that produces an SVG file: the whole layout as one A4
// drawing in millimetres, one Inkscape layer group per layer, images embedded
// as Base64 PNG. Everything is kept as text lines until SaveToFile.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_stream.h"
#include "vector/vector_writer.h"

namespace vellumark {

// The writer's style table; index 0 is the start value and solid lines,
// index 3 dashed lines.
inline constexpr int32_t kSvgStyleCount = 6;
extern const char* const SvgStyles[kSvgStyleCount];

// Assembles the document's text: bytes as they are, lines ended by one LF.
// Large texts go to the sink in pieces, so a buffering sink never needs a
// copy of a whole embedded image.
class TSvgStream {
 public:
  explicit TSvgStream(TByteSink& sink) : sink_(sink) {}
  void WriteText(std::string_view text);
  void WriteLine(std::string_view text);

 private:
  TByteSink& sink_;
};

class TSvgWriter : public TVectorWriter {
 public:
  TSvgWriter() = default;
  TSvgWriter(const TSvgWriter&) = delete;
  TSvgWriter& operator=(const TSvgWriter&) = delete;

  void BeginDocument(bool use_japanese_font) override;
  void NewPage(float width, float height) override;
  // Saves the document as file_name through a TSaveSink (save_sink.h
  // says what a save leaves, also when it fails); raises TError.
  void SaveToFile(const std::string& file_name) override;
  void SetLineWidth(float width) override;
  void DrawLine(float x1, float y1, float x2, float y2) override;
  void DrawLinePts(const TVectorPoint* points) override;
  void SetDashedLine() override;
  void SetSolidLine() override;
  void SetStyle(int32_t index) override;
  void DrawPolygon(const TVectorPoint* points, int32_t count) override;
  void BeginClip() override;
  void EndClip() override;
  void ClipPolygon(const TVectorPoint* points, int32_t count) override;
  void ClipPolygons(const TVectorPoly* polys, int32_t high_index) override;
  void DrawPngImage(float x, float y_bottom, float width, float height, const uint8_t* data,
                    int32_t size) override;
  void DrawRgbImage(float x, float y_bottom, float width, float height, const uint8_t* pixels,
                    int32_t pixel_width, int32_t pixel_height) override;
  void SetOrigin(float x, float y) override;
  void DrawText(float x, float y, const std::string& text, int32_t size) override;
  int32_t AddLayer(const std::string& name) override;
  void SelectLayer(int32_t index) override;

  // The whole document, as SaveToFile writes it, into any sink.
  void WriteDocument(TByteSink& sink) const;

 private:
  static void AppendPathData(std::string& out, const TVectorPoint* points, int32_t count, bool closed);
  std::string PathData(const TVectorPoint* points, int32_t count, bool closed) const;
  std::string PathElement(const std::string& data) const;
  void AddClipPath(const std::string& path_line);
  void AddElement(std::string line);
  void WriteDefs(TSvgStream& stream) const;
  void WriteLayerGroup(TSvgStream& stream, size_t index) const;

  int32_t CurrentLayer = -1;  // index into Layers; none until SelectLayer
  std::vector<std::string> Defs;
  int32_t Style = 0;
  int32_t ClipCounter = 0;
  std::string FontFamily = "Arial";
  std::vector<std::vector<std::string>> Layers;
  bool Clipping = false;
  std::vector<std::string> LayerNames;
};

// Appends text as XML character data: & < > (and, for attribute values, ")
// escaped; bytes that are not valid UTF-8 become U+FFFD; characters that XML
// does not allow (control characters other than tab, LF and CR, U+FFFE and
// U+FFFF) are dropped.
void AppendXmlText(std::string& out, std::string_view text, bool attribute = false);

}  // namespace vellumark
