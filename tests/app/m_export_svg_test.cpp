// The export job on a small model: its states and counts, its options, its
// failures and the thread that carries it.
#include "app/m_export_svg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <thread>
#include <vector>

#include "app/export_fixture.h"
#include "platform/error.h"
#include "support/test_tools.h"
#include "vector/vector_test_support.h"
#include "support/quiet_parser.h"

namespace vellumark {
namespace {

using namespace vellumark::test;

std::shared_ptr<const TPdoParser> Load(const TPdoStructure& model) {
  const std::vector<uint8_t> bytes = WritePdo(model);
  auto parser = std::make_shared<TQuietParser>();
  parser->LoadBuffer(bytes.data(), bytes.size());
  parser->ParseFile();
  return parser;
}

// Waits until no export thread runs; false after a minute.
// Standard Base64 without line breaks.
std::string Base64Decode(const std::string& text) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char* at = std::strchr(alphabet, c);
    if (c == '=' || at == nullptr) break;
    bits = (bits << 6) | uint32_t(at - alphabet);
    if ((count += 6) >= 8) out += char((bits >> (count -= 8)) & 0xFF);
  }
  return out;
}

const char* const kSmallModelSvg = R"svg(<?xml version="1.0" encoding="UTF-8" standalone="no"?>
<!-- Created with Vellumark --> 
<svg xmlns:svg="http://www.w3.org/2000/svg" xmlns="http://www.w3.org/2000/svg" xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape" xmlns:xlink="http://www.w3.org/1999/xlink" version="1.1" 
width="210mm" height="297mm" viewBox="0 0 210 297">
<defs>
<clipPath clipPathUnits="userSpaceOnUse" id="clip0">
 <path d="M 20.000, 30.000 20.000, 40.000 30.000, 40.000 40.000, 30.000 30.000, 30.000 Z" style="stroke:#000;fill:none;stroke-width:0.1"/>
</clipPath>
</defs>
<g id="tabs" inkscape:groupmode="layer" inkscape:label="tabs">
 <path d="M 30.000, 30.000 27.113, 25.000 22.887, 25.000 20.000, 30.000 Z" style="stroke:#000;fill:none;stroke-width:0.1"/>
</g>
<g id="foldlines-extended" inkscape:groupmode="layer" inkscape:label="foldlines-extended">
 <path d="M 30.000, 44.000 30.000, 26.000 " style="stroke:#808080;stroke-width:0.1;stroke-dasharray:1,1"/>
 <path d="M 17.172, 42.828 32.828, 27.172 " style="stroke:#000;fill:none;stroke-width:0.1"/>
</g>
<g id="faces" inkscape:groupmode="layer" inkscape:label="faces">
 <path d="M 20.000, 30.000 20.000, 40.000 30.000, 30.000 Z" style="stroke:#000;fill:#088;stroke-width:0.1"/>
 <path d="M 30.000, 30.000 20.000, 40.000 30.000, 40.000 Z" style="stroke:#000;fill:#088;stroke-width:0.1"/>
 <path d="M 30.000, 30.000 30.000, 40.000 40.000, 30.000 Z" style="stroke:#000;fill:#088;stroke-width:0.1"/>
</g>
<g id="textures" inkscape:groupmode="layer" inkscape:label="textures">
<image x="100.000" y="60.000" width="30.000" height="15.000" preserveAspectRatio="none" xlink:href="data:image/png;base64,..."/>
<image x="20.000" y="30.000" width="20.000" height="10.000" preserveAspectRatio="none" clip-path="url(#clip0)" xlink:href="data:image/png;base64,..."/>
</g>
<g id="outlines" inkscape:groupmode="layer" inkscape:label="outlines">
 <path d="M 20.000, 30.000 20.000, 40.000 30.000, 40.000 40.000, 30.000 30.000, 30.000 Z" style="stroke:#000;fill:none;stroke-width:0.1"/>
</g>
<g id="foldlines" inkscape:groupmode="layer" inkscape:label="foldlines">
 <path d="M 30.000, 40.000 30.000, 30.000 " style="stroke:#808080;stroke-width:0.1;stroke-dasharray:1,1"/>
 <path d="M 20.000, 40.000 30.000, 30.000 " style="stroke:#000;fill:none;stroke-width:0.1"/>
</g>
<g id="texts" inkscape:groupmode="layer" inkscape:label="texts">
<text x="50.000" y="26.000" style="font-size:5px;fill:#000000;stroke:none;font-family:Arial;">Fold &amp; glue</text>
<text x="50.000" y="32.000" style="font-size:5px;fill:#000000;stroke:none;font-family:Arial;">&lt;strip&gt;</text>
</g>
</svg>
)svg";

