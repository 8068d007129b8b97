// Whole SVG and PDF exports of the real sample file, checked by the programs
// that read them: xmllint, Inkscape, rsvg-convert, qpdf and poppler. The
// exports are made once and shared by the checks.
#include <gtest/gtest.h>
#include <iconv.h>

#include <clocale>
#include <cmath>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "app/m_export_svg.h"
#include "raster/numeric_helpers.h"
#include "unfold/pdo2yox.h"
#include "vector/vector_test_support.h"
#include "support/quiet_parser.h"
#include "support/thread_count.h"

namespace vellumark {
namespace {

using namespace vellumark::test;

const std::string kSample = std::string(VM_SHARED_DIR) + "/samples/br_normal_ver1.pdo";

struct TSampleExports {
  fs::path Dir;
  std::shared_ptr<TPdoParser> Reader;
  // file name -> bytes
  std::map<std::string, std::string> Files;
};

TSampleExports* g_exports = nullptr;

class SampleExport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fs::exists(kSample)) return;
    g_exports = new TSampleExports;
    g_exports->Dir = fs::temp_directory_path() / ("vm_sample_export_" + std::to_string(::getpid()));
    fs::create_directories(g_exports->Dir);
    auto reader = std::make_shared<TQuietParser>();
    reader->LoadFile(kSample);
    reader->ParseFile();
    g_exports->Reader = reader;
    // The same exports in the C locale with 8 threads and in a locale with
    // decimal commas with 1 thread: their bytes must agree.
    const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    test::TThreadCount threads(1);
    Make("svg300-smooth-de.svg", 300, true, false, kAllLayers);
    Make("pdf300-smooth-de.pdf", 300, true, true, kAllLayers);
    std::setlocale(LC_ALL, "C");
    threads.Set(8);
    Make("svg300-smooth.svg", 300, true, false, kAllLayers);
    Make("pdf300-smooth.pdf", 300, true, true, kAllLayers);
    // The window's default layers (no faces, which SVG fills and PDF only
    // strokes), for comparing renders.
    Make("svg100.svg", 100, false, false, kDefaultLayers);
    Make("pdf100.pdf", 100, false, true, kDefaultLayers);
    if (!german) {
      g_exports->Files.erase("svg300-smooth-de.svg");
      g_exports->Files.erase("pdf300-smooth-de.pdf");
    }
  }
  static void TearDownTestSuite() {
    if (g_exports == nullptr) return;
    fs::remove_all(g_exports->Dir);
    delete g_exports;
    g_exports = nullptr;
  }
  static constexpr TExportOptions kAllLayers{true, true, true, true, true, true, false};
  static constexpr TExportOptions kDefaultLayers{true, true, false, true, true, false, false};

  static void Make(const std::string& name, int32_t dpi, bool smooth, bool pdf, const TExportOptions& options) {
    TProgressTracker tracker;
    TExportParams params;
    params.Progress = &tracker;
    params.FileName = (g_exports->Dir / name).string();
    params.Dpi = dpi;
    params.MinDpi = 100;
    params.SmoothTextures = smooth;
    params.ExportPdf = pdf;
    params.Options = options;
    ExportVector(g_exports->Reader->GetStructure(), params);
    g_exports->Files[name] = ReadFile(params.FileName);
  }
  void SetUp() override {
    if (g_exports == nullptr) GTEST_SKIP() << "sample " << kSample << " is not there";
  }
  static fs::path PathOf(const std::string& name) { return g_exports->Dir / name; }
};

TEST_F(SampleExport, SameBytesInEveryLocaleAndThreadCount) {
  if (!g_exports->Files.count("svg300-smooth-de.svg")) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  EXPECT_TRUE(g_exports->Files["svg300-smooth-de.svg"] == g_exports->Files["svg300-smooth.svg"]);
  EXPECT_TRUE(g_exports->Files["pdf300-smooth-de.pdf"] == g_exports->Files["pdf300-smooth.pdf"]);
}

