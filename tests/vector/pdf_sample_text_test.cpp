// Model texts exported by the export driver: poppler reads back every text
// line of the Japanese sample model as the SVG export gets it, and the text
// of a model made on Windows comes out in both documents as Windows shows it.
#include <gtest/gtest.h>

#include "app/export_fixture.h"
#include "support/no_progress.h"
#include "support/quiet_parser.h"
#include "unfold/pdo2yox.h"
#include "vector/text_translation.h"
#include "vector/vector_test_support.h"
#include "vector/yox2vector.h"

namespace vellumark {
namespace {

using namespace vellumark::test;

class PdfSampleTextTest : public TempDirTest {
 protected:
  // The model unfolded and exported with the driver's defaults: SVG for
  // format 1, PDF otherwise.
  static void Export(const TPdoStructure& model, const fs::path& path, int32_t format) {
    TNoProgress progress;
    PdoToYox2dTransform transform(model, progress);
    transform.Transform();
    TExportPageInfo page_info;
    transform.GetPageInfo(page_info);
    TYox2dVectorExport(model, transform.GetParts(), page_info).Export(path.string(), format, {});
  }
};

TEST_F(PdfSampleTextTest, JapaneseTextsComeBackThroughPdftotext) {
  const std::string sample = SamplePath("br_normal_ver1.pdo");
  VM_SKIP_WITHOUT_SAMPLE(sample);
  VM_REQUIRE_TOOL("pdftotext");
  TQuietParser reader;
  reader.LoadFile(sample);
  reader.ParseFile();
  const TPdoStructure model = reader.GetStructure();
  ASSERT_EQ(model.Header.Codepage, kShiftJisCodepage);
  const auto path = dir_ / "sample.pdf";
  Export(model, path, 0);

  const auto result = RunCommand("pdftotext -enc UTF-8 " + Q(path) + " - 2>&1");
  ASSERT_EQ(result.Status, 0) << result.Output;
  // The lines as the SVG export writes them.
  const std::unique_ptr<TTextTable> table = BuildTextTable(model);
  int non_ascii = 0;
  for (const TPdoTextBlock& block : model.TextBlocks) {
    for (const std::string& line : block.Lines) {
      const std::string& utf8 = table->Lookup(line);
      if (utf8.empty()) continue;
      non_ascii += utf8 != line;
      EXPECT_NE(result.Output.find(utf8), std::string::npos) << utf8 << "\n" << result.Output;
    }
  }
  EXPECT_GT(non_ascii, 0) << "the sample has Japanese text lines";
}

// A text line in the Western code page of Windows, with bytes from
// 0x80-0x9F (euro, curly quotes, en dash) and one from the Latin-1 half,
// written to a model file and read back: xmllint finds it in the SVG and
// pdftotext in the PDF as the Windows program shows it.
TEST_F(PdfSampleTextTest, WindowsTextComesOutAsWindowsShowsIt) {
  VM_REQUIRE_TOOL("pdftotext");
  VM_REQUIRE_TOOL("xmllint");
  if (TTextLocale::Process().FallbackCodeset() != TTextLocale::FromName("C").FallbackCodeset()) {
    GTEST_SKIP() << "the process locale reads such text in its own code page, "
                 << TTextLocale::Process().FallbackCodeset();
  }
  const TTestTexture picture = MakeTestTexture(4, 2, 1);
  TPdoStructure written = MakeFoldStripModel(picture);
  ASSERT_EQ(written.TextBlocks.size(), 1u);
  written.TextBlocks[0].Lines.clear();
  written.TextBlocks[0].Lines.push_back("\x35\x80\x20\x93\x71\x94\x20\x96\x20\x43\x61\x66\xE9");
  const std::vector<uint8_t> bytes = WritePdo(written);
  TQuietParser reader;
  reader.LoadBuffer(bytes.data(), bytes.size());
  reader.ParseFile();
  const TPdoStructure model = reader.GetStructure();
  const std::string shown = "5\u20ac \u201cq\u201d \u2013 Caf\u00e9";

  const auto svg = dir_ / "windows.svg";
  Export(model, svg, 1);
  const auto svg_text = RunCommand("xmllint --xpath \"string(//*[local-name()='text'])\" " + Q(svg));
  EXPECT_EQ(svg_text.Status, 0) << svg_text.Output;
  EXPECT_EQ(svg_text.Output, shown + "\n");

  const auto pdf = dir_ / "windows.pdf";
  Export(model, pdf, 0);
  const auto pdf_text = RunCommand("pdftotext -enc UTF-8 " + Q(pdf) + " - 2>&1");
  EXPECT_EQ(pdf_text.Status, 0) << pdf_text.Output;
  EXPECT_EQ(pdf_text.Output, shown + "\n\n\f");
}

}  // namespace
}  // namespace vellumark
