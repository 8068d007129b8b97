/*
 * Tests TSvgWriter by comparing the exact text it writes against documents built here. Document
 * assembles the expected output from the fixed header, a defs block and one layer group per layer.
 * Written serialises a writer through a memory stream, and Path formats one path element with a
 * style. The parameterised cases each draw into one selected layer and list the lines expected in
 * that layer and in defs. Plain tests cover layer order, calling-order errors, locale-independent
 * numbers and saving to disk, and the file tests hand a saved scene to xmllint, rsvg-convert and
 * inkscape when those tools are installed.
 */
#include "vector/svg_writer.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <limits>

#include "platform/byte_stream.h"
#include "platform/error.h"
#include "vector/vector_test_scene.h"
#include "vector/vector_test_support.h"

namespace vellumark {
namespace {

using namespace vellumark::test;

// Non-finite inputs; the writer must drop any element that contains one rather than print it.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Every expected document starts with this header. Page size and viewBox stay fixed at 210 by 297
// whatever NewPage is given, as the PagesOriginsAndRawImagesChangeNothing case expects.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
    "<!-- Created with Vellumark --> \n"
    "<svg xmlns:svg=\"http://www.w3.org/2000/svg\" xmlns=\"http://www.w3.org/2000/svg\" "
    "xmlns:inkscape=\"http://www.inkscape.org/namespaces/inkscape\" "
    "xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"1.1\" \n"
    "width=\"210mm\" height=\"297mm\" viewBox=\"0 0 210 297\">\n";

// The style a fresh writer uses, and the one SetDashedLine switches to; style table entry 3
// produces the same dashed string.
const std::string kSolid = "stroke:#000;fill:none;stroke-width:0.1";
const std::string kDashed = "stroke:#808080;stroke-width:0.1;stroke-dasharray:1,1";

// The default style is kSolid because that is what a writer writes until a style call changes it.
std::string Path(const std::string& d, const std::string& style = kSolid) {
  return " <path d=\"" + d + "\" style=\"" + style + "\"/>";
}

// One layer's name and its element lines, in the order they were drawn.
struct TLayerText {
  std::string Name;
  std::vector<std::string> Lines;
};

// The document text the writer must produce for these defs and layers.
std::string Document(const std::vector<std::string>& defs, const std::vector<TLayerText>& layers) {
  // Each defs line and each layer line gets its own newline. The layer name serves as both the
  // group id and its label, and layers follow the order of the vector, which the tests keep equal
  // to AddLayer order.
  std::string doc = kHead + "<defs>\n";
  for (const auto& line : defs) doc += line + "\n";
  doc += "</defs>\n";
  for (const auto& layer : layers) {
    doc += "<g id=\"" + layer.Name + "\" inkscape:groupmode=\"layer\" inkscape:label=\"" + layer.Name + "\">\n";
    for (const auto& line : layer.Lines) doc += line + "\n";
    doc += "</g>\n";
  }
  return doc + "</svg>\n";
}

// WriteDocument is const, so serialising twice must give the same text; the save tests rely on
// this to compare a file with a fresh serialisation.
std::string Written(const TSvgWriter& writer) {
  TMemoryStream stream;
  writer.WriteDocument(stream);
  return stream.AsString();
}

// Turns raw byte literals into strings; such literals are split, as in "\x01" "B", so a hex escape
// does not absorb the letter after it.
std::string Bytes(std::string_view s) { return std::string(s); }

// Name becomes the test name suffix, Draw makes the calls, Layer and Defs hold the lines expected
// in layer "l" and in defs.
struct TElementCase {
  const char* Name;
  std::function<void(TSvgWriter&)> Draw;
  std::vector<std::string> Layer;
  std::vector<std::string> Defs = {};
};

class SvgElementTest : public ::testing::TestWithParam<TElementCase> {};

// Every case draws into a writer with one selected layer "l".
TEST_P(SvgElementTest, WritesExactLines) {
  const TElementCase& c = GetParam();
  TSvgWriter writer;
  // The first layer added gets index 0.
  ASSERT_EQ(writer.AddLayer("l"), 0);
  // Adding a layer does not select it, and drawing with no layer selected throws, so each case
  // selects layer 0 first.
  writer.SelectLayer(0);
  c.Draw(writer);
  EXPECT_EQ(Written(writer), Document(c.Defs, {{"l", c.Layer}}));
}

const TVectorPoint kTriangle[] = {{0, 0}, {10, 0}, {10, 5}};
const TVectorPoint kSegment[] = {{1, 2}, {3, 4}};
// Four bytes that are base64-encoded into the image's data URI; cases that pass a length of 3
// encode only the first three.
const uint8_t kAbcd[] = {'a', 'b', 'c', 'd'};

INSTANTIATE_TEST_SUITE_P(
    Cases, SvgElementTest,
    ::testing::Values(
        TElementCase{"OpenSegmentEndsWithABlank", [](TSvgWriter& w) { w.DrawLinePts(kSegment); },
                     {Path("M 1.000, 2.000 3.000, 4.000 ")}},
        TElementCase{"DrawLineIsDrawLinePts", [](TSvgWriter& w) { w.DrawLine(1, 2, 3, 4); },
                     {Path("M 1.000, 2.000 3.000, 4.000 ")}},
        TElementCase{"ClosedTriangle", [](TSvgWriter& w) { w.DrawPolygon(kTriangle, 3); },
                     {Path("M 0.000, 0.000 10.000, 0.000 10.000, 5.000 Z")}},
        TElementCase{"ClosedSinglePoint",
                     [](TSvgWriter& w) {
                       // A polygon of one point still writes a move and a close.
                       const TVectorPoint p{1, 2};
                       w.DrawPolygon(&p, 1);
                     },
                     {Path("M 1.000, 2.000 Z")}},
        TElementCase{"NegativeAndLargeValues",
                     [](TSvgWriter& w) {
                       // Numbers get exactly three decimals, so 0.0625 is written as 0.062 and
                       // large values keep all their integer digits.
                       const TVectorPoint p[] = {{-1.5f, -0.25f}, {123456.789f, 0.0625f}};
                       w.DrawLinePts(p);
                     },
                     {Path("M -1.500, -0.250 123456.789, 0.062 ")}},
        TElementCase{"StyleTableAndLineStyles",
                     [](TSvgWriter& w) {
                       // Steps through every entry of the style table; the expected list shows
                       // entries 0 and 1 both solid, entry 3 equal to the dashed style.
                       for (int32_t i = 0; i < kSvgStyleCount; ++i) {
                         w.SetStyle(i);
                         // A count of 1 draws only the first point, which keeps each expected path
                         // short.
                         w.DrawPolygon(kTriangle, 1);
                       }
                       // The dashed and solid line calls give the same strings as table entries 3
                       // and 0.
                       w.SetDashedLine();
                       w.DrawPolygon(kTriangle, 1);
                       w.SetSolidLine();
                       w.DrawPolygon(kTriangle, 1);
                     },
                     {Path("M 0.000, 0.000 Z", kSolid), Path("M 0.000, 0.000 Z", kSolid),
                      Path("M 0.000, 0.000 Z", "stroke:#000;fill:#fff;stroke-width:0.1"),
                      Path("M 0.000, 0.000 Z", kDashed), Path("M 0.000, 0.000 Z", "stroke:#808080;stroke-width:0.1"),
                      Path("M 0.000, 0.000 Z", "stroke:#000;fill:#088;stroke-width:0.1"),
                      Path("M 0.000, 0.000 Z", kDashed), Path("M 0.000, 0.000 Z", kSolid)}},
        TElementCase{"ImageTopEdgeAndBase64",
                     [](TSvgWriter& w) { w.DrawPngImage(10, 30, 20, 5.5f, kAbcd, 4); },
                     {"<image x=\"10.000\" y=\"24.500\" width=\"20.000\" height=\"5.500\" preserveAspectRatio=\"none\""
                      " xlink:href=\"data:image/png;base64,YWJjZA==\"/>"}},
        TElementCase{"ClipGroupsNumberTheirClipPaths",
                     [](TSvgWriter& w) {
                       const TVectorPoint square[] = {{20, 20}, {30, 20}, {30, 30}};
                       const TVectorPoly polys[] = {{kTriangle, 3}, {square, 3}};
                       // Clip paths go into defs with numbered ids; an image drawn between
                       // BeginClip and EndClip refers to the current one.
                       w.BeginClip();
                       // The expected clip0 path joins both polygons of polys into a single d
                       // attribute, each closed with Z.
                       w.ClipPolygons(polys, 1);
                       // Images are placed by their bottom edge: the written y is y minus height,
                       // here 10 - 10 = 0, and 30 - 5.5 = 24.5 in the image case above.
                       w.DrawPngImage(0, 10, 10, 10, kAbcd, 3);
                       w.EndClip();
                       // After EndClip the image carries no clip-path attribute.
                       w.DrawPngImage(0, 10, 10, 10, kAbcd, 3);
                       w.SetDashedLine();  // clip paths take the current style
                       // The second clip on the same writer gets id clip1; numbers count up per
                       // writer.
                       w.BeginClip();
                       w.ClipPolygon(square, 3);
                       w.DrawPngImage(0, 10, 10, 10, kAbcd, 3);
                       w.EndClip();
                     },
                     {"<image x=\"0.000\" y=\"0.000\" width=\"10.000\" height=\"10.000\" preserveAspectRatio=\"none\""
                      " clip-path=\"url(#clip0)\" xlink:href=\"data:image/png;base64,YWJj\"/>",
                      "<image x=\"0.000\" y=\"0.000\" width=\"10.000\" height=\"10.000\" preserveAspectRatio=\"none\""
                      " xlink:href=\"data:image/png;base64,YWJj\"/>",
                      "<image x=\"0.000\" y=\"0.000\" width=\"10.000\" height=\"10.000\" preserveAspectRatio=\"none\""
                      " clip-path=\"url(#clip1)\" xlink:href=\"data:image/png;base64,YWJj\"/>"},
                     {"<clipPath clipPathUnits=\"userSpaceOnUse\" id=\"clip0\">",
                      Path("M 0.000, 0.000 10.000, 0.000 10.000, 5.000 ZM 20.000, 20.000 30.000, 20.000 30.000, 30.000 Z"),
                      "</clipPath>", "<clipPath clipPathUnits=\"userSpaceOnUse\" id=\"clip1\">",
                      Path("M 20.000, 20.000 30.000, 20.000 30.000, 30.000 Z", kDashed), "</clipPath>"}},
        TElementCase{"TextIsEscaped", [](TSvgWriter& w) { w.DrawText(5, -6.25f, "a<b>&c", 3); },
                     {"<text x=\"5.000\" y=\"-6.250\" style=\"font-size:3px;fill:#000000;stroke:none;"
                      "font-family:Arial;\">a&lt;b&gt;&amp;c</text>"}},
        TElementCase{"JapaneseFontFamily",
                     [](TSvgWriter& w) {
                       // Passing true switches the font family written for every later text
                       // element.
                       w.BeginDocument(true);
                       // Valid UTF-8 passes through unchanged.
                       w.DrawText(0, 0, "\xE6\x97\xA5\xE6\x9C\xAC", 12);
                     },
                     {"<text x=\"0.000\" y=\"0.000\" style=\"font-size:12px;fill:#000000;stroke:none;"
                      "font-family:MS Gothic;\">\xE6\x97\xA5\xE6\x9C\xAC</text>"}},
        // Untranslated names reach the writer too: nothing may break the XML.
        TElementCase{"TextNeverBreaksTheDocument",
                     [](TSvgWriter& w) { w.DrawText(0, 0, Bytes("A\x01" "B\x7F\tC\xFF\xC3(D\xEF\xBF\xBE" "E\"'"), 1); },
                     {"<text x=\"0.000\" y=\"0.000\" style=\"font-size:1px;fill:#000000;stroke:none;"
                      "font-family:Arial;\">AB\x7F\tC\xEF\xBF\xBD\xEF\xBF\xBD(DE\"'</text>"}},
        TElementCase{"NonFiniteElementsAreSkipped",
                     [](TSvgWriter& w) {
                       // One NaN point drops the whole polygon, not just that point.
                       const TVectorPoint bad[] = {{0, 0}, {kNaN, 1}, {2, 2}};
                       // An infinite coordinate drops the line too.
                       const TVectorPoint inf[] = {{kInf, 0}, {1, 1}};
                       w.DrawPolygon(bad, 3);
                       w.DrawLinePts(inf);
                       w.DrawLine(0, 0, 1, -kInf);
                       // A NaN width drops the image.
                       w.DrawPngImage(0, 10, kNaN, 10, kAbcd, 4);
                       w.DrawPngImage(0, 3e38f, 1, -3e38f, kAbcd, 4);  // top edge overflows
                       // A NaN position drops the text.
                       w.DrawText(kNaN, 0, "x", 3);
                       // A polygon with zero points writes nothing.
                       w.DrawPolygon(kTriangle, 0);
                       w.DrawPolygon(bad, 1);  // the finite first point alone
                     },
                     {Path("M 0.000, 0.000 Z")}},
        TElementCase{"BadClipPolygonsAreLeftOut",
                     [](TSvgWriter& w) {
                       // The NaN polygon is left out of the clip while the finite ones stay.
                       const TVectorPoint bad[] = {{kNaN, 0}, {1, 1}};
                       const TVectorPoly some[] = {{bad, 2}, {kTriangle, 1}, {kTriangle, 0}};
                       const TVectorPoly none[] = {{bad, 2}};
                       w.BeginClip();
                       w.ClipPolygons(some, 2);
                       // A clip with no drawing inside still writes its clipPath into defs.
                       w.EndClip();
                       w.BeginClip();
                       // A clip with no usable polygon still writes its clipPath with an empty d,
                       // and the next id is still used up.
                       w.ClipPolygons(none, 0);
                       w.EndClip();
                     },
                     {},
                     {"<clipPath clipPathUnits=\"userSpaceOnUse\" id=\"clip0\">", Path("M 0.000, 0.000 Z"),
                      "</clipPath>", "<clipPath clipPathUnits=\"userSpaceOnUse\" id=\"clip1\">", Path(""),
                      "</clipPath>"}},
        TElementCase{"PagesOriginsAndRawImagesChangeNothing",
                     [](TSvgWriter& w) {
                       // NewPage, SetLineWidth and SetOrigin leave the output as it was:
                       // stroke-width stays 0.1 and coordinates are not shifted.
                       w.NewPage(100, 50);
                       w.SetLineWidth(3);
                       w.SetOrigin(50, 60);
                       w.DrawPolygon(kTriangle, 1);
                       w.NewPage(210, 297);
                       w.SetOrigin(-7, 9);
                       // Raw RGB images produce no element at all.
                       w.DrawRgbImage(0, 10, 10, 10, kAbcd, 1, 1);
                       w.DrawPolygon(kTriangle, 1);
                     },
                     {Path("M 0.000, 0.000 Z"), Path("M 0.000, 0.000 Z")}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(SvgWriterTest, EmptyDocumentHoldsEveryLayerAsAnEmptyGroup) {
  TSvgWriter writer;
  const char* names[] = {"tabs", "foldlines-extended", "faces", "textures", "outlines", "foldlines", "texts"};
  // AddLayer returns indices in the order the layers are added.
  for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(writer.AddLayer(names[i]), i);
  // With no drawing, every layer is still written as an empty group, in adding order.
  writer.BeginDocument(false);
  std::vector<TLayerText> layers;
  for (const char* name : names) layers.push_back({name, {}});
  EXPECT_EQ(Written(writer), Document({}, layers));
}

TEST(SvgWriterTest, LayersKeepTheirOwnLinesAndAddingDoesNotSelect) {
  TSvgWriter writer;
  writer.AddLayer("a");
  writer.SelectLayer(0);
  writer.AddLayer("b");  // "a" stays current
  writer.DrawLine(0, 0, 1, 1);
  writer.SelectLayer(1);
  writer.DrawLine(2, 2, 3, 3);
  writer.SelectLayer(0);
  writer.DrawLine(4, 4, 5, 5);
  // Lines are grouped under their layer, not interleaved in drawing order, so the two lines of "a"
  // are written together.
  EXPECT_EQ(Written(writer),
            Document({}, {{"a", {Path("M 0.000, 0.000 1.000, 1.000 "), Path("M 4.000, 4.000 5.000, 5.000 ")}},
                          {"b", {Path("M 2.000, 2.000 3.000, 3.000 ")}}}));
}

TEST(SvgWriterTest, BrokenCallingOrderRaisesInsteadOfLosingDrawing) {
  TSvgWriter writer;
  // Drawing before any layer is selected throws instead of dropping the line.
  EXPECT_THROW(writer.DrawLine(0, 0, 1, 1), TError);
  writer.AddLayer("a");
  // With one layer, only index 0 is valid.
  EXPECT_THROW(writer.SelectLayer(1), TError);
  EXPECT_THROW(writer.SelectLayer(-1), TError);
  // Style indices outside the table throw; the table has kSvgStyleCount entries.
  EXPECT_THROW(writer.SetStyle(6), TError);
  EXPECT_THROW(writer.SetStyle(-1), TError);
}

TEST(SvgWriterTest, NumbersIgnoreTheProcessLocale) {
  auto draw = [] {
    TSvgWriter writer;
    writer.AddLayer("l");
    writer.SelectLayer(0);
    // 1234567.25f is exact in a float, so it must come out as 1234567.250 in both locales.
    const TVectorPoint p[] = {{-1.5f, 1234567.25f}, {0.001f, 2.5f}};
    writer.DrawLinePts(p);
    writer.DrawPngImage(1.25f, 3.5f, 2, 1, kAbcd, 4);
    writer.DrawText(1.5f, 2.5f, "x", 3);
    return Written(writer);
  };
  // The C locale run gives the reference text.
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  const std::string in_c = draw();
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "locale de_DE.UTF-8 is not generated here (scripts/setup generates it)";
  }
  // The decimal point is read while the German locale is active but checked only after C is
  // restored, so a failed check does not leave the process in that locale.
  char decimal_point = *std::localeconv()->decimal_point;
  const std::string in_german = draw();
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(decimal_point, ',') << "the test locale should use decimal commas";
  EXPECT_EQ(in_german, in_c);
  // Confirms the reference itself uses points and the comma-and-space path format.
  EXPECT_NE(in_c.find("M -1.500, 1234567.250 0.001, 2.500 "), std::string::npos);
}

// The fixture supplies dir_, a fresh folder, and FileCount, the number of entries in it.
class SvgFileTest : public TempDirTest {};

TEST_F(SvgFileTest, SaveWritesTheDocumentAndReplacesAnOldFile) {
  TSvgWriter writer;
  writer.AddLayer("l");
  writer.SelectLayer(0);
  writer.DrawLine(0, 0, 1, 1);
  const auto target = dir_ / "out.svg";
  // A file already at the target, which the save must replace.
  WriteFile(target, "old");
  writer.SaveToFile(target);
  EXPECT_EQ(ReadFile(target), Written(writer));
  EXPECT_EQ(FileCount(), 1u) << "no temporary file may stay behind";
  writer.SaveToFile(target);  // saving changes none of the writer's lists
  EXPECT_EQ(ReadFile(target), Written(writer));
}

TEST_F(SvgFileTest, FailedSaveRaisesAndLeavesWhatWasThere) {
  TSvgWriter writer;
  writer.AddLayer("l");
  try {
    // A missing parent folder makes the save throw with the system's error text.
    writer.SaveToFile(dir_ / "missing folder" / "out.svg");
    FAIL() << "expected an error";
  } catch (const TError& e) {
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
  }
  // A folder where the file should go: the rename fails, the folder stays.
  fs::create_directory(dir_ / "taken.svg");
  WriteFile(dir_ / "taken.svg" / "inside", "kept");
  EXPECT_THROW(writer.SaveToFile(dir_ / "taken.svg"), TError);
  EXPECT_EQ(ReadFile(dir_ / "taken.svg" / "inside"), "kept");
  // Only the folder remains in dir_, so no temporary file was left behind.
  EXPECT_EQ(FileCount(), 1u);
  // The program goes on: the same writer still saves elsewhere.
  writer.SaveToFile(dir_ / "good.svg");
  EXPECT_EQ(ReadFile(dir_ / "good.svg"), Written(writer));
}

// The scene of vector_test_scene.h, drawn through the SVG writer.
fs::path SaveScene(const fs::path& dir) {
  TSvgWriter writer;
  DrawTestScene(writer, SceneRedPng());
  const auto path = dir / "scene.svg";
  writer.SaveToFile(path);
  return path;
}

TEST_F(SvgFileTest, XmllintParsesEveryKindOfElement) {
  // Skips the test when xmllint is not installed.
  VM_REQUIRE_TOOL("xmllint");
  TSvgWriter writer;
  DrawTestScene(writer, SceneRedPng());
  // Goes back to layer 0 after the scene and adds text full of control bytes, invalid bytes,
  // markup characters and a CDATA end marker.
  writer.SelectLayer(0);
  writer.DrawText(1, 1, Bytes("a<b>&c \x01\x02\x1F\xFF\xFE \xEF\xBF\xBF ]]> \"q\""), 2);
  // Switches the font family in the middle of the document, so both kinds of text element appear.
  writer.BeginDocument(true);
  writer.DrawText(1, 2, "\xE6\x97\xA5", 2);
  const auto path = dir_ / "all.svg";
  writer.SaveToFile(path);
  // xmllint returns 0 only if the file is well-formed XML.
  const auto result = RunCommand("xmllint --noout " + Q(path));
  EXPECT_EQ(result.Status, 0) << result.Output;
  // The elements are in the SVG namespace and the layers carry Inkscape's.
  const auto layers = RunCommand("xmllint --xpath \"count(//*[local-name()='g' and "
                          "namespace-uri()='http://www.w3.org/2000/svg' and "
                          "@*[namespace-uri()='http://www.inkscape.org/namespaces/inkscape' and "
                          "local-name()='groupmode']='layer'])\" " + Q(path));
  // The scene's three layers must be found as SVG g elements carrying the layer groupmode.
  EXPECT_EQ(layers.Output, "3\n") << layers.Output;
}

TEST_F(SvgFileTest, RsvgRendersImagesClipsAndPathsWhereTheyBelong) {
  VM_REQUIRE_TOOL("rsvg-convert");
  const auto svg = SaveScene(dir_);
  const auto png = dir_ / "scene.png";
  // The render size comes from the scene constants so the landmark checks can find their pixels; a
  // white background replaces transparency.
  const auto result = RunCommand("rsvg-convert --background-color=white -w " + std::to_string(kSceneRenderWidth) + " -h " +
                          std::to_string(kSceneRenderHeight) + " -o " + Q(png) + " " + Q(svg));
  ASSERT_EQ(result.Status, 0) << result.Output;
  TSceneRender render;
  ASSERT_TRUE(LoadRender(png, render));
  ExpectSceneLandmarks(render, "rsvg-convert");
}

TEST_F(SvgFileTest, InkscapeSeesTheLayersByName) {
  VM_REQUIRE_TOOL("inkscape");
  const auto svg = SaveScene(dir_);
  // Inkscape keeps a profile; give it one of its own inside the test folder.
  const auto result = RunCommand("HOME=" + Q(dir_) + " XDG_CONFIG_HOME=" + Q(dir_ / "config") + " XDG_CACHE_HOME=" +
                                 Q(dir_ / "cache") + " inkscape " + Q(svg) +
                                 " --actions=\"select-all:layers;select-list\"");
  // Each layer name is looked for followed by a space in inkscape's listing.
  for (const char* name : {"textures", "outlines", "texts"}) {
    EXPECT_NE(result.Output.find(std::string(name) + " "), std::string::npos) << name << "\n" << result.Output;
  }
}

}  // namespace
}  // namespace vellumark
