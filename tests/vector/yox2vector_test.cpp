/*
 * Tests TYox2dVectorExport by handing it a TRecordingWriter that turns each writer call into one
 * text line, then comparing those lines with expected sequences. DriverTest builds a model over a
 * texture storage holding one 4 x 2 texture and adds pictures, text blocks and unit-square parts.
 * Run exports that model into a fresh recorder on A4 with 10 mm margins. The checks cover layer
 * order, page origins per cell, text sizes, fold-line extension, clipping and pictures.
 * DriverFileTest exports real SVG and PDF files into a scratch directory.
 */
#include "vector/yox2vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <regex>

#include "pdo/tex_storage.h"
#include "platform/error.h"
#include "support/pdo_writer.h"
#include "vector/vector_test_support.h"

namespace vellumark {
namespace {

using namespace vellumark::test;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::string Num(float v) {
  // printf may spell a NaN as "nan" or "-nan" depending on its sign, so NaN maps to one fixed
  // spelling that expected strings can hold.
  if (std::isnan(v)) return "nan";
  char buffer[64];
  // %g keeps six significant digits and drops trailing zeros: 0.1f prints as 0.1, 100.25 as 100.25
  // and 299999 as 299999.
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

std::string Pts(const TVectorPoint* points, int32_t count) {
  // Joins count points as "x,y" pairs separated by spaces, e.g. "100,50 101,50".
  std::string out;
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0) out += ' ';
    out += Num(points[i].X);
    out += ',';
    out += Num(points[i].Y);
  }
  return out;
}

// Writes every call it gets as one line of text, so a test can compare what
// the driver drew, in order, with what it should have drawn.
class TRecordingWriter : public TVectorWriter {
 public:
  // Every recorded call in order; AddLayer and SaveToFile add nothing here.
  std::vector<std::string> Calls;
  // A layer's id is its index in this list; SelectLayer looks the name up with at(), so an id
  // AddLayer never returned throws std::out_of_range.
  std::vector<std::string> LayerNames;
  std::string SavedAs;
  std::vector<std::string> Pngs;  // the PNG bytes of every image drawn

  void BeginDocument(bool japanese) override { Calls.push_back(std::string("begin") + (japanese ? " jp" : "")); }
  void NewPage(float w, float h) override { Calls.push_back("page " + Num(w) + "x" + Num(h)); }
  void SaveToFile(const std::string& name) override { SavedAs = name; }
  void SetLineWidth(float w) override { Calls.push_back("width " + Num(w)); }
  // Records only the name: none of the expected sequences lists it, so a call to it makes a full
  // sequence comparison fail.
  void DrawLine(float, float, float, float) override { Calls.push_back("DrawLine"); }
  void DrawLinePts(const TVectorPoint* p) override { Calls.push_back("line " + Pts(p, 2)); }
  void SetDashedLine() override { Calls.push_back("dashed"); }
  void SetSolidLine() override { Calls.push_back("solid"); }
  void SetStyle(int32_t i) override { Calls.push_back("style " + std::to_string(i)); }
  void DrawPolygon(const TVectorPoint* p, int32_t n) override { Calls.push_back("poly " + Pts(p, n)); }
  void BeginClip() override { Calls.push_back("clip{"); }
  void EndClip() override { Calls.push_back("}clip"); }
  void ClipPolygon(const TVectorPoint*, int32_t) override { Calls.push_back("ClipPolygon"); }
  void ClipPolygons(const TVectorPoly* polys, int32_t high) override {
    // high is the index of the last polygon, so the loop runs high + 1 times, and an empty polygon
    // shows as [].
    std::string line = "clip";
    for (int32_t i = 0; i <= high; ++i) line += " [" + Pts(polys[i].Points, polys[i].Count) + "]";
    Calls.push_back(line);
  }
  void DrawPngImage(float x, float yb, float w, float h, const uint8_t* data, int32_t size) override {
    // Keeps the bytes so a test can decode them with libpng.
    Pngs.emplace_back(reinterpret_cast<const char*>(data), size_t(size));
    Calls.push_back("png " + Num(x) + "," + Num(yb) + " " + Num(w) + "x" + Num(h));
  }
  void DrawRgbImage(float x, float yb, float w, float h, const uint8_t*, int32_t pw, int32_t ph) override {
    Calls.push_back("rgb " + Num(x) + "," + Num(yb) + " " + Num(w) + "x" + Num(h) + " " + std::to_string(pw) + "x" +
                    std::to_string(ph));
  }
  void SetOrigin(float x, float y) override { Calls.push_back("origin " + Num(x) + "," + Num(y)); }
  void DrawText(float x, float y, const std::string& text, int32_t size) override {
    Calls.push_back("text " + Num(x) + "," + Num(y) + " " + text + " " + std::to_string(size));
  }
  int32_t AddLayer(const std::string& name) override {
    LayerNames.push_back(name);
    return int32_t(LayerNames.size()) - 1;
  }
  void SelectLayer(int32_t i) override { Calls.push_back("layer " + LayerNames.at(size_t(i))); }