bool WaitForJobs() {
  for (int i = 0; i < 6000 && TVectorExportThread::Running() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return TVectorExportThread::Running() == 0;
}

class ExportJobTest : public TScratchDirTest {
 protected:
  void SetUp() override {
    TScratchDirTest::SetUp();
    picture_ = MakeTestTexture(4, 2, 3);
    reader_ = Load(MakeFoldStripModel(picture_));
  }
  TExportParams Params(const std::string& name) {
    TExportParams params;
    params.Progress = &tracker_;
    params.FileName = (dir_ / name).string();
    params.Dpi = 150;
    params.MinDpi = 100;
    params.Options = {true, true, true, true, true, true, false};
    return params;
  }
  std::string Export(TExportParams params) {
    ExportVector(reader_->GetStructure(), params);
    return ReadFile(params.FileName);
  }

  TTestTexture picture_;
  std::shared_ptr<const TPdoParser> reader_;
  TProgressTracker tracker_;
};

TEST_F(ExportJobTest, EndsFinishedWithTheTexturePassCounts) {
  tracker_.BeginParts(99);
  Export(Params("a.svg"));
  EXPECT_EQ(tracker_.GetState(), TProgressTracker::kFinished);
  EXPECT_EQ(tracker_.GetTotal(), 1);
  EXPECT_EQ(tracker_.GetDone(), 1);
}

// Nothing to draw: the texture pass counts 0 of 0 and the file is written
// all the same, with its empty layers.
TEST_F(ExportJobTest, ModelsWithoutPartsOnThePagesStillGiveAFile) {
  TPdoStructure off_page = MakeFoldStripModel(picture_);
  off_page.Parts[0].BoundingBox.Left = -500;  // wholly left of the first sheet
  off_page.TextBlocks.clear();
  off_page.Images.clear();
  const TPdoStructure empty = MakeMinimalModel(5);
  for (const TPdoStructure* model : std::initializer_list<const TPdoStructure*>{&off_page, &empty}) {
    reader_ = Load(*model);
    tracker_.BeginParts(99);
    const std::string svg = Export(Params("a.svg"));
    EXPECT_EQ(tracker_.GetState(), TProgressTracker::kFinished);
    EXPECT_EQ(tracker_.GetTotal(), 0);
    EXPECT_EQ(tracker_.GetDone(), 0);
    EXPECT_NE(svg.find("<g id=\"texts\" inkscape:groupmode=\"layer\" inkscape:label=\"texts\">\n</g>"),
              std::string::npos);
    EXPECT_EQ(svg.find("<path"), std::string::npos);
  }
}

TEST_F(ExportJobTest, ResolutionIsRaisedToTheMinimum) {
  auto params = [&](const char* name, int32_t dpi, int32_t min_dpi) {
    TExportParams p = Params(name);
    p.Dpi = dpi;
    p.MinDpi = min_dpi;
    return p;
  };
  const std::string raised = Export(params("a.svg", 100, 300));
  EXPECT_EQ(raised, Export(params("b.svg", 300, 300)));
  EXPECT_NE(raised, Export(params("c.svg", 100, 100)));
}

TEST_F(ExportJobTest, DebugLayerIsNeverDrawn) {
  TExportParams params = Params("a.svg");
  params.Options.Debug = true;
  const std::string svg = Export(params);
  EXPECT_EQ(svg.find("debug"), std::string::npos);
  EXPECT_NE(svg.find("inkscape:label=\"texts\""), std::string::npos);
}

// Each way a job can fail: the tracker stays where the job stopped, the
// failure and its message can be read, and the file that was there is kept.
TEST_F(ExportJobTest, FailedJobsSayWhyAndKeepTheOldFile) {
  TPdoStructure no_page = MakeFoldStripModel(picture_);
  no_page.Settings.VerticalMargin = 200;  // wider than half the paper
  const std::shared_ptr<const TPdoParser> no_page_reader = Load(no_page);
  fs::create_directories(dir_ / "folder.svg");
  WriteFile(dir_ / "folder.svg" / "inside", "x");
  WriteFile(dir_ / "old.svg", "old");
  const struct {
    const char* What;
    std::shared_ptr<const TPdoParser> Reader;
    std::string Target;
    bool Pdf;
    int32_t State;
  } cases[] = {
      {"missing folder", reader_, (dir_ / "none" / "a.svg").string(), false, TProgressTracker::kSavingParts},
      {"missing folder, PDF", reader_, (dir_ / "none" / "a.pdf").string(), true, TProgressTracker::kSavingParts},
      {"read-only folder", reader_, "/proc/vellumark-export-test.svg", false, TProgressTracker::kSavingParts},
      {"target is a folder", reader_, (dir_ / "folder.svg").string(), false, TProgressTracker::kSavingParts},
      {"no printable area", no_page_reader, (dir_ / "old.svg").string(), false, TProgressTracker::kProcessingParts},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TExportParams params = Params("unused");
    params.FileName = c.Target;
    params.ExportPdf = c.Pdf;
    // The same job on this thread gives the message the thread should store.
    std::string expected;
    try {
      ExportVector(c.Reader->GetStructure(), params);
    } catch (const std::exception& e) {
      expected = e.what();
    }
    EXPECT_FALSE(expected.empty());

    tracker_.Reset();
    TVectorExportThread::Start(c.Reader, params);
    ASSERT_TRUE(WaitForJobs());
    std::string message;
    ASSERT_TRUE(tracker_.GetFailure(message));
    EXPECT_EQ(message, expected);
    EXPECT_EQ(tracker_.GetState(), c.State);
  }
  EXPECT_EQ(ReadFile(dir_ / "old.svg"), "old");
  EXPECT_EQ(ReadFile(dir_ / "folder.svg" / "inside"), "x");
  EXPECT_FALSE(fs::exists("/proc/vellumark-export-test.svg"));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"folder.svg", "old.svg"}));  // no temporary left behind
}

