#pragma once
// The vector writer that produces a PDF file through libHaru: one PDF page
// per NewPage, user unit the millimetre, points moved by the page origin and
// flipped to the page's upward y axis. No layers and no styles; text in the
// built-in Helvetica at size 5.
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

  void BeginDocument(bool UseJapaneseFont) override;
  void NewPage(float Width, float Height) override;
  // Writes to a temporary file beside FileName and renames it over FileName;
  // on failure raises TError and leaves FileName as it was.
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
  // The PNG data is checked first: data that libpng would reject raises
  // TError instead of reaching libHaru.
  void DrawPngImage(float X, float YBottom, float Width, float Height, const uint8_t* Data,
                    int32_t Size) override;
  void DrawRgbImage(float X, float YBottom, float Width, float Height, const uint8_t* Pixels,
                    int32_t PixelWidth, int32_t PixelHeight) override;
  void SetOrigin(float X, float Y) override;
  void DrawText(float X, float Y, const std::string& Text, int32_t Size) override;
  int32_t AddLayer(const std::string& Name) override;
  void SelectLayer(int32_t Index) override;

  // The message libHaru's error number error_no gives.
  static std::string ErrorMessage(unsigned long error_no);

 private:
  static void PdfErrorHandler(HPDF_STATUS error_no, HPDF_STATUS detail_no, void* user_data);
  // Raises the error that libHaru reported during the last call, if any.
  void Check();
  HPDF_Page CurrentPage() const;
  // Copies Count points into PointBuffer and flips the copy; returns it, or
  // null when a point is not a finite number after the transform.
  const TVectorPoint* TransformPoints(const TVectorPoint* Points, int32_t Count);
  void FlipPoints(TVectorPoint* Points, int32_t Count);
  // Move to the first point, lines to the others (no closing, no painting).
  void PathThrough(HPDF_Page page, const TVectorPoint* Points, int32_t Count);
  void DrawImage(HPDF_Image image, const TVectorPoint& Corner, float Width, float Height);
  // The image's lower-left corner (X, YBottom) on the page; false when the
  // placement has a coordinate that is not a finite number.
  bool PlaceImage(float X, float YBottom, float Width, float Height, TVectorPoint& Corner);

  HPDF_Doc Doc = nullptr;
  HPDF_Page Page = nullptr;
  HPDF_Font Font = nullptr;
  float OriginX = 0;
  float OriginY = 0;
  std::vector<TVectorPoint> PointBuffer;
  bool ErrorPending = false;
  std::string PendingMessage;
};

}  // namespace vellumark
