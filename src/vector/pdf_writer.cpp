#include "vector/pdf_writer.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string_view>

#include "platform/error.h"
#include "platform/save_sink.h"
#include "vector/png_check.h"
#include "vector/text_translation.h"

namespace vellumark {
namespace {

// Points per millimetre as the page's user unit: 72/25.4 in single precision.
constexpr float kTransformScale = static_cast<float>(72.0 / 25.4);
// Page sizes in points from millimetres, and back for the point transform.
constexpr double kPageFactor = 2.8346;
constexpr float kFontSize = 5;
constexpr size_t kPointBufferSize = 131072;
constexpr HPDF_UINT16 kDashPattern[1] = {1};
// The code pages of the fonts for text beyond ASCII, as iconv names them.
constexpr const char* kJapaneseCodeset = "CP932";  // libHaru's 90ms-RKSJ-H
constexpr const char* kLatinCodeset = "CP1252";    // libHaru's WinAnsiEncoding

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

bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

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

// Called by libHaru from inside its own code: it only records the error
// number (the first error of a call is the cause), allocating nothing; the
// writer raises it once the library call has returned, so no exception
// unwinds through C frames. The message names the error number alone, so
// the detail number is not kept.
void TPdfWriter::PdfErrorHandler(HPDF_STATUS error_no, HPDF_STATUS, void* user_data) noexcept {
  auto* writer = static_cast<TPdfWriter*>(user_data);
  if (writer == nullptr || writer->error_pending_) return;
  writer->error_pending_ = true;
  writer->error_no_ = error_no;
}

void TPdfWriter::Check() {
  if (!error_pending_) return;
  error_pending_ = false;
  // libHaru refuses every later call on a document with an error set.
  if (Doc != nullptr) HPDF_ResetError(Doc);
  throw TError(ErrorMessage(error_no_));
}

TPdfWriter::TPdfWriter() : PointBuffer(kPointBufferSize) {
  Doc = HPDF_New(PdfErrorHandler, this);
  if (Doc == nullptr) throw TError("error: cannot create PdfDoc object");
  error_pending_ = false;
}

TPdfWriter::~TPdfWriter() { HPDF_Free(Doc); }

HPDF_Page TPdfWriter::CurrentPage() const {
  if (Page == nullptr) throw TError("PDF drawing before the first page");
  return Page;
}

void TPdfWriter::FlipPoints(TVectorPoint* points, int32_t count) {
  const float height = static_cast<float>(HPDF_Page_GetHeight(CurrentPage()) / kPageFactor);
  Check();
  for (int32_t i = 0; i < count; ++i) {
    points[i].X = points[i].X - OriginX;
    points[i].Y = height - (points[i].Y - OriginY);
  }
}

const TVectorPoint* TPdfWriter::TransformPoints(const TVectorPoint* points, int32_t count) {
  if (static_cast<size_t>(count) > PointBuffer.size()) PointBuffer.resize(count);
  std::copy(points, points + count, PointBuffer.begin());
  FlipPoints(PointBuffer.data(), count);
  return PointsAreFinite(PointBuffer.data(), count) ? PointBuffer.data() : nullptr;
}

void TPdfWriter::PathThrough(HPDF_Page page, const TVectorPoint* points, int32_t count) {
  HPDF_Page_MoveTo(page, points[0].X, points[0].Y);
  Check();
  for (int32_t i = 1; i < count; ++i) {
    HPDF_Page_LineTo(page, points[i].X, points[i].Y);
    Check();
  }
}

void TPdfWriter::BeginDocument(bool use_japanese_font) {
  use_japanese_font_ = use_japanese_font;
  HPDF_SetCompressionMode(Doc, HPDF_COMP_ALL);
  Check();
  Font = HPDF_GetFont(Doc, "Helvetica", nullptr);
  Check();
}

void TPdfWriter::NewPage(float width, float height) {
  if (!Finite(width, height)) throw TError("PDF page size is not a number");
  Page = HPDF_AddPage(Doc);
  Check();
  HPDF_Page_SetLineJoin(Page, HPDF_BEVEL_JOIN);
  Check();
  HPDF_Page_Concat(Page, kTransformScale, 0, 0, kTransformScale, 0, 0);
  Check();
  HPDF_Page_SetWidth(Page, static_cast<float>(width * kPageFactor));
  Check();
  HPDF_Page_SetHeight(Page, static_cast<float>(height * kPageFactor));
  Check();
  HPDF_Page_SetFontAndSize(Page, Font, kFontSize);
  Check();
}

// libHaru builds the whole document in memory; only then does it go to a
// temporary file beside the target, through a sink that checks every write
// and the close and replaces the target at the end. So no temporary file
// exists while libHaru works, and none can be left behind if the program
// ends meanwhile.
void TPdfWriter::SaveToFile(const std::string& file_name) {
  if (Page == nullptr) {
    HPDF_AddPage(Doc);
    Check();
  }
  HPDF_SaveToStream(Doc);
  Check();
  HPDF_ResetStream(Doc);
  Check();
  std::unique_ptr<TSaveSink> sink;
  try {
    sink = std::make_unique<TSaveSink>(file_name);
  } catch (const TFileError& e) {
    throw TFileError(ErrorMessage(HPDF_FILE_OPEN_ERROR), e.Path(), e.Reason());
  }
  HPDF_BYTE buffer[1 << 16];
  for (;;) {
    HPDF_UINT32 size = sizeof buffer;
    const HPDF_STATUS status = HPDF_ReadFromStream(Doc, buffer, &size);
    if (status == HPDF_STREAM_EOF) {
      // The end of the stream is no failure.
      error_pending_ = false;
      HPDF_ResetError(Doc);
    } else {
      Check();
    }
    sink->Write(buffer, size);
    if (status != HPDF_OK) break;
  }
  sink->Commit();
}

void TPdfWriter::SetLineWidth(float width) {
  if (!std::isfinite(width)) return;
  HPDF_Page_SetLineWidth(CurrentPage(), width);
  Check();
}

void TPdfWriter::DrawLine(float x1, float y1, float x2, float y2) {
  const TVectorPoint points[2] = {{x1, y1}, {x2, y2}};
  DrawLinePts(points);
}

void TPdfWriter::DrawLinePts(const TVectorPoint* points) {
  const HPDF_Page page = CurrentPage();
  const TVectorPoint* flipped = TransformPoints(points, 2);
  if (flipped == nullptr) return;
  PathThrough(page, flipped, 2);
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

void TPdfWriter::DrawPolygon(const TVectorPoint* points, int32_t count) {
  const HPDF_Page page = CurrentPage();
  if (count < 1) return;
  const TVectorPoint* flipped = TransformPoints(points, count);
  if (flipped == nullptr) return;
  PathThrough(page, flipped, count);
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

void TPdfWriter::ClipPolygon(const TVectorPoint* points, int32_t count) {
  const TVectorPoly poly{points, count};
  ClipPolygons(&poly, 0);
}

// A polygon without points or with a coordinate that is not a number is left
// out of the region; with nothing left the region is empty (an empty
// rectangle), so the group draws nothing rather than drawing unclipped.
void TPdfWriter::ClipPolygons(const TVectorPoly* polys, int32_t high_index) {
  const HPDF_Page page = CurrentPage();
  bool any = false;
  for (int32_t i = 0; i <= high_index; ++i) {
    if (polys[i].Count < 1) continue;
    const TVectorPoint* points = TransformPoints(polys[i].Points, polys[i].Count);
    if (points == nullptr) continue;
    PathThrough(page, points, polys[i].Count);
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

bool TPdfWriter::PlaceImage(float x, float y_bottom, float width, float height, TVectorPoint& corner) {
  CurrentPage();
  if (!Finite(x, y_bottom) || !Finite(width, height)) return false;
  const TVectorPoint given{x, y_bottom};
  const TVectorPoint* point = TransformPoints(&given, 1);
  if (point == nullptr) return false;
  corner = *point;
  return true;
}

void TPdfWriter::DrawImage(HPDF_Image image, const TVectorPoint& corner, float width, float height) {
  HPDF_Page_DrawImage(CurrentPage(), image, corner.X, corner.Y, width, height);
  Check();
}

void TPdfWriter::DrawPngImage(float x, float y_bottom, float width, float height, const uint8_t* data,
                              int32_t size) {
  TVectorPoint placed;
  if (!PlaceImage(x, y_bottom, width, height, placed)) return;
  // libHaru hands PNG data to libpng without a way back from its errors: a
  // rejected file would end the process, so refuse it here as libHaru's own
  // error for an unusable PNG image.
  if (size <= 0 || !CheckPngData(data, static_cast<size_t>(size)).empty()) {
    throw TError(ErrorMessage(HPDF_INVALID_PNG_IMAGE));
  }
  const HPDF_Image image = HPDF_LoadPngImageFromMem(Doc, data, static_cast<HPDF_UINT>(size));
  Check();
  DrawImage(image, placed, width, height);
}

void TPdfWriter::DrawRgbImage(float x, float y_bottom, float width, float height, const uint8_t* pixels,
                              int32_t pixel_width, int32_t pixel_height) {
  TVectorPoint placed;
  if (!PlaceImage(x, y_bottom, width, height, placed)) return;
  // libHaru computes the buffer size in 32 bits; refuse what would wrap.
  if (pixels == nullptr || pixel_width < 1 || pixel_height < 1 ||
      uint64_t(pixel_width) * uint64_t(pixel_height) * 3 > std::numeric_limits<HPDF_UINT>::max()) {
    throw TError(ErrorMessage(HPDF_INVALID_IMAGE));
  }
  const HPDF_Image image = HPDF_LoadRawImageFromMem(Doc, pixels, static_cast<HPDF_UINT>(pixel_width),
                                                    static_cast<HPDF_UINT>(pixel_height), HPDF_CS_DEVICE_RGB, 8);
  Check();
  DrawImage(image, placed, width, height);
}

void TPdfWriter::SetOrigin(float x, float y) {
  OriginX = x;
  OriginY = y;
}

HPDF_Font TPdfWriter::CodePageFont() {
  if (code_page_font_ != nullptr) return code_page_font_;
  if (use_japanese_font_) {
    HPDF_UseJPFonts(Doc);
    Check();
    HPDF_UseJPEncodings(Doc);
    Check();
    code_page_font_ = HPDF_GetFont(Doc, "MS-Gothic", "90ms-RKSJ-H");
  } else {
    code_page_font_ = HPDF_GetFont(Doc, "Helvetica", "WinAnsiEncoding");
  }
  Check();
  return code_page_font_;
}

// ASCII text goes out as it is in the page's first font; other text goes to
// the code-page font, converted to its code page. The page switches fonts
// only when a text needs the other one. libHaru keeps the font in its
// graphics state, so after a clip group ends it knows which font is set.
void TPdfWriter::DrawText(float x, float y, const std::string& text, int32_t) {
  const HPDF_Page page = CurrentPage();
  const TVectorPoint start{x, y};
  const TVectorPoint* point = TransformPoints(&start, 1);
  if (point == nullptr) return;
  const TVectorPoint placed = *point;
  // libHaru takes a C string: the text ends at a NUL.
  const std::string_view shown(text.c_str());
  HPDF_Font font = Font;
  std::string converted;
  const char* bytes = text.c_str();
  if (!IsAscii(shown)) {
    font = CodePageFont();
    converted = FromUtf8(shown, use_japanese_font_ ? kJapaneseCodeset : kLatinCodeset);
    bytes = converted.c_str();
  }
  if (HPDF_Page_GetCurrentFont(page) != font) {
    HPDF_Page_SetFontAndSize(page, font, kFontSize);
    Check();
  }
  HPDF_Page_BeginText(page);
  Check();
  HPDF_Page_TextOut(page, placed.X, placed.Y, bytes);
  Check();
  HPDF_Page_EndText(page);
  Check();
}

int32_t TPdfWriter::AddLayer(const std::string&) { return 0; }
void TPdfWriter::SelectLayer(int32_t) {}

}  // namespace vellumark
