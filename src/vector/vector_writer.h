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

  // Every writer implements all of these; an operation that its format has
  // no use for does nothing. Failures raise TError.
  virtual void BeginDocument(bool use_japanese_font) = 0;
  virtual void NewPage(float width, float height) = 0;
  virtual void SaveToFile(const std::string& file_name) = 0;
  virtual void SetLineWidth(float width) = 0;
  virtual void DrawLine(float x1, float y1, float x2, float y2) = 0;
  // points: exactly two points, one open segment.
  virtual void DrawLinePts(const TVectorPoint* points) = 0;
  virtual void SetDashedLine() = 0;
  virtual void SetSolidLine() = 0;
  virtual void SetStyle(int32_t index) = 0;
  virtual void DrawPolygon(const TVectorPoint* points, int32_t count) = 0;
  virtual void BeginClip() = 0;
  virtual void EndClip() = 0;
  virtual void ClipPolygon(const TVectorPoint* points, int32_t count) = 0;
  // polys[0..high_index] together form one clip path (nonzero winding).
  virtual void ClipPolygons(const TVectorPoly* polys, int32_t high_index) = 0;
  // (x, y_bottom) is the image's lower-left corner in layout coordinates.
  virtual void DrawPngImage(float x, float y_bottom, float width, float height, const uint8_t* data,
                            int32_t size) = 0;
  // pixels: pixel_width * pixel_height * 3 bytes of 8-bit RGB, rows top to bottom.
  virtual void DrawRgbImage(float x, float y_bottom, float width, float height, const uint8_t* pixels,
                            int32_t pixel_width, int32_t pixel_height) = 0;
  virtual void SetOrigin(float x, float y) = 0;
  // text: UTF-8; (x, y) is the start of the baseline; size in millimetres.
  virtual void DrawText(float x, float y, const std::string& text, int32_t size) = 0;
  virtual int32_t AddLayer(const std::string& name) = 0;
  virtual void SelectLayer(int32_t index) = 0;
};

// True when every coordinate of the count points is a finite number. Writers
// skip anything whose coordinates are not: no NaN or infinity in a document.
bool PointsAreFinite(const TVectorPoint* points, int32_t count);

}  // namespace vellumark
