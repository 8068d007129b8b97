#pragma once
// The abstract 2D drawing target of the vector export. One writer serves one
// export: layers are added, the document is begun, pages are drawn, the
// document is saved once, and the writer is freed.
//
// Lengths and coordinates are millimetres in single precision; x grows to the
// right and y grows downwards, as in the unfolded layout. A writer never keeps
// a pointer it was given beyond the call.
#include <cstdint>
#include <string>

namespace vellumark {

// One point of the layout: X then Y, two singles, the same layout as the
// unfolded part geometry's vertices.
struct TVectorPoint {
  float X = 0;
  float Y = 0;
};
static_assert(sizeof(TVectorPoint) == 8, "points are two packed singles");

// One polygon of a multi-polygon clip region.
struct TVectorPoly {
  const TVectorPoint* Points = nullptr;  // first point
  int32_t Count = 0;                     // number of points
};

class TVectorWriter {
 public:
  virtual ~TVectorWriter() = default;

  // The operations in their fixed slot order. Failures raise TError.
  virtual void BeginDocument(bool UseJapaneseFont) = 0;
  virtual void NewPage(float Width, float Height) = 0;
  virtual void SaveToFile(const std::string& FileName) = 0;
  virtual void SetLineWidth(float Width) = 0;
  virtual void DrawLine(float X1, float Y1, float X2, float Y2) = 0;
  // Points: exactly two points, one open segment.
  virtual void DrawLinePts(const TVectorPoint* Points) = 0;
  virtual void SetDashedLine() = 0;
  virtual void SetSolidLine() = 0;
  virtual void SetStyle(int32_t Index) = 0;
  virtual void DrawPolygon(const TVectorPoint* Points, int32_t Count) = 0;
  virtual void BeginClip() = 0;
  virtual void EndClip() = 0;
  virtual void ClipPolygon(const TVectorPoint* Points, int32_t Count) = 0;
  // Polys[0..HighIndex] together form one clip path (nonzero winding).
  virtual void ClipPolygons(const TVectorPoly* Polys, int32_t HighIndex) = 0;
  // (X, YBottom) is the image's lower-left corner in layout coordinates.
  virtual void DrawPngImage(float X, float YBottom, float Width, float Height, const uint8_t* Data,
                            int32_t Size) = 0;
  // Pixels: PixelWidth * PixelHeight * 3 bytes of 8-bit RGB, rows top to bottom.
  virtual void DrawRgbImage(float X, float YBottom, float Width, float Height, const uint8_t* Pixels,
                            int32_t PixelWidth, int32_t PixelHeight) = 0;
  virtual void SetOrigin(float X, float Y) = 0;
  // Text: UTF-8; (X, Y) is the start of the baseline; Size in millimetres.
  virtual void DrawText(float X, float Y, const std::string& Text, int32_t Size) = 0;
  virtual int32_t AddLayer(const std::string& Name) = 0;
  virtual void SelectLayer(int32_t Index) = 0;
};

// True when every coordinate of the Count points is a finite number. Writers
// skip anything whose coordinates are not: no NaN or infinity in a document.
bool PointsAreFinite(const TVectorPoint* Points, int32_t Count);

}  // namespace vellumark
