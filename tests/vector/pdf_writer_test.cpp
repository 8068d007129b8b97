#include "vector/pdf_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <regex>
#include <sstream>
#include <string_view>

#include "platform/error.h"
#include "platform/file_io.h"
#include "vector/svg_writer.h"
#include "vector/vector_test_scene.h"
#include "vector/vector_test_support.h"

namespace vellumark {
namespace {

using namespace vellumark::test;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(PdfWriterTest, ErrorMessagesName) {
  const std::pair<unsigned long, std::string> cases[] = {
      {0x1051, "libHaru error: error_no=1051 invalid gmode"},
      {0x1017, "libHaru error: error_no=1017 cannot open file for writing"},
      {0x1028, "libHaru error: error_no=1028 Combination between font and encoder is wrong"},
      {0x102B, "libHaru error: error_no=102B wrong encoding"},
      {0x102F, "libHaru error: error_no=102F Font with the specified name is not found"},
      {0x1001, "libHaru error: error_no=1001 "},
      {0xABC, "libHaru error: error_no=ABC "},
      {0x1, "libHaru error: error_no=1 "},
  };
  for (const auto& [number, message] : cases) EXPECT_EQ(TPdfWriter::ErrorMessage(number), message);
}

TEST(PdfWriterTest, LayersAndStylesHaveNoMeaning) {
  TPdfWriter writer;
  EXPECT_EQ(writer.AddLayer("tabs"), 0);
  EXPECT_EQ(writer.AddLayer("faces"), 0);
  writer.SelectLayer(0);
  writer.SetStyle(5);
}

class PdfFileTest : public TempDirTest {
 protected:
  // The document with its streams unpacked, so its operators can be read.
  std::string Unpacked(const fs::path& pdf) {
    const auto qdf = dir_ / "unpacked.pdf";
    const auto result = RunCommand("qpdf --qdf --object-streams=disable " + Q(pdf) + " " + Q(qdf));
    EXPECT_EQ(result.Status, 0) << result.Output;
    return ReadFile(qdf);
  }
  void ExpectCheckClean(const fs::path& pdf) {
    const auto result = RunCommand("qpdf --check " + Q(pdf));
    EXPECT_EQ(result.Status, 0) << result.Output;
    EXPECT_NE(result.Output.find("No syntax or stream encoding errors found"), std::string::npos) << result.Output;
  }
  static void Begin(TPdfWriter& writer, float width = 210, float height = 297) {
    writer.BeginDocument(false);
    writer.NewPage(width, height);
    writer.SetLineWidth(0.1f);
  }
  // The fonts pdffonts lists, as "name encoding embedded".
  static std::vector<std::string> Fonts(const fs::path& pdf) {
    const auto result = RunCommand("pdffonts " + Q(pdf));
    EXPECT_EQ(result.Status, 0) << result.Output;
    const std::regex row("^(\\S+) +.+? +(\\S+) +(yes|no) +(yes|no) +(yes|no) +\\d+ +\\d+$");
    std::vector<std::string> fonts;
    std::istringstream lines(result.Output);
    bool body = false;
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (body && std::regex_match(line, m, row)) fonts.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str());
      body = body || line.rfind("---", 0) == 0;
    }
    return fonts;
  }
  // The lines of unpacked content whose operator, the last word, is one of
  // names, in order.
  static std::string Operators(const std::string& content, std::initializer_list<std::string_view> names) {
    std::string kept;
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);) {
      const std::string_view name = std::string_view(line).substr(line.rfind(' ') + 1);
      if (std::find(names.begin(), names.end(), name) != names.end()) kept += line + "\n";
    }
    return kept;
  }
};

const std::vector<std::string> kHelvetica = {"Helvetica Standard no"};

// The window offers PDF export when this says so; then a document must come
// out that other programs read.
TEST_F(PdfFileTest, AvailableMeansAOnePageDocumentIsWritten) {
  if (!PdfExportAvailable()) GTEST_SKIP() << "PDF export is not offered";
  TPdfWriter writer;
  Begin(writer);
  const TVectorPoint line[] = {{10, 10}, {100, 50}};
  writer.DrawLinePts(line);
  const auto path = dir_ / "available.pdf";
  writer.SaveToFile(path);
  EXPECT_EQ(ReadFile(path).substr(0, 5), "%PDF-");
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed (scripts/setup installs it)";
  ExpectCheckClean(path);
  const auto pages = RunCommand("qpdf --show-npages " + Q(path));
  EXPECT_EQ(pages.Output, "1\n");
}

