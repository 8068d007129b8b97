// The Japanese sample model exported to PDF by the export driver: poppler
// reads back every text line as the SVG export gets it.
#include <gtest/gtest.h>

#include "support/no_progress.h"
#include "support/quiet_parser.h"
#include "unfold/pdo2yox.h"
#include "vector/text_translation.h"
#include "vector/vector_test_support.h"
#include "vector/yox2vector.h"

namespace vellumark {
namespace {

using namespace vellumark::test;

class PdfSampleTextTest : public TempDirTest {};

TEST_F(PdfSampleTextTest, JapaneseTextsComeBackThroughPdftotext) {
  const std::string sample = SamplePath("br_normal_ver1.pdo");
  VM_SKIP_WITHOUT_SAMPLE(sample);
  VM_REQUIRE_TOOL("pdftotext");
  TQuietParser reader;
  reader.LoadFile(sample);
  reader.ParseFile();
  const TPdoStructure model = reader.GetStructure();
  ASSERT_EQ(model.Header.Codepage, kShiftJisCodepage);
  TNoProgress progress;
  PdoToYox2dTransform transform(model, progress);
  transform.Transform();
  TExportPageInfo page_info;
  transform.GetPageInfo(page_info);
  const auto path = dir_ / "sample.pdf";
  TYox2dVectorExport(model, transform.GetParts(), page_info).Export(path.string(), 0, {});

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

}  // namespace
}  // namespace vellumark