TEST_F(SampleExport, SvgIsWellFormedAndHasTheSevenLayers) {
  VM_REQUIRE_TOOL("xmllint");
  for (const char* name : {"svg300-smooth.svg", "svg100.svg"}) {
    const auto lint = RunCommand("xmllint --huge --noout " + Q(PathOf(name)) + " 2>&1");
    EXPECT_EQ(lint.Status, 0) << name << ": " << lint.Output.substr(0, 2000);
  }
  const auto labels = RunCommand("xmllint --huge --xpath \"//*[@*[local-name()='groupmode']='layer']/@*[local-name()='label']\" " +
                                 Q(PathOf("svg300-smooth.svg")));
  EXPECT_EQ(labels.Output,
            " inkscape:label=\"tabs\"\n inkscape:label=\"foldlines-extended\"\n inkscape:label=\"faces\"\n"
            " inkscape:label=\"textures\"\n inkscape:label=\"outlines\"\n inkscape:label=\"foldlines\"\n"
            " inkscape:label=\"texts\"\n");

  VM_REQUIRE_TOOL("inkscape");
  const auto query = RunCommand("inkscape --query-all " + Q(PathOf("svg300-smooth.svg")) + " 2>/dev/null");
  ASSERT_EQ(query.Status, 0);
  // One line per object: its id, then its box. Keep the layers' lines.
  const std::set<std::string> layer_ids = {"tabs",     "foldlines-extended", "faces", "textures",
                                           "outlines", "foldlines",          "texts"};
  std::vector<std::string> groups;
  std::istringstream lines(query.Output);
  for (std::string line; std::getline(lines, line);) {
    const std::string id = line.substr(0, line.find(','));
    if (layer_ids.count(id)) groups.push_back(id);
  }
  EXPECT_EQ(groups, (std::vector<std::string>{"tabs", "foldlines-extended", "faces", "textures", "outlines",
                                              "foldlines", "texts"}));
}

// The sample's text lines, converted from Shift-JIS by iconv here, are in the
// SVG's text elements as UTF-8.
TEST_F(SampleExport, JapaneseTextsAreUtf8) {
  const TPdoStructure model = g_exports->Reader->GetStructure();
  const std::string& svg = g_exports->Files["svg300-smooth.svg"];
  int japanese = 0;
  for (const TPdoTextBlock& block : model.TextBlocks) {
    for (const std::string& line : block.Lines) {
      iconv_t cd = iconv_open("UTF-8", "CP932");
      ASSERT_NE(cd, iconv_t(-1));
      std::string in = line, out(line.size() * 4 + 4, '\0');
      char* ip = in.data();
      char* op = out.data();
      size_t il = in.size(), ol = out.size();
      ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), size_t(-1)) << line;
      iconv_close(cd);
      out.resize(out.size() - ol);
      if (out.find_first_of("&<>") != std::string::npos || out.empty()) continue;
      japanese += out != line;
      EXPECT_NE(svg.find(">" + out + "</text>"), std::string::npos) << out;
    }
  }
  EXPECT_GT(japanese, 0);
}

// The PDF has one A4 page per page cell that holds a part or a text block.
TEST_F(SampleExport, PdfIsCleanWithOnePagePerCell) {
  VM_REQUIRE_TOOL("qpdf");
  VM_REQUIRE_TOOL("pdfinfo");
  const TPdoStructure model = g_exports->Reader->GetStructure();
  TProgressTracker tracker;
  PdoToYox2dTransform transform(model, tracker);
  transform.Transform();
  TExportPageInfo info;
  transform.GetPageInfo(info);
  std::set<std::pair<int32_t, int32_t>> cells;
  for (const auto& part : transform.GetParts())
    if (!part->Outlines.Empty()) cells.insert({std::max(0, part->PageRow), std::max(0, part->PageCol)});
  for (const TPdoTextBlock& block : model.TextBlocks)
    cells.insert({std::max(0, FloorToInt32(float(block.BoundingBox.Top) / info.PrintableH)),
                  std::max(0, FloorToInt32(float(block.BoundingBox.Left) / info.PrintableW))});
  EXPECT_GE(cells.size(), 1u);

  for (const char* name : {"pdf100.pdf", "pdf300-smooth.pdf"}) {
    SCOPED_TRACE(name);
    const auto check = RunCommand("qpdf --check " + Q(PathOf(name)) + " 2>&1");
    EXPECT_EQ(check.Status, 0) << check.Output;
    EXPECT_NE(check.Output.find("No syntax or stream encoding errors found"), std::string::npos) << check.Output;
    const auto pdfinfo = RunCommand("pdfinfo " + Q(PathOf(name)));
    EXPECT_TRUE(std::regex_search(pdfinfo.Output, std::regex("Pages: +" + std::to_string(cells.size()) + "\n")))
        << pdfinfo.Output;
    EXPECT_TRUE(std::regex_search(pdfinfo.Output, std::regex("Page size: +595\\.2[0-9]* x 841\\.8[0-9]* pts \\(A4\\)")))
        << pdfinfo.Output;
  }
}