TEST_F(PdfFileTest, DocumentWithoutPagesGetsOneBlankPage) {
  VM_REQUIRE_TOOL("pdfinfo");
  TPdfWriter writer;
  writer.BeginDocument(false);
  const auto path = dir_ / "empty.pdf";
  writer.SaveToFile(path);
  const auto info = RunCommand("pdfinfo " + Q(path));
  EXPECT_EQ(info.Status, 0) << info.Output;
  EXPECT_NE(info.Output.find("Pages:           1\n"), std::string::npos) << info.Output;
}

TEST_F(PdfFileTest, PagesAreSizedInMillimetres) {
  VM_REQUIRE_TOOL("pdfinfo");
  TPdfWriter writer;
  Begin(writer);
  writer.NewPage(297, 210);
  const auto path = dir_ / "pages.pdf";
  writer.SaveToFile(path);
  const auto info = RunCommand("pdfinfo -f 1 -l 2 " + Q(path));
  EXPECT_NE(info.Output.find("Pages:           2\n"), std::string::npos) << info.Output;
  EXPECT_NE(info.Output.find("Page    1 size:  595.266 x 841.876 pts (A4)"), std::string::npos) << info.Output;
  EXPECT_NE(info.Output.find("Page    2 size:  841.876 x 595.266 pts (A4)"), std::string::npos) << info.Output;
}

