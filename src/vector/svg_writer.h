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
  TSvgWriter();
  ~TSvgWriter() override;
  TSvgWriter(const TSvgWriter&) = delete;
  TSvgWriter& operator=(const TSvgWriter&) = delete;

  void BeginDocument(bool UseJapaneseFont) override;
  void NewPage(float Width, float Height) override;
  // Writes the document to a temporary file beside FileName and renames it
  // over FileName; on failure raises TError and leaves FileName as it was.
  void SaveToFile(const std::string& FileName) override;
  void SetLineWidth(float Width) override;
  void DrawLine(float X1, float Y1, float X2, float Y2) override;
  void DrawLinePts(const TVectorPoint* Points) override;
  void SetDashedLine() override;
  void SetSolidLine() override;
  void SetStyle(int32_t Index) override;
  void DrawPolygon(const TVectorPoint* Points, int32_t Count) override;
  void BeginClip() override;
  void EndClip() override;
  void ClipPolygon(const TVectorPoint* Points, int32_t Count) override;
  void ClipPolygons(const TVectorPoly* Polys, int32_t HighIndex) override;
  void DrawPngImage(float X, float YBottom, float Width, float Height, const uint8_t* Data,
                    int32_t Size) override;
  void DrawRgbImage(float X, float YBottom, float Width, float Height, const uint8_t* Pixels,
                    int32_t PixelWidth, int32_t PixelHeight) override;
  void SetOrigin(float X, float Y) override;
  void DrawText(float X, float Y, const std::string& Text, int32_t Size) override;
  int32_t AddLayer(const std::string& Name) override;
  void SelectLayer(int32_t Index) override;

  // The whole document, as SaveToFile writes it, into any sink.
  void WriteDocument(TByteSink& sink) const;

 private:
  static void AppendPathData(std::string& out, const TVectorPoint* Points, int32_t Count, bool Closed);
  std::string PathData(const TVectorPoint* Points, int32_t Count, bool Closed) const;
  std::string PathElement(const std::string& Data) const;
  void AddClipPath(const std::string& PathLine);
  void AddElement(std::string Line);
  void WriteDefs(TSvgStream& Stream) const;
  void WriteLayerGroup(TSvgStream& Stream, size_t Index) const;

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