  // The calls that match a pattern, in order.
  std::vector<std::string> Matching(const std::string& pattern) const {
    std::vector<std::string> out;
    // regex_search matches anywhere in a line, so patterns anchor with ^ where a prefix is meant.
    const std::regex re(pattern);
    for (const auto& c : Calls)
      if (std::regex_search(c, re)) out.push_back(c);
    return out;
  }
};

// A4 portrait with margins of 10 mm: printable 190 x 277.
TExportPageInfo A4Margins10() {
  // Page cells are 190 x 277: the origin of column c is c * 190 - 10 and of row r is r * 277 - 10,
  // so column 1 gives 180, column 2 gives 370 and row 1 gives 267.
  TPdoSettings settings;
  settings.HorizontalMargin = 10;
  settings.VerticalMargin = 10;
  return ComputePageLayout(settings);
}

TEdgeVertexList Polygon(std::initializer_list<TEdgeVertex> points) {
  TEdgeVertexList list;
  for (const auto& p : points) list.Add(p);
  return list;
}

// A unit square part with one outline at (x, y) in cell (col, row).
std::unique_ptr<TYoxPart2d> SquarePart(double x, double y, int32_t col, int32_t row) {
  auto part = std::make_unique<TYoxPart2d>();
  part->Name = "square";
  part->X = x;
  part->Y = y;
  // Extents are 0..1 in part coordinates; drawn points are offset by (X, Y), so SquarePart(100,
  // 50, ...) outlines as 100,50 101,50 101,51 100,51.
  part->MaxX = part->MaxY = 1;
  part->Width = part->Height = 1;
  part->Outlines.Add(Polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
  part->PageCol = col;
  part->PageRow = row;
  return part;
}

TPdoTextBlock TextBlock(double left, double top, double height, int32_t font_size,
                        std::initializer_list<std::string> lines) {
  TPdoTextBlock block;
  block.FontSize = font_size;
  // Width is fixed at 50. The expected lines fit y = top + height * (i + 1) / count: top 20 and
  // height 10 give 25 and 30 for two lines, and 30 for one.
  block.BoundingBox = {left, top, 50, height};
  for (const auto& line : lines) block.Lines.push_back(line);
  return block;
}

// A model with a texture storage holding one 4 x 2 texture.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    texture_ = MakeTestTexture(4, 2, 7);
    texture_id_ = storage_.AddTexture(texture_.Stream.data(), int32_t(texture_.Stream.size()), 4, 2);
    storage_.DecodeAll();
    model_ = MakeMinimalModel(5);
    // model_ holds only a pointer to storage_, which the fixture owns, so both live for the whole
    // test.
    model_.Textures = &storage_;
  }
  void AddPicture(double left, double top, double width, double height, int32_t texture_id) {
    TPdoImage picture;
    picture.BoundingBox = {left, top, width, height};
    picture.Texture = texture_.Ref();
    // Ref() supplies the texture's other fields; TextureId is overwritten afterwards so a test can
    // point a picture at -1 or at an id the storage lacks.
    picture.Texture.TextureId = texture_id;
    model_.Images.push_back(picture);
  }
  TRecordingWriter Run(const TExportOptions& options = {}, bool png_pictures = true) {
    // Each call makes a fresh exporter and recorder, so one test can export the same model several
    // times; png_pictures false sends pictures through DrawRgbImage instead of DrawPngImage.
    TRecordingWriter writer;
    TYox2dVectorExport exporter(model_, parts_, info_);
    exporter.ExportTo(writer, png_pictures, "out.svg", options);
    return writer;
  }