// The operators the writer gives libHaru, read back from the file: origin
// and flip, line styles, clipping, image placement and the fixed text size.
TEST_F(PdfFileTest, ContentFollowsOriginFlipAndStyles) {
  VM_REQUIRE_TOOL("qpdf");
  TPdfWriter writer;
  Begin(writer);
  const float ox = 100, oy = 50;
  writer.SetOrigin(ox, oy);
  const TVectorPoint a[] = {{ox, oy}, {ox + 10, oy + 20}};
  writer.DrawLinePts(a);
  writer.SetDashedLine();
  writer.DrawLine(ox + 1, oy + 2, ox + 3, oy + 4);
  writer.SetSolidLine();
  const TVectorPoint triangle[] = {{ox, oy}, {ox + 10, oy}, {ox + 10, oy + 5}};
  writer.DrawPolygon(triangle, 3);
  writer.BeginClip();
  const TVectorPoly polys[] = {{triangle, 3}, {a, 2}};
  writer.ClipPolygons(polys, 1);
  writer.DrawPngImage(ox, oy + 20, 40, 20, reinterpret_cast<const uint8_t*>(SceneRedPng().data()),
                      int32_t(SceneRedPng().size()));
  writer.EndClip();
  writer.DrawText(ox + 5, oy + 30, "Size30", 30);
  writer.SetOrigin(0, 0);  // the same layout point lands elsewhere now
  writer.DrawLinePts(a);
  const auto path = dir_ / "content.pdf";
  writer.SaveToFile(path);
  ExpectCheckClean(path);
  const std::string content = Unpacked(path);
  const char* expected[] = {
      "2 j\n",           "2.83465 0 0 2.83465 0 0 cm\n", "/F1 5 Tf\n",       "0.1 w\n",
      "0 297 m\n10 277 l\nS\n",
      "[1 ] 0 d\n1 295 m\n3 293 l\nS\n[] 0 d\n",
      "0 297 m\n10 297 l\n10 292 l\ns\n",
      "q\n0 297 m\n10 297 l\n10 292 l\n0 297 m\n10 277 l\nW\nn\n",
      "40 0 0 20 0 277 cm\n",  // the image's top edge at the top of the page
      "Q\n",
      "BT\n5 267 Td\n(Size30) Tj\nET\n",
      "100 247 m\n110 227 l\nS\n",
  };
  size_t at = 0;
  for (const char* piece : expected) {
    const size_t found = content.find(piece, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece << "\n" << content;
    at = found;
  }
  EXPECT_EQ(content.find(" Tf\n", content.find("/F1 5 Tf\n") + 9), std::string::npos) << "only size 5";
}

// A document with every kind of drawing and only ASCII text.
void DrawAsciiFixture(TPdfWriter& writer, bool use_japanese_font) {
  writer.BeginDocument(use_japanese_font);
  for (int page = 0; page < 2; ++page) {
    writer.NewPage(210, 297);
    writer.SetLineWidth(0.1f);
    writer.SetOrigin(5.0f * float(page), 0);
    writer.DrawLine(10, 10, 100, 50);
    writer.SetDashedLine();
    const TVectorPoint triangle[] = {{20, 20}, {60, 20}, {40, 55.5f}};
    writer.DrawPolygon(triangle, 3);
    writer.SetSolidLine();
    writer.BeginClip();
    writer.ClipPolygon(triangle, 3);
    const std::vector<uint8_t> pixels = SolidPixels(3, 2, 40, 120, 200);
    writer.DrawRgbImage(15, 60, 50, 45, pixels.data(), 3, 2);
    writer.EndClip();
    writer.DrawText(20, 80, "Part " + std::to_string(page + 1) + " (glue) \\ ~", 6);
    writer.DrawText(20, 90, "", 6);
  }
}

// Text beyond ASCII brings fonts of its own, loaded only when such text is
// drawn. A document whose text is all ASCII is the same whatever the
// Japanese flag says, names Helvetica alone, in its standard encoding and
// not embedded, and shows every text in it with the bytes it was given.
TEST_F(PdfFileTest, AsciiOnlyDocumentShowsItsTextInHelveticaAlone) {
  VM_REQUIRE_TOOL("qpdf");
  VM_REQUIRE_TOOL("pdffonts");
  std::string documents[2];
  for (const bool use_japanese_font : {false, true}) {
    TPdfWriter writer;
    DrawAsciiFixture(writer, use_japanese_font);
    const auto path = dir_ / (use_japanese_font ? "japanese.pdf" : "latin.pdf");
    writer.SaveToFile(path);
    documents[use_japanese_font] = ReadFile(path);
  }
  EXPECT_EQ(documents[0], documents[1]) << "the Japanese flag changed an all-ASCII document";
  const auto path = dir_ / "latin.pdf";
  ExpectCheckClean(path);
  EXPECT_EQ(Fonts(path), kHelvetica);
  // libHaru shows nothing for the empty text.
  EXPECT_EQ(Operators(Unpacked(path), {"Tf", "Tj"}),
            "/F1 5 Tf\n(Part 1 \\(glue\\) \\\\ ~) Tj\n/F1 5 Tf\n(Part 2 \\(glue\\) \\\\ ~) Tj\n");
}

// Page content and images are Flate-compressed: qpdf finds the filter on the
// content stream of every page and on every image, raw RGB and PNG alike.
TEST_F(PdfFileTest, PageContentAndImagesAreCompressed) {
  VM_REQUIRE_TOOL("qpdf");
  TPdfWriter writer;
  DrawAsciiFixture(writer, false);
  writer.NewPage(210, 297);
  writer.DrawPngImage(10, 50, 40, 40, reinterpret_cast<const uint8_t*>(SceneRedPng().data()),
                      int32_t(SceneRedPng().size()));
  const auto path = dir_ / "compressed.pdf";
  writer.SaveToFile(path);
  const auto pages = RunCommand("qpdf --show-pages --with-images " + Q(path));
  ASSERT_EQ(pages.Status, 0) << pages.Output;
  // "/X1: 8 0 R, 3 x 2" names an image, a line of its own under "content:" a
  // content stream.
  const std::regex image("/X[0-9]+: ([0-9]+) 0 R"), content("\n +([0-9]+) 0 R\n");
  std::vector<std::string> images, contents;
  for (std::sregex_iterator it(pages.Output.begin(), pages.Output.end(), image), end; it != end; ++it)
    images.push_back((*it)[1]);
  for (std::sregex_iterator it(pages.Output.begin(), pages.Output.end(), content), end; it != end; ++it)
    contents.push_back((*it)[1]);
  EXPECT_EQ(images.size(), 3u) << pages.Output;
  EXPECT_EQ(contents.size(), 3u) << pages.Output;
  for (const std::vector<std::string>* objects : {&images, &contents}) {
    for (const std::string& object : *objects) {
      const auto shown = RunCommand("qpdf --show-object=" + object + " " + Q(path));
      EXPECT_NE(shown.Output.find("/Filter [ /FlateDecode ]"), std::string::npos) << shown.Output;
    }
  }
}

struct TTextCase {
  const char* Name;
  bool UseJapaneseFont;
  std::string Text;  // UTF-8, as the writer gets it
  std::string Shown;  // what poppler reads back
  std::vector<std::string> Fonts;  // "name encoding embedded" as pdffonts lists them
};

void PrintTo(const TTextCase& c, std::ostream* os) { *os << c.Name; }

const std::vector<std::string> kWinAnsi = {"Helvetica Standard no", "Helvetica WinAnsi no"};
const std::vector<std::string> kGothic = {"Helvetica Standard no", "MS-Gothic 90ms-RKSJ-H no"};

const TTextCase kTextCases[] = {
    {"Latin", false, "Caf\u00e9 \u00fcber \u20ac", "Caf\u00e9 \u00fcber \u20ac", kWinAnsi},
    {"LatinLacks", false, "snow \u2603 man \U0001F600 \u65e5", "snow ? man ? ?", kWinAnsi},
    // A stray byte and a sequence cut off by the end: one '?' per byte.
    {"LatinBadUtf8", false, "a\xFF" "b x\xE6\x97", "a?b x??", kWinAnsi},
    {"LatinInJapaneseModel", true, "caf\u00e9 \u2603 \U0001F600", "caf? ? ?", kGothic},
    {"Japanese", true, "\u65e5\u672c\u8a9e\u30c6\u30ad\u30b9\u30c8 \uff71\uff72",
     "\u65e5\u672c\u8a9e\u30c6\u30ad\u30b9\u30c8 \uff71\uff72", kGothic},
    {"JapaneseBadUtf8", true, "a\xFF" "b", "a?b", kGothic},
    {"AsciiInJapaneseModel", true, "plain", "plain", kHelvetica},
    // libHaru takes C strings: text ends at a NUL.
    {"EndsAtNul", false, std::string("\u00e9\0\u2603", 5), "\u00e9", kWinAnsi},
    {"AsciiEndsAtNul", false, std::string("ab\0\u00e9", 5), "ab", kHelvetica},
};

class PdfTextTest : public PdfFileTest, public ::testing::WithParamInterface<TTextCase> {};

// Poppler reads back the model's own characters, and every character that
// the font's code page cannot hold as one '?', without an error.
TEST_P(PdfTextTest, PopplerReadsTheTextBack) {
  VM_REQUIRE_TOOL("pdftotext");
  VM_REQUIRE_TOOL("pdffonts");
  const TTextCase& c = GetParam();
  TPdfWriter writer;
  writer.BeginDocument(c.UseJapaneseFont);
  writer.NewPage(210, 297);
  writer.DrawText(20, 20, c.Text, 5);
  const auto path = dir_ / "text.pdf";
  writer.SaveToFile(path);
  const auto text = RunCommand("pdftotext -enc UTF-8 " + Q(path) + " -");
  EXPECT_EQ(text.Status, 0) << text.Output;
  EXPECT_EQ(text.Output, c.Shown + "\n\n\f");
  EXPECT_EQ(Fonts(path), c.Fonts);
}

INSTANTIATE_TEST_SUITE_P(Cases, PdfTextTest, ::testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A page starts in Helvetica; the font changes only where a text needs the
// other one, and after a clip group the font from before it is in force again.
TEST_F(PdfFileTest, FontChangesOnlyWhereTheTextNeedsIt) {
  VM_REQUIRE_TOOL("qpdf");
  TPdfWriter writer;
  Begin(writer);
  writer.DrawText(10, 10, "abc", 5);
  writer.DrawText(10, 20, "\u00e9", 5);
  writer.DrawText(10, 30, "\u00fc", 5);
  writer.DrawText(10, 40, "def", 5);
  writer.BeginClip();
  const TVectorPoint box[] = {{0, 0}, {100, 0}, {100, 100}};
  writer.ClipPolygon(box, 3);
  writer.DrawText(10, 50, "\u00e0", 5);
  writer.EndClip();
  writer.DrawText(10, 60, "ghi", 5);
  writer.DrawText(10, 70, "\u00f6", 5);
  writer.NewPage(210, 297);
  writer.DrawText(10, 10, "\u00df", 5);
  const auto path = dir_ / "fonts.pdf";
  writer.SaveToFile(path);
  ExpectCheckClean(path);
  EXPECT_EQ(Operators(Unpacked(path), {"Tf", "Tj", "q", "Q"}),
            "/F1 5 Tf\n(abc) Tj\n/F2 5 Tf\n<e9> Tj\n<fc> Tj\n/F1 5 Tf\n(def) Tj\n"
            "q\n/F2 5 Tf\n<e0> Tj\nQ\n(ghi) Tj\n/F2 5 Tf\n<f6> Tj\n"
            "/F1 5 Tf\n/F2 5 Tf\n<df> Tj\n");
}

TEST_F(PdfFileTest, NonFiniteCoordinatesNeverReachTheFile) {
  VM_REQUIRE_TOOL("qpdf");
  TPdfWriter writer;
  Begin(writer);
  const TVectorPoint bad[] = {{0, 0}, {kNaN, 1}};
  const TVectorPoint good[] = {{1, 1}, {2, 2}};
  writer.SetLineWidth(kNaN);
  writer.DrawLinePts(bad);
  writer.DrawPolygon(bad, 2);
  writer.DrawText(kNaN, 0, "NotDrawn", 3);
  writer.DrawPngImage(0, kNaN, 1, 1, reinterpret_cast<const uint8_t*>(SceneRedPng().data()),
                      int32_t(SceneRedPng().size()));
  const uint8_t rgb[3] = {1, 2, 3};
  writer.DrawRgbImage(0, 10, std::numeric_limits<float>::infinity(), 1, rgb, 1, 1);
  writer.SetOrigin(-3e38f, 0);  // finite, but moving the point overflows
  const TVectorPoint far[] = {{3e38f, 1}, {2, 2}};
  writer.DrawLinePts(far);
  writer.SetOrigin(0, 0);
  writer.BeginClip();
  const TVectorPoly none[] = {{bad, 2}};
  writer.ClipPolygons(none, 0);  // nothing left: an empty clip region
  writer.DrawLinePts(good);
  writer.EndClip();
  const auto path = dir_ / "finite.pdf";
  writer.SaveToFile(path);
  ExpectCheckClean(path);
  const std::string content = Unpacked(path);
  EXPECT_EQ(content.find("NotDrawn"), std::string::npos);
  EXPECT_FALSE(std::regex_search(content, std::regex("(^|[\\s\\[])-?(nan|inf)", std::regex::icase))) << content;
  EXPECT_NE(content.find("0 0 0 0 re\nW\nn\n1 296 m\n2 295 l\nS\nQ\n"), std::string::npos) << content;
}

TEST_F(PdfFileTest, PolygonsLargerThanThePointBuffer) {
  VM_REQUIRE_TOOL("qpdf");
  TPdfWriter writer;
  Begin(writer);
  std::vector<TVectorPoint> circle(200000);
  for (size_t i = 0; i < circle.size(); ++i) {
    const double t = 2 * M_PI * double(i) / double(circle.size());
    circle[i] = {float(100 + 50 * std::cos(t)), float(150 + 50 * std::sin(t))};
  }
  writer.DrawPolygon(circle.data(), int32_t(circle.size()));
  const TVectorPoly poly{circle.data(), int32_t(circle.size())};
  writer.BeginClip();
  writer.ClipPolygons(&poly, 0);
  writer.EndClip();
  const auto path = dir_ / "large.pdf";
  writer.SaveToFile(path);
  ExpectCheckClean(path);
}

TEST_F(PdfFileTest, LibraryErrorsBecomeExceptionsAndTheWriterGoesOn) {
  TPdfWriter writer;
  writer.BeginDocument(false);
  // libHaru refuses pages smaller than 3 points.
  try {
    writer.NewPage(0.5f, 297);
    FAIL() << "expected an error";
  } catch (const TError& e) {
    EXPECT_EQ(std::string(e.what()), "libHaru error: error_no=1054 ");
  }
  // A restore without a save.
  writer.NewPage(210, 297);
  EXPECT_THROW(writer.EndClip(), TError);
  // A page size that is not a number never reaches the library.
  EXPECT_THROW(writer.NewPage(kNaN, 297), TError);
  writer.NewPage(210, 297);
  writer.DrawLine(1, 1, 2, 2);
  writer.SaveToFile(dir_ / "after.pdf");
  EXPECT_FALSE(ReadFile(dir_ / "after.pdf").empty());
}

TEST_F(PdfFileTest, OperationsBeforeTheFirstPageRaise) {
  TPdfWriter writer;
  writer.BeginDocument(false);
  EXPECT_THROW(writer.DrawLine(0, 0, 1, 1), TError);
  EXPECT_THROW(writer.SetDashedLine(), TError);
  EXPECT_THROW(writer.DrawText(0, 0, "x", 3), TError);
}

// A target that cannot be created gives libHaru's message for it with the
// path and the system's reason, a folder in the target's place as well. The
// target stays as it was, nothing is left behind, and the writer saves again.
TEST_F(PdfFileTest, FailedSavesNameTheFileAndTheReason) {
  TPdfWriter writer;
  Begin(writer);
  const std::string missing = (dir_ / "missing folder" / "out.pdf").string();
  const std::string taken = (dir_ / "taken.pdf").string();
  fs::create_directory(taken);
  const std::pair<std::string, std::string> cases[] = {
      {missing, "libHaru error: error_no=1017 cannot open file for writing " + missing + ": No such file or directory"},
      {taken, "libHaru error: error_no=1017 cannot open file for writing " + taken + ": Is a directory"},
  };
  for (const auto& [target, message] : cases) {
    try {
      writer.SaveToFile(target);
      ADD_FAILURE() << "expected an error for " << target;
    } catch (const TFileError& e) {
      EXPECT_EQ(std::string(e.what()), message);
      EXPECT_EQ(e.Path(), target);
    }
  }
  EXPECT_TRUE(fs::is_directory(taken));
  EXPECT_EQ(Listing(), std::vector<std::string>{"taken.pdf"});
  const auto target = dir_ / "out.pdf";
  WriteFile(target, "old");
  writer.SaveToFile(target);
  EXPECT_EQ(ReadFile(target).substr(0, 5), "%PDF-");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"out.pdf", "taken.pdf"})) << "no temporary file may stay behind";
}

