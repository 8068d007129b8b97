// The verbose listing: exact line formats, field widths, the optional lines,
// independence from the process locale, and where the reader prints it.
#include "pdo/pdo_dump.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <string>

#include "pdo/pdo_format.h"
#include "platform/error.h"
#include "support/pdo_writer.h"

namespace vellumark {
namespace {

// Runs a dump function against a fresh in-memory sink and returns everything it wrote, so each
// test can compare the whole listing as one string, including a last line left without its
// newline.
template <typename F>
std::string Text(F dump) {
  TMemoryStream out;
  dump(out);
  return out.AsString();
}

// Values chosen to exercise the number fields: 99.5654 prints with three decimals as 99.565, and
// the offsets print with five decimals right-aligned in ten columns, so -0.5 becomes "  -0.50000"
// and 0 becomes "   0.00000".
TPdoHeader Header(int32_t version) {
  TPdoHeader h;
  h.Version = version;
  h.StringShift = 16;
  h.Locale = "ja-JP";
  h.Codepage = "Sfhit-JIS";
  h.ShowAuthorAndComment = 1;
  h.AssembledHeight = 99.5654;
  h.XOffset = -0.5;
  h.YOffset = 12345.123456;  // wider than its field
  h.ZOffset = 0;
  return h;
}

// The tail holds the lines after the optional flag line, shared by both expectations so each
// version checks the same height and offset formatting.
TEST(Dump, Header) {
  const std::string tail =
      "assembled height:  99.565\n"
      "x offset  -0.50000\n"
      "y offset12345.12346\n"
      "z offset   0.00000\n";
  // 12345.123456 needs eleven characters at five decimals, one more than its field, so it prints
  // in full, rounded to 12345.12346, and runs straight into its label with no space.
  EXPECT_EQ(Text([](TByteSink& o) { DumpHeader(Header(5), o); }),
            "minor version: 5\n"
            "string shift: 16\n"
            "locale: ja-JP\n"
            "codepage: Sfhit-JIS\n"
            "show author and comment at startup: 1\n" +
                tail);
  // Only version 5 files have the flag.
  EXPECT_EQ(Text([](TByteSink& o) { DumpHeader(Header(4), o); }),
            "minor version: 4\n"
            "string shift: 16\n"
            "locale: ja-JP\n"
            "codepage: Sfhit-JIS\n" +
                tail);
}

// One object with a plain corner, a flap corner, two faces and three edges, then an empty object,
// so that each optional line of the object listing appears.
TEST(Dump, Objects) {
  TSharedList<TPdoObject> objects;
  TPdoObject obj;
  obj.Name = "box";
  // Coordinates print with six decimals right-aligned in ten columns; 12345.5 needs twelve and
  // widens its field, and -0.0000004 rounds to -0.000000 with its sign kept.
  obj.Vertices.push_back({1.5, -2.25, 12345.5});
  obj.Vertices.push_back({0, 0, -0.0000004});
  TPdoFace f0;
  f0.MaterialIndex = -1;
  f0.PartIndex = 3;
  TPdoFace2DVertex plain;
  plain.IdVertex = 1;
  plain.X = 10;
  plain.Y = -5.5;
  plain.U = 0.25;
  plain.V = 1;
  plain.Flap = 2;  // not a flap: one line
  TPdoFace2DVertex flap = plain;
  flap.IdVertex = 12345;
  flap.Flap = 1;
  flap.FlapHeight = 5;
  // Angles are stored in radians and printed in degrees with three decimals: pi/4 gives 45.000,
  // and 0.1 gives 0.1 × 180/pi ≈ 5.7296, printed as 5.730.
  flap.FlapAngleA = M_PI / 4;
  flap.FlapAngleB = 0.1;
  f0.Vertices.push_back(plain);
  f0.Vertices.push_back(flap);
  TPdoFace f1;
  f1.MaterialIndex = 2;
  f1.PartIndex = 0;
  obj.Faces.push_back(f0);
  obj.Faces.push_back(f1);
  // The first four values print as faces, then vertices: {0, -1, 1, 0} gives "edge faces: 0, -1
  // vertices: 1 - 0". The next two values decide the one-sided and two-sided words.
  obj.Edges.push_back({0, -1, 1, 0, 1, 1, 0});    // one- and two-sided
  obj.Edges.push_back({1, 0, 0, 1, 0, 257, 0});   // only the value 1 counts
  // Here 257 sits in the one-sided slot and the two-sided slot is 0, so neither word is printed.
  obj.Edges.push_back({0, 1, 1, 1, 257, 0, 0});
  objects.push_back(obj);
  TPdoObject empty;
  objects.push_back(empty);

  // A material index of -1 prints "no material" in place of the index line. A flap corner takes
  // two lines: the id with flap, height and angles, then its x,y (u,v) on a line of its own. The
  // id field is four wide, so 12345 pushes its line one column right. The empty object still
  // prints its name and three zero counts.
  EXPECT_EQ(Text([&](TByteSink& o) { DumpObjects(objects, o); }),
            "Objects: 2\n"
            "name: box\n"
            "3d vertices: 2\n"
            "  id:    0  x,y,z:   1.500000 ,  -2.250000 , 12345.500000\n"
            "  id:    1  x,y,z:   0.000000 ,   0.000000 ,  -0.000000\n"
            "faces: 2\n"
            "face: 0\n"
            "no material\n"
            "part index: 3\n"
            "vertices: 2\n"
            "  id_vertex:    1  x,y (u,v):  10.000000 ,  -5.500000 (  0.250000,   1.000000)\n"
            "  id_vertex: 12345  flap: 1 height:  5.0 a|b: 45.000|5.730\n"
            "  x,y (u,v):  10.000000 ,  -5.500000 (  0.250000,   1.000000)\n"
            "face: 1\n"
            "material index: 2\n"
            "part index: 0\n"
            "vertices: 0\n"
            "edges: 3\n"
            "edge faces: 0, -1 vertices: 1 - 0 one-sided two-sided\n"
            "edge faces: 1, 0 vertices: 0 - 1\n"
            "edge faces: 0, 1 vertices: 1 - 1\n"
            "name: \n"
            "3d vertices: 0\n"
            "faces: 0\n"
            "edges: 0\n");
}

TEST(Dump, FlapAnglesInDegrees) {
  // Degrees rounded from the extended-precision product.
  struct Case {
    double radians;
    const char* text;
  } cases[] = {{M_PI / 3, "60.000"}, {0.6227, "35.678"}, {-0.5, "-28.648"}, {0, "0.000"}, {1e-4, "0.006"}};
  // Each case builds a one-corner flap with both angles equal, so the same degree text must appear
  // on both sides of the bar. For example, -0.5 gives -28.6479, printed -28.648, and 1e-4 gives
  // 0.00573, printed 0.006.
  for (const Case& c : cases) {
    TSharedList<TPdoObject> objects;
    TPdoObject obj;
    TPdoFace face;
    TPdoFace2DVertex v;
    v.Flap = 1;
    v.FlapAngleA = c.radians;
    v.FlapAngleB = c.radians;
    face.Vertices.push_back(v);
    obj.Faces.push_back(face);
    objects.push_back(obj);
    const std::string text = Text([&](TByteSink& o) { DumpObjects(objects, o); });
    // Right-aligns the expected text in five columns, the narrowest the angle field prints; texts
    // of five characters or more, such as -28.648, stay as they are.
    const std::string field = std::string(c.text).size() < 5 ? std::string(5 - std::string(c.text).size(), ' ') + c.text
                                                                  : std::string(c.text);
    // Only the angle part is searched for, because nothing else in the listing depends on the
    // angles; the whole listing is printed on a mismatch.
    EXPECT_NE(text.find(" a|b: " + field + "|" + field + "\n"), std::string::npos) << text;
  }
}

TEST(Dump, Materials) {
  TSharedList<TPdoMaterial> materials;
  TPdoMaterial a;
  a.Name = "skin";
  a.HasTexture = true;
  a.Color[0] = 0.25f;
  a.Color[1] = 0.1f;
  a.Color[2] = -1.0f;
  a.Color[3] = 123456.0f;
  materials.push_back(a);
  TPdoMaterial b;
  b.Name = "named_material1";
  materials.push_back(b);
  EXPECT_EQ(Text([&](TByteSink& o) { DumpMaterials(materials, o); }),
            "Materials: 2\n"
            "material: skin\n"
            "  texture: TRUE\n"
            "  color:    0.25000   0.10000  -1.00000123456.00000\n"
            "material: named_material1\n"
            "  texture: FALSE\n"
            "  color:    0.00000   0.00000   0.00000   0.00000\n");
}

TEST(Dump, UnfoldPartsTextBlocksImages) {
  TSharedList<TPdoObject> objects;
  TPdoObject obj;
  obj.Name = "body";
  objects.push_back(obj);
  TSharedList<TPdoPart> parts;
  TPdoPart p;
  p.Name = "front";
  p.ObjectIndex = 0;
  p.BoundingBox = {10, 20, 30.5, 4000.25};
  TPdoLine l0;
  l0.Type = 1;
  l0.FaceIndex = 4;
  l0.VertexIndex = 7;
  l0.HasSecond = true;
  l0.FaceIndex2 = 5;
  l0.VertexIndex2 = 8;
  l0.Hidden = true;
  TPdoLine l1;
  l1.Type = 0;
  l1.FaceIndex = 2;
  l1.VertexIndex = 3;
  l1.FaceIndex2 = 99;  // without the second-face flag: not printed
  p.Lines.push_back(l0);
  p.Lines.push_back(l1);
  parts.push_back(p);
  TPdoPart orphan;
  orphan.ObjectIndex = 1;  // outside the object list: no linked object line
  parts.push_back(orphan);

  // Boxes are given as left, top, width, height but printed top first: {0, 1.2557, ...} shows top
  // 1.2557 and left 0.0000. Box values carry four decimals, so 177.69454 prints as 177.6945 and
  // 264.16246 as 264.1625; the scale carries three.
  EXPECT_EQ(Text([&](TByteSink& o) { DumpUnfoldData(1, {0, 1.2557, 177.69454, 264.16246}, o); }),
            "unfold scale:   1.000\n"
            "page parts bounding box (mm): top, left:   1.2557   0.0000  WxH: 177.6945 264.1625\n");
  // The linked object line appears only for a part whose object index lies inside the object list.
  // A line with the second-face flag adds the arrow with its second face and vertex, the hidden
  // flag adds "(hidden)", and the line type shows as t=.
  EXPECT_EQ(Text([&](TByteSink& o) { DumpParts(objects, parts, o); }),
            "part name: front\n"
            "part object: 0\n"
            "  part bounding box (mm): top, left:  20.0000  10.0000  WxH:  30.5000 4000.2500\n"
            "  linked object: body\n"
            "  lines count: 2\n"
            "line: (t=1) face idx: 4 vertex idx: 7 -->  face idx: 5 vertex idx: 8 (hidden)\n"
            "line: (t=0) face idx: 2 vertex idx: 3\n"
            "part name: \n"
            "part object: 1\n"
            "  part bounding box (mm): top, left:   0.0000   0.0000  WxH:   0.0000   0.0000\n"
            "  lines count: 0\n");

  // The first text line follows "  text: ", and every further line starts on its own line with no
  // indent.
  TSharedList<TPdoTextBlock> blocks;
  TPdoTextBlock t;
  t.FontName = "Arial";
  t.FontSize = 12;
  t.BoundingBox = {1, 2, 3, 4};
  t.Lines.push_back("first");
  t.Lines.push_back("second");
  blocks.push_back(t);
  TPdoTextBlock silent;
  silent.FontName = "Mono";
  // A negative font size is printed as it stands.
  silent.FontSize = -2;
  blocks.push_back(silent);
  // A block without lines leaves "  text: " open: whatever comes next goes on
  // that line.
  EXPECT_EQ(Text([&](TByteSink& o) { DumpTextBlocks(blocks, o); }),
            "text blocks: 2\n"
            "textblock font: Arial, size: 12  bounding box (mm): top, left:   2.0000   1.0000  WxH:   3.0000   4.0000\n"
            "  text: first\n"
            "second\n"
            "textblock font: Mono, size: -2  bounding box (mm): top, left:   0.0000   0.0000  WxH:   0.0000   0.0000\n"
            "  text: ");

  TSharedList<TPdoImage> images;
  TPdoImage image;
  image.BoundingBox = {-5, 6, 7, 8};
  images.push_back(image);
  // Each image prints one bounding box line, and the section ends with an empty line.
  EXPECT_EQ(Text([&](TByteSink& o) { DumpImages(images, o); }),
            "images: 1\n"
            "  bounding box (mm): top, left:   6.0000  -5.0000  WxH:   7.0000   8.0000\n"
            "\n");
}

// Runs all twelve known page types, plus one value past each end of that range, through the same
// settings. Only the first line changes, and an unknown type prints as its number in parentheses.
// An empty comment still prints its line.
TEST(Dump, SettingsAndEveryPageType) {
  TPdoSettings s;
  s.HorizontalMargin = 6;
  s.VerticalMargin = -8;
  s.Author = "me";
  s.HideFoldLines = 200;
  s.HidingAngle = 175;
  const char* names[] = {"A4", "A3", "A2", "A1", "B5", "B4", "B3", "B2", "B1", "letter", "legal", "other"};
  struct Case {
    int32_t type;
    std::string name;
  };
  std::vector<Case> cases;
  // Type i is named names[i], so the array order is the page type numbering.
  for (int32_t i = 0; i < 12; ++i) cases.push_back({i, names[i]});
  cases.push_back({12, "unknown (12)"});
  cases.push_back({-1, "unknown (-1)"});
  for (const Case& c : cases) {
    s.PageType = c.type;
    EXPECT_EQ(Text([&](TByteSink& o) { DumpSettings(s, o); }),
              "page type: " + c.name +
                  "\n"
                  "horizontal margin: 6\n"
                  "vertical margin:   -8\n"
                  "author: me\n"
                  "comment: \n"
                  "hide fold lines: 200\n"
                  "hiding angle: 175\n");
  }
}

// Under a German locale, locale-aware number formatting writes a comma as the decimal separator.
// The header is dumped under that locale and must still show 99.565 and no comma anywhere.
TEST(Dump, NumbersIgnoreTheProcessLocale) {
  // The string returned by setlocale may be overwritten by the next call, so it is copied before
  // switching.
  const char* old = std::setlocale(LC_ALL, nullptr);
  const std::string saved = old ? old : "C";
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  const std::string text = Text([](TByteSink& o) { DumpHeader(Header(5), o); });
  // The locale is restored before any assertion, so a failure does not leave later tests running
  // under it.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_NE(text.find("assembled height:  99.565\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(','), std::string::npos) << text;
}

// Writes to /dev/full fail for lack of space. Standard output is flushed first so earlier buffered
// text is not lost into it, descriptor 1 is pointed at it for the dump, and the original
// descriptor is put back afterwards.
TEST(Dump, FailedWriteToStandardOutputIsAnError) {
  const int full = open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "/dev/full is not available";
  std::fflush(stdout);
  const int saved = dup(1);
  dup2(full, 1);
  bool raised = false;
  try {
    DumpHeader(Header(5), StdoutSink());
  } catch (const TError& e) {
    // rfind at position 0 is a prefix test; the text after the colon is the system's reason and is
    // not matched.
    raised = std::string(e.what()).rfind("Cannot write to standard output: ", 0) == 0;
  }
  // Clears the error flag that the failed write left on stdout, so later output in this process is
  // not refused.
  std::clearerr(stdout);
  dup2(saved, 1);
  close(saved);
  close(full);
  EXPECT_TRUE(raised);
}

// The reader prints each section right after reading it, the unfold section
// only when the file has unfold data.
TEST(Dump, VerboseReaderPrintsEverySectionInOrder) {
  // One texture serves as both the material texture and the picture of the rich model.
  const test::TTestTexture tex = test::MakeTestTexture(2, 2, 1);
  const TPdoStructure model = test::MakeRichModel(tex, tex);
  for (uint8_t unfold : {1, 0}) {
    SCOPED_TRACE(int(unfold));
    test::TPdoWriteOptions options;
    options.UnfoldFlag = unfold;
    const std::vector<uint8_t> bytes = test::WritePdo(model, options);
    // A parser built with true prints each section while reading; stdout is captured around the
    // parse alone.
    TPdoParser parser(true);
    parser.LoadBuffer(bytes.data(), bytes.size());
    ::testing::internal::CaptureStdout();
    parser.ParseFile();
    const std::string printed = ::testing::internal::GetCapturedStdout();

    // The expected listing is built by dumping the parsed model in file order, so the comparison
    // checks the order and that each section is printed exactly once.
    const TPdoStructure m = parser.GetStructure();
    TMemoryStream expected;
    DumpHeader(m.Header, expected);
    DumpObjects(m.Objects, expected);
    DumpMaterials(m.Materials, expected);
    if (unfold) {
      DumpUnfoldData(m.UnfoldScale, m.PageBoundingBox, expected);
      DumpParts(m.Objects, m.Parts, expected);
      DumpTextBlocks(m.TextBlocks, expected);
      DumpImages(m.Images, expected);
    }
    DumpSettings(m.Settings, expected);
    EXPECT_EQ(printed, expected.AsString());
    // The unnamed material appears under its generated name, so materials are printed only after
    // the naming step.
    EXPECT_NE(printed.find("material: named_material1\n"), std::string::npos);
    EXPECT_EQ(printed.find("unfold scale: ") != std::string::npos, unfold != 0);
  }
}

TEST(Dump, VerboseReaderStopsAfterTheLastSectionReadWhole) {
  const test::TTestTexture tex = test::MakeTestTexture(2, 2, 1);
  TPdoStructure model = test::MakeRichModel(tex, tex);
  // Part 0 now links to an object that does not exist, so the parts section fails its check before
  // it can be printed.
  model.Parts[0].ObjectIndex = 5;
  const std::vector<uint8_t> bytes = test::WritePdo(model);
  TPdoParser parser(true);
  parser.LoadBuffer(bytes.data(), bytes.size());
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(parser.ParseFile(), TPdoFormatError);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // The listing ends with the last material's color line followed by the message the base Error()
  // prints; nothing comes between them.
  const std::string tail = "  color:    0.00000   1.00000   0.00000   0.00000\npart links to invalid object\n";
  ASSERT_GE(printed.size(), tail.size());
  EXPECT_EQ(printed.substr(printed.size() - tail.size()), tail);
}

}  // namespace
}  // namespace vellumark