  TTestTexture texture_;
  TTextureStorage storage_;
  int32_t texture_id_ = -1;
  TPdoStructure model_;
  TYoxPartList parts_;
  TExportPageInfo info_ = A4Margins10();
};

TEST_F(DriverTest, EmptyModelMakesSevenLayersAndNoPage) {
  // An empty model registers all seven layers yet emits no page, and still saves under the given
  // name.
  const TRecordingWriter writer = Run();
  EXPECT_EQ(writer.LayerNames, (std::vector<std::string>{"tabs", "foldlines-extended", "faces", "textures",
                                                         "outlines", "foldlines", "texts"}));
  EXPECT_EQ(writer.Calls, std::vector<std::string>{"begin"});
  EXPECT_EQ(writer.SavedAs, "out.svg");
}

TEST_F(DriverTest, DebugLayerOnlyWhenAsked) {
  parts_.push_back(SquarePart(0, 0, 0, 0));
  parts_[0]->OutlineEdges.Add(TEdge{{{0, 0}, {1, 0}}});
  TExportOptions options;
  options.Debug = true;
  const TRecordingWriter with_debug = Run(options);
  EXPECT_EQ(with_debug.LayerNames.back(), "debug");
  // The last four calls are the debug layer, the solid style, the outline edge offset by the part
  // position (0, 0), and the part's name at that position in size 6.
  const auto tail = std::vector<std::string>(with_debug.Calls.end() - 4, with_debug.Calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"layer debug", "solid", "line 0,0 1,0", "text 0,0 square 6"}));
  // Without Debug, the layer list and every call stay free of it.
  EXPECT_EQ(Run().LayerNames.size(), 7u);
  EXPECT_TRUE(Run().Matching("debug").empty());
}