std::string CorruptAt(std::string png, size_t offset, uint8_t value) {
  png[offset] = char(value);
  return png;
}

TEST_F(PdfFileTest, BadPngDataRaisesInsteadOfEndingTheProgram) {
  const std::string good = SceneRedPng();
  const std::string bad[] = {
      "",
      "not a png at all",
      good.substr(0, 8),
      good.substr(0, good.size() / 2),
      CorruptAt(good, 20, 0xFF),            // IHDR data changed, CRC left
      CorruptAt(good, good.size() - 20, 0),  // inside IDAT
  };
  TPdfWriter writer;
  Begin(writer);
  for (const std::string& png : bad) {
    try {
      writer.DrawPngImage(0, 10, 10, 10, reinterpret_cast<const uint8_t*>(png.data()), int32_t(png.size()));
      ADD_FAILURE() << "accepted " << png.size() << " bytes";
    } catch (const TError& e) {
      EXPECT_EQ(std::string(e.what()), "libHaru error: error_no=103B ");
    }
  }
  EXPECT_THROW(writer.DrawPngImage(0, 10, 10, 10, nullptr, 100), TError);
  // The writer is still usable, and the refused images left nothing behind.
  writer.DrawPngImage(0, 10, 10, 10, reinterpret_cast<const uint8_t*>(good.data()), int32_t(good.size()));
  writer.SaveToFile(dir_ / "after.pdf");
}