// The thread holds the reader: dropping every other reference while the job
// runs leaves the model and its textures in place (the sanitizers watch).
TEST_F(ExportJobTest, ThreadKeepsTheReaderAlive) {
  tracker_.Reset();
  TExportParams params = Params("a.pdf");
  params.ExportPdf = true;
  TVectorExportThread::Start(std::move(reader_), params);
  reader_.reset();
  ASSERT_TRUE(WaitForJobs());
  std::string message;
  EXPECT_FALSE(tracker_.GetFailure(message)) << message;
  EXPECT_EQ(tracker_.GetState(), TProgressTracker::kFinished);
  VM_REQUIRE_TOOL("qpdf");
  const auto check = RunCommand("qpdf --check " + Q(dir_ / "a.pdf") + " 2>&1");
  EXPECT_EQ(check.Status, 0) << check.Output;
}

// The whole SVG of the small model, written out in full: the layers in their
// order, the flap's points V1, P4, P3, V2, the fold lines lengthened by 4 mm
// at each end, the text lines one step apart, the picture where the model
// puts it and the part's texture under its own clip path. Embedded images
// are compared after decoding.
TEST_F(ExportJobTest, SvgOfTheSmallModel) {
  const std::string svg = Export(Params("a.svg"));
  std::vector<std::string> images;
  const std::regex data_uri("base64,([^\"]*)\"");
  std::string text;
  auto last = svg.cbegin();
  for (std::sregex_iterator it(svg.begin(), svg.end(), data_uri), end; it != end; ++it) {
    images.push_back((*it)[1].str());
    text.append(last, (*it)[1].first);
    text += "...\"";
    last = (*it)[0].second;
  }
  text.append(last, svg.cend());
  EXPECT_EQ(text, kSmallModelSvg);

  ASSERT_EQ(images.size(), 2u);
  // The picture: the model's 4 x 2 texture as it is.
  const test::TLibpngImage picture = test::DecodePngWithLibpng(Base64Decode(images[0]));
  ASSERT_TRUE(picture.Ok) << picture.Message;
  EXPECT_EQ(picture.Width, 4);
  EXPECT_EQ(picture.Height, 2);
  EXPECT_EQ(picture.Rgb, picture_.Pixels);
  // The part's texture: 20 x 10 mm at 100 DPI, the paper colour where the
  // faces are.
  const test::TLibpngImage texture = test::DecodePngWithLibpng(Base64Decode(images[1]));
  ASSERT_TRUE(texture.Ok) << texture.Message;
  const int width = texture.Width;
  const std::vector<uint8_t>& rgb = texture.Rgb;
  EXPECT_EQ(width, 78);
  EXPECT_EQ(texture.Height, 39);
  const uint8_t* inside = &rgb[(size_t(10) * width + 20) * 3];
  EXPECT_EQ(std::vector<uint8_t>(inside, inside + 3), (std::vector<uint8_t>{255, 128, 64}));
}

}  // namespace
}  // namespace vellumark