// Every drawing step of one page, in its order, with every option on.
TEST_F(DriverTest, PageDrawsEveryLayerInOrder) {
  // This codepage sets BeginDocument's flag, recorded as "begin jp".
  model_.Header.Codepage = "Sfhit-JIS";
  // Top 30 plus height 20 gives the bottom y 50 that the image is placed by.
  AddPicture(20, 30, 40, 20, texture_id_);
  model_.TextBlocks.push_back(TextBlock(5, 20, 10, 10, {"ab", "cd"}));
  auto part = SquarePart(100, 50, 0, 0);
  part->Outlines.Add(Polygon({{2, 2}, {3, 2}, {3, 3}}));
  // The count 3 limits the flap to its first three points; the fourth, (9, 9), never reaches the
  // writer.
  part->Flaps.Add(TFlap{1, 3, {{0, 0}, {1, 0}, {0.5f, -1}, {9, 9}}});
  part->Flaps.Add(TFlap{0, 4, {{0, 1}, {1, 1}, {0.75f, 2}, {0.25f, 2}}});
  part->Lines1.Add(TEdge{{{0, 0}, {10, 0}}});
  part->Lines2.Add(TEdge{{{0, 1}, {0, 2}}});
  // Lines0 shows up in no expected call.
  part->Lines0.Add(TEdge{{{5, 5}, {6, 6}}});
  TPdoFace face;
  for (auto [x, y] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}}) {
    TPdoFace2DVertex v;
    v.X = x;
    v.Y = y;
    face.Vertices.push_back(v);
  }
  part->Faces.Add(face);
  // The texture spans MinX..MaxX by MinY..MaxY: width 3 - (-1) = 4, height 4 - (-2) = 6, left 100
  // - 1 = 99 and bottom 50 + 4 = 54, as in "png 99,54 4x6".
  part->MinX = -1;
  part->MinY = -2;
  part->MaxX = 3;
  part->MaxY = 4;
  part->TexturePng = std::make_unique<TMemoryStream>();
  part->TexturePng->WriteText("png");
  parts_.push_back(std::move(part));

  const TExportOptions all{true, true, true, true, true, true, false};
  const TRecordingWriter writer = Run(all);
  // Pictures and texts come first, then per part: tabs, extended fold lines, faces, and a clip
  // over all outlines holding the texture and outline strokes, then fold lines. Extended lines
  // reach 4 mm past each end: Lines2 from y 1..2 becomes 47..56 dashed, and Lines1 from x 0..10
  // becomes 96..114 solid.
  const std::vector<std::string> expected = {
      "begin jp",
      "page 210x297",
      "width 0.1",
      "origin -10,-10",
      "layer textures",
      "png 20,50 40x20",
      "layer texts",
      "text 5,25 ab 3",
      "text 5,30 cd 3",
      "layer outlines",
      "layer tabs",
      "poly 100,50 100.5,49 101,50",
      "poly 100,51 100.25,52 100.75,52 101,51",
      "layer foldlines-extended",
      "dashed",
      "line 100,47 100,56",
      "solid",
      "line 96,50 114,50",
      "layer faces",
      "style 5",
      "poly 100,50 101,50 101,51",
      "solid",
      "clip{",
      "clip [100,50 101,50 101,51 100,51] [102,52 103,52 103,53]",
      "layer textures",
      "png 99,54 4x6",
      "layer outlines",
      "poly 100,50 101,50 101,51 100,51",
      "poly 102,52 103,52 103,53",
      "}clip",
      "layer foldlines",
      "dashed",
      "line 100,51 100,52",
      "solid",
      "line 100,50 110,50",
  };
  EXPECT_EQ(writer.Calls, expected);
}

TEST_F(DriverTest, WithEveryOptionOffPicturesTextsAndClipsRemain) {
  AddPicture(20, 30, 40, 20, texture_id_);
  model_.TextBlocks.push_back(TextBlock(5, 20, 10, 10, {"x"}));
  parts_.push_back(SquarePart(100, 50, 0, 0));
  parts_[0]->Lines1.Add(TEdge{{{0, 0}, {10, 0}}});
  parts_[0]->Flaps.Add(TFlap{1, 3, {{0, 0}, {1, 0}, {0.5f, -1}, {}}});
  // Default options keep the picture, the text and a clip around the outline, but draw no flap,
  // fold line or outline stroke.
  const TRecordingWriter writer = Run();
  EXPECT_EQ(writer.Calls, (std::vector<std::string>{"begin", "page 210x297", "width 0.1", "origin -10,-10",
                                                    "layer textures", "png 20,50 40x20", "layer texts",
                                                    "text 5,30 x 3", "layer outlines", "clip{",
                                                    "clip [100,50 101,50 101,51 100,51]", "}clip"}));
}

TEST_F(DriverTest, TextSizeAndPlacement) {
  // The expected sizes fit FontSize / 4 in C++ integer division (toward zero) plus one: 10 gives 2
  // + 1 = 3, -5 gives -1 + 1 = 0, -3 gives 0 + 1 = 1 and 400 gives 101.
  const struct {
    int32_t FontSize;
    int32_t Size;
  } cases[] = {{10, 3}, {3, 1}, {0, 1}, {-5, 0}, {-3, 1}, {400, 101}};
  for (const auto& c : cases) {
    // Cleared each round so only this case's block is drawn.
    model_.TextBlocks.clear();
    model_.TextBlocks.push_back(TextBlock(5, 20, 10, c.FontSize, {"a", "b"}));
    const TRecordingWriter writer = Run();
    EXPECT_EQ(writer.Matching("^text"), (std::vector<std::string>{"text 5,25 a " + std::to_string(c.Size),
                                                                  "text 5,30 b " + std::to_string(c.Size)}))
        << c.FontSize;
  }
  // A block without lines draws nothing, and gets no page of its own.
  model_.TextBlocks.clear();
  model_.TextBlocks.push_back(TextBlock(5, 20, 10, 10, {}));
  EXPECT_TRUE(Run().Matching("^text").empty());
}