TEST_F(PdfFileTest, RawRgbImagesNeedSensibleSizes) {
  TPdfWriter writer;
  Begin(writer);
  const uint8_t rgb[6] = {};
  for (const auto& [w, h] : {std::pair{0, 1}, {1, 0}, {-1, 1}, {1, -5}, {65536, 65536}}) {
    EXPECT_THROW(writer.DrawRgbImage(0, 10, 10, 10, rgb, w, h), TError) << w << "x" << h;
  }
  EXPECT_THROW(writer.DrawRgbImage(0, 10, 10, 10, nullptr, 1, 1), TError);
}

TEST_F(PdfFileTest, PdftotextFindsTheText) {
  VM_REQUIRE_TOOL("pdftotext");
  TPdfWriter writer;
  DrawTestScene(writer, SceneRedPng());
  const auto path = dir_ / "scene.pdf";
  writer.SaveToFile(path);
  const auto text = RunCommand("pdftotext " + Q(path) + " -");
  EXPECT_EQ(text.Status, 0) << text.Output;
  EXPECT_NE(text.Output.find("Hello Vellumark"), std::string::npos) << text.Output;
}

// The same drawing through both writers, rendered by poppler and by librsvg:
// the pixels agree but for edge antialiasing (text, set in different fonts
// by the two writers, is left out), and a raw RGB image lands where asked.
TEST_F(PdfFileTest, PopplerRendersTheSceneAsRsvgRendersTheSvg) {
  VM_REQUIRE_TOOL("pdftoppm");
  VM_REQUIRE_TOOL("rsvg-convert");
  TPdfWriter pdf;
  DrawTestScene(pdf, SceneRedPng());
  // Raw pixels, two wide: red then blue, at 20..60 x 150..170 mm.
  const uint8_t rgb[6] = {255, 0, 0, 0, 0, 255};
  pdf.DrawRgbImage(20, 170, 40, 20, rgb, 2, 1);
  pdf.SaveToFile(dir_ / "scene.pdf");
  TSvgWriter svg;
  DrawTestScene(svg, SceneRedPng());
  svg.SaveToFile(dir_ / "scene.svg");

  const std::string size = std::to_string(kSceneRenderWidth) + " ";
  auto result = RunCommand("pdftoppm -png -singlefile -scale-to-x " + std::to_string(kSceneRenderWidth) +
                           " -scale-to-y " + std::to_string(kSceneRenderHeight) + " " + Q(dir_ / "scene.pdf") + " " +
                           Q(dir_ / "poppler"));
  ASSERT_EQ(result.Status, 0) << result.Output;
  result = RunCommand("rsvg-convert --background-color=white -w " + std::to_string(kSceneRenderWidth) + " -h " +
                      std::to_string(kSceneRenderHeight) + " -o " + Q(dir_ / "rsvg.png") + " " + Q(dir_ / "scene.svg"));
  ASSERT_EQ(result.Status, 0) << result.Output;
  TSceneRender poppler, rsvg;
  ASSERT_TRUE(LoadRender(dir_ / "poppler.png", poppler));
  ASSERT_TRUE(LoadRender(dir_ / "rsvg.png", rsvg));
  ExpectSceneLandmarks(poppler, "pdftoppm");
  EXPECT_TRUE(IsRed(poppler.AtMm(30, 160)));
  const uint8_t* blue = poppler.AtMm(50, 160);
  EXPECT_TRUE(blue[0] < 60 && blue[1] < 60 && blue[2] > 200);

  size_t differing = 0, compared = 0;
  for (int y = 0; y < kSceneTextTop; ++y) {
    if (y >= 150 * kScenePixelsPerMm - 2 && y <= 170 * kScenePixelsPerMm + 2) continue;  // the raw image
    for (int x = 0; x < kSceneRenderWidth; ++x) {
      const uint8_t* a = poppler.At(x, y);
      const uint8_t* b = rsvg.At(x, y);
      int diff = 0;
      for (int c = 0; c < 3; ++c) diff = std::max(diff, std::abs(int(a[c]) - int(b[c])));
      differing += diff > 64;
      ++compared;
    }
  }
  EXPECT_LT(differing, compared / 500) << differing << " of " << compared << " pixels differ";
}

}  // namespace
}  // namespace vellumark