// Page 1 of the PDF and the same area of the SVG, each drawn by another
// program, look alike. The SVG shows the whole layout from the sheet's
// corner (0, 0), the PDF page starts a margin before it; only the printable
// area of cell (0, 0) is compared, since the SVG shows the next cells' content
// beyond it.
TEST_F(SampleExport, PdfPageAndSvgRenderAlike) {
  VM_REQUIRE_TOOL("pdftoppm");
  VM_REQUIRE_TOOL("rsvg-convert");
  VM_REQUIRE_TOOL("convert");
  constexpr int kPxPerMm = 2;
  const auto pdf = RunCommand("pdftoppm -f 1 -l 1 -singlefile -r " + std::to_string(kPxPerMm * 25.4) + " " +
                              Q(PathOf("pdf100.pdf")) + " " + Q(PathOf("page1")) + " 2>&1");
  ASSERT_EQ(pdf.Status, 0) << pdf.Output;
  const auto svg = RunCommand("rsvg-convert -b white -w " + std::to_string(210 * kPxPerMm) + " -h " +
                              std::to_string(297 * kPxPerMm) + " -o " + Q(PathOf("svg.png")) + " " +
                              Q(PathOf("svg100.svg")) + " 2>&1 && convert " + Q(PathOf("svg.png")) +
                              " -background white -flatten " + Q(PathOf("svg.ppm")) + " 2>&1");
  ASSERT_EQ(svg.Status, 0) << svg.Output;
  TPpm page, drawing;
  ASSERT_TRUE(ReadPpm(PathOf("page1.ppm"), page));
  ASSERT_TRUE(ReadPpm(PathOf("svg.ppm"), drawing));
  const TPdoStructure model = g_exports->Reader->GetStructure();
  const int margin_x = model.Settings.HorizontalMargin * kPxPerMm;
  const int margin_y = model.Settings.VerticalMargin * kPxPerMm;
  const int width = 210 * kPxPerMm - 2 * margin_x, height = 297 * kPxPerMm - 2 * margin_y;
  ASSERT_GE(page.Width, width + margin_x);
  ASSERT_GE(page.Height, height + margin_y);
  double difference = 0;
  int64_t inked = 0, far = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* a = page.At(x + margin_x, y + margin_y);
      const uint8_t* b = drawing.At(x, y);
      int pixel = 0;
      for (int c = 0; c < 3; ++c) pixel = std::max(pixel, std::abs(int(a[c]) - int(b[c])));
      difference += pixel;
      far += pixel > 128;
      inked += a[0] < 200 || a[1] < 200 || a[2] < 200;
    }
  }
  const double pixels = double(width) * height;
  EXPECT_GT(inked, pixels / 50) << "page 1 is nearly blank";
  // A shift of 1 mm gives about 14 and 4 %; the two renderers differ by about 4.5 and 0.5 %.
  EXPECT_LT(difference / pixels, 7.0);
  EXPECT_LT(double(far) / pixels, 0.015);
}

}  // namespace
}  // namespace vellumark