// Which pages (by origin) a picture, a text block or a part lands on.
TEST_F(DriverTest, ContentLandsOnItsCells) {
  // Width is used only for pictures; text blocks take their fixed width of 50 from TextBlock.
  const struct {
    const char* What;
    double Left, Top, Width, Height;
    std::vector<std::string> Origins;
  } cases[] = {
      {"picture", 185, 10, 30, 20, {"origin 180,-10"}},
      {"picture", 170, 10, 60, 20, {"origin -10,-10", "origin 180,-10"}},
      {"picture", 10, 10, 500, 20, {"origin -10,-10", "origin 370,-10"}},  // widens the grid to column 2
      {"picture", -50, -30, 30, 20, {"origin -10,-10"}},                   // in the margin: first page
      {"picture", 10, 260, 30, 40, {"origin -10,-10", "origin -10,267"}},  // over two rows
      {"picture", 170, 260, 60, 40, {"origin -10,-10", "origin 180,-10", "origin -10,267", "origin 180,267"}},
      {"text", 185, 10, 0, 10, {"origin -10,-10"}},  // runs into column 1: cell 0 only
      {"text", 200, 300, 0, 10, {"origin 180,267"}},
      {"text", -5, -400, 0, 10, {"origin -10,-10"}},
      {"text", kNaN, 10, 0, 10, {"origin -10,-10"}},
  };
  for (const auto& c : cases) {
    model_.Images.clear();
    model_.TextBlocks.clear();
    if (std::string(c.What) == "picture") {
      AddPicture(c.Left, c.Top, c.Width, c.Height, texture_id_);
    } else {
      model_.TextBlocks.push_back(TextBlock(c.Left, c.Top, c.Height, 10, {"t"}));
    }
    // Origins are listed in the order pages are made, so each list also fixes the page order.
    EXPECT_EQ(Run().Matching("^origin"), c.Origins) << c.What << " " << c.Left << "," << c.Top;
  }
}

TEST_F(DriverTest, PagesGoRowByRowAndSkipEmptyCells) {
  // Cells (0,1), (1,0) and (0,0) twice are added out of page order, yet the pages still come out
  // row by row.
  parts_.push_back(SquarePart(0, 300, 0, 1));
  parts_.push_back(SquarePart(200, 0, 1, 0));
  parts_.push_back(SquarePart(5, 5, 0, 0));
  parts_.push_back(SquarePart(6, 6, 0, 0));
  auto bare = SquarePart(400, 600, 2, 2);  // no outline: no page
  bare->Outlines.Clear();
  // A flap alone makes no page, since the cell's only part has no outline.
  bare->Flaps.Add(TFlap{1, 3, {}});
  parts_.push_back(std::move(bare));
  const TRecordingWriter writer = Run();
  EXPECT_EQ(writer.Matching("^origin"),
            (std::vector<std::string>{"origin -10,-10", "origin 180,-10", "origin -10,267"}));
  // Parts of one cell in list order.
  EXPECT_EQ(writer.Matching("^clip \\[")[0], "clip [5,5 6,5 6,6 5,6]");
  EXPECT_EQ(writer.Matching("^clip \\[")[1], "clip [6,6 7,6 7,7 6,7]");
}

