#include "vector/pdf_writer.h"

#include <cmath>
#include <limits>
#include <memory>

#include "platform/error.h"
#include "platform/file_io.h"
#include "vector/png_check.h"

namespace vellumark {
namespace {

// Points per millimetre as the page's user unit: 72/25.4 in single precision.
constexpr float kTransformScale = static_cast<float>(72.0 / 25.4);
// Page sizes in points from millimetres, and back for the point transform.
constexpr double kPageFactor = 2.8346;
constexpr float kFontSize = 5;
constexpr size_t kPointBufferSize = 131072;
constexpr HPDF_UINT16 kDashPattern[1] = {1};

struct TKnownError {
  unsigned long Number;
  const char* Text;
};
constexpr TKnownError kKnownErrors[] = {
    {0x1051, "invalid gmode"},
    {0x1017, "cannot open file for writing"},
    {0x1028, "Combination between font and encoder is wrong"},
    {0x102B, "wrong encoding"},
    {0x102F, "Font with the specified name is not found"},
};

void AppendHex(std::string& out, unsigned long value) {
  char digits[2 * sizeof value];
  int n = 0;
  do {
    digits[n++] = "0123456789ABCDEF"[value & 15];
    value >>= 4;
  } while (value != 0);
  while (n > 0) out += digits[--n];
}

bool Finite(float a, float b) { return std::isfinite(a) && std::isfinite(b); }

}  // namespace

bool PdfExportAvailable() { return true; }

std::string TPdfWriter::ErrorMessage(unsigned long error_no) {
  std::string message = "libHaru error: error_no=";
  AppendHex(message, error_no);
  message += ' ';
  for (const TKnownError& known : kKnownErrors) {
    if (known.Number == error_no) message += known.Text;
  }
  return message;
}

// Called by libHaru from inside its own code: it only records the error (the
// first one of a call is the cause); the writer raises it once the library
// call has returned, so no exception unwinds through C frames.
void TPdfWriter::PdfErrorHandler(HPDF_STATUS error_no, HPDF_STATUS, void* user_data) {
  auto* writer = static_cast<TPdfWriter*>(user_data);
  if (writer == nullptr || writer->ErrorPending) return;
  writer->ErrorPending = true;
  writer->PendingMessage = ErrorMessage(error_no);
}

void TPdfWriter::Check() {
  if (!ErrorPending) return;
  ErrorPending = false;
  std::string message = std::move(PendingMessage);
  PendingMessage.clear();
  // libHaru refuses every later call on a document with an error set.
  if (Doc != nullptr) HPDF_ResetError(Doc);
  throw TError(message);
}

TPdfWriter::TPdfWriter() : PointBuffer(kPointBufferSize) {
  Doc = HPDF_New(PdfErrorHandler, this);
  if (Doc == nullptr) throw TError("error: cannot create PdfDoc object");
  ErrorPending = false;
  PendingMessage.clear();
}

TPdfWriter::~TPdfWriter() { HPDF_Free(Doc); }

HPDF_Page TPdfWriter::CurrentPage() const {
  if (Page == nullptr) throw TError("PDF drawing before the first page");
  return Page;
}

void TPdfWriter::FlipPoints(TVectorPoint* Points, int32_t Count) {
  const float height = static_cast<float>(HPDF_Page_GetHeight(CurrentPage()) / kPageFactor);
  Check();
  for (int32_t i = 0; i < Count; ++i) {
    Points[i].X = Points[i].X - OriginX;
    Points[i].Y = height - (Points[i].Y - OriginY);
  }
}

const TVectorPoint* TPdfWriter::TransformPoints(const TVectorPoint* Points, int32_t Count) {
  if (static_cast<size_t>(Count) > PointBuffer.size()) PointBuffer.resize(Count);
  std::copy(Points, Points + Count, PointBuffer.begin());
  FlipPoints(PointBuffer.data(), Count);
  return PointsAreFinite(PointBuffer.data(), Count) ? PointBuffer.data() : nullptr;
}

void TPdfWriter::PathThrough(HPDF_Page page, const TVectorPoint* Points, int32_t Count) {
  HPDF_Page_MoveTo(page, Points[0].X, Points[0].Y);
  Check();
  for (int32_t i = 1; i < Count; ++i) {
    HPDF_Page_LineTo(page, Points[i].X, Points[i].Y);
    Check();
  }
}

void TPdfWriter::BeginDocument(bool) {
  HPDF_SetCompressionMode(Doc, HPDF_COMP_ALL);
  Check();
  Font = HPDF_GetFont(Doc, "Helvetica", nullptr);
  Check();
}

void TPdfWriter::NewPage(float Width, float Height) {
  if (!Finite(Width, Height)) throw TError("PDF page size is not a number");
  Page = HPDF_AddPage(Doc);
  Check();
  HPDF_Page_SetLineJoin(Page, HPDF_BEVEL_JOIN);
  Check();
  HPDF_Page_Concat(Page, kTransformScale, 0, 0, kTransformScale, 0, 0);
  Check();
  HPDF_Page_SetWidth(Page, static_cast<float>(Width * kPageFactor));
  Check();
  HPDF_Page_SetHeight(Page, static_cast<float>(Height * kPageFactor));
  Check();
  HPDF_Page_SetFontAndSize(Page, Font, kFontSize);
  Check();
}

// The document goes to a temporary file beside the target through a sink
// that checks every write and the close, and replaces the target only then.
void TPdfWriter::SaveToFile(const std::string& FileName) {
  if (Page == nullptr) {
    HPDF_AddPage(Doc);
    Check();
  }
  std::unique_ptr<TAtomicFileSink> sink;
  try {
    sink = std::make_unique<TAtomicFileSink>(FileName);
  } catch (const TError&) {
    throw TError(ErrorMessage(HPDF_FILE_OPEN_ERROR));
  }
  HPDF_SaveToStream(Doc);
  Check();
  HPDF_ResetStream(Doc);
  Check();
  HPDF_BYTE buffer[1 << 16];
  for (;;) {
    HPDF_UINT32 size = sizeof buffer;
    const HPDF_STATUS status = HPDF_ReadFromStream(Doc, buffer, &size);
    if (status == HPDF_STREAM_EOF) {
      // The end of the stream is no failure.
      ErrorPending = false;
      PendingMessage.clear();
      HPDF_ResetError(Doc);
    } else {
      Check();
    }
    sink->Write(buffer, size);
    if (status != HPDF_OK) break;
  }
  sink->Commit();
}

void TPdfWriter::SetLineWidth(float Width) {
  if (!std::isfinite(Width)) return;
  HPDF_Page_SetLineWidth(CurrentPage(), Width);
  Check();
}

void TPdfWriter::DrawLine(float X1, float Y1, float X2, float Y2) {
  const TVectorPoint points[2] = {{X1, Y1}, {X2, Y2}};
  DrawLinePts(points);
}

void TPdfWriter::DrawLinePts(const TVectorPoint* Points) {
  const HPDF_Page page = CurrentPage();
  const TVectorPoint* points = TransformPoints(Points, 2);
  if (points == nullptr) return;
  PathThrough(page, points, 2);
  HPDF_Page_Stroke(page);
  Check();
}

void TPdfWriter::SetDashedLine() {
  HPDF_Page_SetDash(CurrentPage(), kDashPattern, 1, 0);
  Check();
}

void TPdfWriter::SetSolidLine() {
  HPDF_Page_SetDash(CurrentPage(), nullptr, 0, 0);
  Check();
}

void TPdfWriter::SetStyle(int32_t) {}

void TPdfWriter::DrawPolygon(const TVectorPoint* Points, int32_t Count) {
  const HPDF_Page page = CurrentPage();
  if (Count < 1) return;
  const TVectorPoint* points = TransformPoints(Points, Count);
  if (points == nullptr) return;
  PathThrough(page, points, Count);
  HPDF_Page_ClosePathStroke(page);
  Check();
}

void TPdfWriter::BeginClip() {
  HPDF_Page_GSave(CurrentPage());
  Check();
}

void TPdfWriter::EndClip() {
  HPDF_Page_GRestore(CurrentPage());
  Check();
}

void TPdfWriter::ClipPolygon(const TVectorPoint* Points, int32_t Count) {
  const TVectorPoly poly{Points, Count};
  ClipPolygons(&poly, 0);
}

// A polygon without points or with a coordinate that is not a number is left
// out of the region; with nothing left the region is empty (an empty
// rectangle), so the group draws nothing rather than drawing unclipped.
void TPdfWriter::ClipPolygons(const TVectorPoly* Polys, int32_t HighIndex) {
  const HPDF_Page page = CurrentPage();
  bool any = false;
  for (int32_t i = 0; i <= HighIndex; ++i) {
    if (Polys[i].Count < 1) continue;
    const TVectorPoint* points = TransformPoints(Polys[i].Points, Polys[i].Count);
    if (points == nullptr) continue;
    PathThrough(page, points, Polys[i].Count);
    any = true;
  }
  if (!any) {
    HPDF_Page_Rectangle(page, 0, 0, 0, 0);
    Check();
  }
  HPDF_Page_Clip(page);
  Check();
  HPDF_Page_EndPath(page);
  Check();
}

bool TPdfWriter::PlaceImage(float X, float YBottom, float Width, float Height, TVectorPoint& Corner) {
  CurrentPage();
  if (!Finite(X, YBottom) || !Finite(Width, Height)) return false;
  const TVectorPoint corner{X, YBottom};
  const TVectorPoint* point = TransformPoints(&corner, 1);
  if (point == nullptr) return false;
  Corner = *point;
  return true;
}

void TPdfWriter::DrawImage(HPDF_Image image, const TVectorPoint& Corner, float Width, float Height) {
  HPDF_Page_DrawImage(CurrentPage(), image, Corner.X, Corner.Y, Width, Height);
  Check();
}

void TPdfWriter::DrawPngImage(float X, float YBottom, float Width, float Height, const uint8_t* Data,
                              int32_t Size) {
  TVectorPoint placed;
  if (!PlaceImage(X, YBottom, Width, Height, placed)) return;
  // libHaru hands PNG data to libpng without a way back from its errors: a
  // rejected file would end the process, so refuse it here as libHaru's own
  // error for an unusable PNG image.
  if (Size <= 0 || !CheckPngData(Data, static_cast<size_t>(Size)).empty()) {
    throw TError(ErrorMessage(HPDF_INVALID_PNG_IMAGE));
  }
  const HPDF_Image image = HPDF_LoadPngImageFromMem(Doc, Data, static_cast<HPDF_UINT>(Size));
  Check();
  DrawImage(image, placed, Width, Height);
}

void TPdfWriter::DrawRgbImage(float X, float YBottom, float Width, float Height, const uint8_t* Pixels,
                              int32_t PixelWidth, int32_t PixelHeight) {
  TVectorPoint placed;
  if (!PlaceImage(X, YBottom, Width, Height, placed)) return;
  // libHaru computes the buffer size in 32 bits; refuse what would wrap.
  if (Pixels == nullptr || PixelWidth < 1 || PixelHeight < 1 ||
      uint64_t(PixelWidth) * uint64_t(PixelHeight) * 3 > std::numeric_limits<HPDF_UINT>::max()) {
    throw TError(ErrorMessage(HPDF_INVALID_IMAGE));
  }
  const HPDF_Image image = HPDF_LoadRawImageFromMem(Doc, Pixels, static_cast<HPDF_UINT>(PixelWidth),
                                                    static_cast<HPDF_UINT>(PixelHeight), HPDF_CS_DEVICE_RGB, 8);
  Check();
  DrawImage(image, placed, Width, Height);
}

void TPdfWriter::SetOrigin(float X, float Y) {
  OriginX = X;
  OriginY = Y;
}

void TPdfWriter::DrawText(float X, float Y, const std::string& Text, int32_t) {
  const HPDF_Page page = CurrentPage();
  const TVectorPoint start{X, Y};
  const TVectorPoint* point = TransformPoints(&start, 1);
  if (point == nullptr) return;
  const TVectorPoint placed = *point;
  HPDF_Page_BeginText(page);
  Check();
  HPDF_Page_TextOut(page, placed.X, placed.Y, Text.c_str());
  Check();
  HPDF_Page_EndText(page);
  Check();
}

int32_t TPdfWriter::AddLayer(const std::string&) { return 0; }
void TPdfWriter::SelectLayer(int32_t) {}

}  // namespace vellumark
