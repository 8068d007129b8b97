#pragma once
// The vector writer that produces a PDF file through libHaru: one PDF page
// per NewPage, user unit the millimetre, points moved by the page origin and
// flipped to the page's upward y axis. No layers and no styles; text at size
// 5 in libHaru's built-in fonts, none embedded: ASCII in Helvetica, other
// text in Helvetica with the Windows Latin code page, or for a Japanese model
// in MS-Gothic with Shift-JIS.
#include <hpdf.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vector/vector_writer.h"

namespace vellumark {

// Whether PDF output can be produced: libHaru is linked in, so always.
bool PdfExportAvailable();

class TPdfWriter : public TVectorWriter {
 public:
  // Raises TError "error: cannot create PdfDoc object" when libHaru cannot
  // create a document.
  TPdfWriter();
  ~TPdfWriter() override;
  TPdfWriter(const TPdfWriter&) = delete;
  TPdfWriter& operator=(const TPdfWriter&) = delete;

  void BeginDocument(bool use_japanese_font) override;
  void NewPage(float width, float height) override;
  // Saves the document as file_name through a TSaveSink (save_sink.h
  // says what a save leaves, also when it fails); raises TError. A target
  // the save cannot start on raises TFileError "libHaru error: error_no=1017
  // cannot open file for writing <path>: <reason>".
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
  // The PNG data is checked first: data that libpng would reject raises
  // TError instead of reaching libHaru.
  void DrawPngImage(float x, float y_bottom, float width, float height, const uint8_t* data,
                    int32_t size) override;
  void DrawRgbImage(float x, float y_bottom, float width, float height, const uint8_t* pixels,
                    int32_t pixel_width, int32_t pixel_height) override;
  void SetOrigin(float x, float y) override;
  void DrawText(float x, float y, const std::string& text, int32_t size) override;
  int32_t AddLayer(const std::string& name) override;
  void SelectLayer(int32_t index) override;

  // The message libHaru's error number error_no gives.
  static std::string ErrorMessage(unsigned long error_no);

 private:
  static void PdfErrorHandler(HPDF_STATUS error_no, HPDF_STATUS detail_no, void* user_data) noexcept;
  // Raises the error that libHaru reported during the last call, if any.
  void Check();
  HPDF_Page CurrentPage() const;
  // Copies count points into PointBuffer and flips the copy; returns it, or
  // null when a point is not a finite number after the transform.
  const TVectorPoint* TransformPoints(const TVectorPoint* points, int32_t count);
  void FlipPoints(TVectorPoint* points, int32_t count);
  // Move to the first point, lines to the others (no closing, no painting).
  void PathThrough(HPDF_Page page, const TVectorPoint* points, int32_t count);
  // The font for text beyond ASCII: Helvetica with the Windows Latin code
  // page, or MS-Gothic with Shift-JIS for a Japanese model. Loaded on first
  // use, so a document whose text is all ASCII holds Helvetica alone and
  // does not depend on the Japanese flag.
  HPDF_Font CodePageFont();
  void DrawImage(HPDF_Image image, const TVectorPoint& corner, float width, float height);
  // The image's lower-left corner (x, y_bottom) on the page; false when the
  // placement has a coordinate that is not a finite number.
  bool PlaceImage(float x, float y_bottom, float width, float height, TVectorPoint& corner);

  HPDF_Doc Doc = nullptr;
  HPDF_Page Page = nullptr;
  HPDF_Font Font = nullptr;
  HPDF_Font code_page_font_ = nullptr;
  bool use_japanese_font_ = false;
  float OriginX = 0;
  float OriginY = 0;
  std::vector<TVectorPoint> PointBuffer;
  // The first error libHaru reported during the current call, kept as a
  // plain number: the handler runs inside libHaru and must not allocate.
  bool error_pending_ = false;
  HPDF_STATUS error_no_ = 0;
};

}  // namespace vellumark