TEST_F(DriverTest, FarAwayCellsCostNothing) {
  parts_.push_back(SquarePart(5, 5, 0, 0));
  // Only two pages are made for a part at the largest cell index, one kept left of the first page
  // and a text at 1e30, with none for the cells in between; all three parts are still clipped and
  // the text drawn once.
  parts_.push_back(SquarePart(1e12, 1e12, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()));
  parts_.push_back(SquarePart(5, 5, -7, -3));  // kept left of the first page: drawn on it
  model_.TextBlocks.push_back(TextBlock(1e30, 1e30, 10, 10, {"far"}));
  const TRecordingWriter writer = Run();
  EXPECT_EQ(writer.Matching("^page").size(), 2u);
  EXPECT_EQ(writer.Matching("^clip \\[").size(), 3u);
  EXPECT_EQ(writer.Matching("^text").size(), 1u);
}

TEST_F(DriverTest, FoldLinesWithoutLengthKeepTheirPoints) {
  parts_.push_back(SquarePart(100, 50, 0, 0));
  // A zero-length line keeps its points, as does one with a NaN coordinate, while (0,0)-(0,3)
  // grows 4 mm at each end to y -4..7, drawn as 46..57.
  parts_[0]->Lines1.Add(TEdge{{{2, 3}, {2, 3}}});
  parts_[0]->Lines1.Add(TEdge{{{kNaN, 0}, {1, 0}}});
  parts_[0]->Lines1.Add(TEdge{{{0, 0}, {0, 3}}});
  TExportOptions options;
  options.ExtendedFoldLines = true;
  EXPECT_EQ(Run(options).Matching("^line"),
            (std::vector<std::string>{"line 102,53 102,53", "line nan,50 101,50", "line 100,46 100,57"}));
}

TEST_F(DriverTest, FlapsOfOtherPointCountsAndEmptyPolygonsAreNotDrawn) {
  parts_.push_back(SquarePart(0, 0, 0, 0));
  // Flaps of 2 and 9 points are not drawn. An empty outline adds [] to the clip but no poly, and
  // an empty face draws nothing, so the square's own outline is the only poly.
  parts_[0]->Flaps.Add(TFlap{0, 2, {}});
  parts_[0]->Flaps.Add(TFlap{0, 9, {}});
  parts_[0]->Outlines.Add(TEdgeVertexList());
  parts_[0]->Faces.Add(TPdoFace());
  const TExportOptions all{true, true, true, true, false, true, false};
  const TRecordingWriter writer = Run(all);
  EXPECT_EQ(writer.Matching("^poly"), (std::vector<std::string>{"poly 0,0 1,0 1,1 0,1"}));
  EXPECT_EQ(writer.Matching("^clip \\["), (std::vector<std::string>{"clip [0,0 1,0 1,1 0,1] []"}));
}

TEST_F(DriverTest, LargeOutlinesGrowTheScratchBuffer) {
  auto part = SquarePart(0, 0, 0, 0);
  TEdgeVertexList big;
  constexpr int32_t kPoints = 300000;  // more than the first 1 MiB holds
  // Points (i, 1) up to i = 299999, which %g prints whole, so the tail check sees the last point
  // exactly.
  for (int32_t i = 0; i < kPoints; ++i) big.Add({float(i), 1});
  part->Outlines.Add(big);
  parts_.push_back(std::move(part));
  TExportOptions options;
  options.Outlines = true;
  const TRecordingWriter writer = Run(options);
  const auto polys = writer.Matching("^poly");
  ASSERT_EQ(polys.size(), 2u);
  EXPECT_EQ(polys[0], "poly 0,0 1,0 1,1 0,1");
  // Only the tail is checked: the last point shows the whole outline reached the writer after the
  // buffer grew.
  EXPECT_TRUE(polys[1].ends_with(" 299999,1")) << polys[1].substr(polys[1].size() - 40);
}

TEST_F(DriverTest, PicturePixelsComeFromTheStorageEntry) {
  AddPicture(20, 30, 40, 20, texture_id_);
  model_.Images[0].Texture.Width = 1000;  // the picture claims another size
  model_.Images[0].Texture.Height = 1000;
  AddPicture(20, 30, 40, 20, -1);  // no texture
  AddPicture(20, 30, 40, 20, 99);  // outside the storage
  const TRecordingWriter svg = Run();
  // Only the picture with a stored texture is drawn; ids -1 and 99 are skipped without an error.
  ASSERT_EQ(svg.Pngs.size(), 1u);
  const test::TLibpngImage png = test::DecodePngWithLibpng(svg.Pngs[0]);
  ASSERT_TRUE(png.Ok) << png.Message;
  EXPECT_EQ(png.Width, 4);
  EXPECT_EQ(png.Height, 2);
  // The PNG holds the storage entry's 4 x 2 pixels, not the 1000 x 1000 the picture claims.
  EXPECT_EQ(png.Rgb, texture_.Pixels);
  // With png_pictures false the same picture goes through DrawRgbImage at the stored 4 x 2 size.
  EXPECT_EQ(Run({}, false).Matching("^rgb"), std::vector<std::string>{"rgb 20,50 40x20 4x2"});

  model_.Textures = nullptr;  // a model without storage draws no picture
  EXPECT_TRUE(Run().Matching("^png").empty());
}

TEST_F(DriverTest, LayoutWithoutPrintableAreaFails) {
  // Each layout holds a zero, negative or NaN value, and each makes the run throw TError.
  const TExportPageInfo bad[] = {{0, 277, 20, 297, 10, 10}, {190, -1, 210, 297, 10, 10}, {kNaN, 277, 0, 0, 0, 0}};
  for (const auto& info : bad) {
    info_ = info;
    EXPECT_THROW(Run(), TError);
  }
}

class DriverFileTest : public TempDirTest {};

TEST_F(DriverFileTest, EmptyModelGivesSevenEmptyLayersOrOneBlankPage) {
  const TPdoStructure model = MakeMinimalModel(5);
  const TYoxPartList parts;
  // Export writes the file itself; with 1 and an .svg name the output holds one empty group per
  // layer.
  TYox2dVectorExport(model, parts, A4Margins10()).Export((dir_ / "e.svg").string(), 1, {});
  const std::string svg = ReadFile(dir_ / "e.svg");
  std::string groups;
  // Matches a group whose closing tag follows its opening line directly, that is, a layer with
  // nothing drawn.
  const std::regex empty_group("<g id=\"([^\"]+)\"[^>]*>\n</g>");
  for (std::sregex_iterator it(svg.begin(), svg.end(), empty_group), end; it != end; ++it)
    groups += (*it)[1].str() + " ";
  EXPECT_EQ(groups, "tabs foldlines-extended faces textures outlines foldlines texts ");

  VM_REQUIRE_TOOL("pdfinfo");
  // With 0 and a .pdf name the same empty model gives a PDF of one page, although the recording
  // writer sees no NewPage for it.
  TYox2dVectorExport(model, parts, A4Margins10()).Export((dir_ / "e.pdf").string(), 0, {});
  const auto info = RunCommand("pdfinfo " + Q(dir_ / "e.pdf"));
  EXPECT_EQ(info.Status, 0);
  EXPECT_TRUE(std::regex_search(info.Output, std::regex("Pages: +1\n"))) << info.Output;
}

TEST_F(DriverFileTest, FailedSaveKeepsTheOldFile) {
  const TPdoStructure model = MakeMinimalModel(5);
  const TYoxPartList parts;
  WriteFile(dir_ / "old.svg", "old");
  TExportPageInfo info = A4Margins10();
  // With no printable width, the export throws and the existing file must keep its content.
  info.PrintableW = 0;
  EXPECT_THROW(TYox2dVectorExport(model, parts, info).Export((dir_ / "old.svg").string(), 1, {}), TError);
  EXPECT_EQ(ReadFile(dir_ / "old.svg"), "old");
  // A path inside a missing directory also throws TError.
  EXPECT_THROW(TYox2dVectorExport(model, parts, A4Margins10()).Export((dir_ / "no/such/x.svg").string(), 1, {}),
               TError);
}

}  // namespace
}  // namespace vellumark
