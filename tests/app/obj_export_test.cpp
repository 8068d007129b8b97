// The OBJ, MTL and TGA files of the 3D model export, checked byte for byte.
#include "app/obj_export.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/loop.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <utility>

#include "app/obj_test_util.h"
#include "platform/error.h"
#include "platform/file_io.h"
#include "platform/unique_fd.h"
#include "support/as_user.h"
#include "support/open_files.h"

namespace vellumark {
namespace {

using namespace objtest;

constexpr const char* kLighting =
    "Ka 1.000 1.000 1.000\n"
    "Kd 1.000 1.000 1.000\n"
    "Ks 1.000 1.000 1.000\n"
    "Ns 100.0\n"
    "illum 2\n";

std::string ObjText(const TPdoStructure& s, bool normalize = false, bool flip_v = false) {
  TMemoryStream out;
  WriteObj(out, s, "/t/m.obj.mtl", GetObjScale(s, normalize), flip_v);
  return out.AsString();
}

// The lines of an OBJ text that start with prefix.
std::vector<std::string> LinesStarting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : Lines(text)) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

// The lines from the first "g" line on.
std::vector<std::string> GroupLines(const std::string& text) {
  std::vector<std::string> all = Lines(text), out;
  bool on = false;
  for (const std::string& line : all) {
    on = on || line.rfind("g ", 0) == 0;
    if (on) out.push_back(line);
  }
  return out;
}

// The worked example: one object "Body" of three vertices, one triangle
// without material.
void BuildBody(TTestModel& m) {
  m.AddObject("Body", {{1, 2, 3}, {-1.5, 0, 0.25}, {0, 0, 0}});
  m.AddFace(-1, {{0, 0, 0}, {1, 1, 0}, {2, 0.5, 1}});
}

TEST(ObjText, WorkedExampleLineByLine) {
  TTestModel m;
  BuildBody(m);
  EXPECT_EQ(ObjText(m.s),
            "# Created with Quorlix\n"
            "mtllib /t/m.obj.mtl\n"
            "v   1.000000   2.000000   3.000000\n"
            "v  -1.500000   0.000000   0.250000\n"
            "v   0.000000   0.000000   0.000000\n"
            "vt   0.000000  -0.000000\n"
            "vt   1.000000  -0.000000\n"
            "vt   0.500000  -1.000000\n"
            "g Body\n"
            "f 1/1 2/2 3/3 \n");
  EXPECT_EQ(LinesStarting(ObjText(m.s, false, true), "vt "),
            (std::vector<std::string>{"vt   0.000000   1.000000", "vt   1.000000   1.000000",
                                      "vt   0.500000   0.000000"}));
}

// The real format, whatever the process locale says about decimal commas.
TEST(ObjText, RealNumbersAreFixedWidthPointFormattedInAnyLocale) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1.0, "  1.000000"},          {-1.5, " -1.500000"},
      {123.456789, "123.456789"},   {-123.456789, "-123.456789"},
      {-0.0, " -0.000000"},         {-0.0000001, " -0.000000"},
      {0.0000004, "  0.000000"},    {2.0000006, "  2.000001"},
      {1234567.25, "1234567.250000"}, {1e20, "100000000000000000000.000000"},
      // Exact halves at the seventh decimal round to the even digit.
      {0.0078125, "  0.007812"},    {-0.0234375, " -0.023438"},
  };
  const std::string old_locale = std::setlocale(LC_ALL, nullptr);
  const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  for (const Case& c : cases) {
    TTestModel m;
    m.AddObject("o", {{c.value, 0, 0}});
    EXPECT_EQ(LinesStarting(ObjText(m.s), "v ").at(0), std::string("v ") + c.text + "   0.000000   0.000000")
        << c.value;
  }
  std::setlocale(LC_ALL, old_locale.c_str());
  if (!german) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed; checked in the C locale only";
}

TEST(ObjText, VerticesAreMeasuredFromTheHeaderOrigin) {
  TTestModel m;
  m.s.Header.XOffset = 10;
  m.s.Header.YOffset = -2;
  m.s.Header.ZOffset = 0.5;
  m.AddObject("o", {{11, 0, 0.5}});
  EXPECT_EQ(LinesStarting(ObjText(m.s), "v "), std::vector<std::string>{"v   1.000000   2.000000   0.000000"});
}

TEST(ObjText, NormalizeScalesTheFarthestCoordinateFromTheOriginToTwo) {
  struct Case {
    const char* what;
    std::vector<TPdo3DVertex> vertices;
    double offset_x;
    double extent;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"farthest in z", {{1, 2, 4}, {-1, 0, 0}}, 0, 4.0,
       {"v   0.500000   1.000000   2.000000", "v  -0.500000   0.000000   0.000000"}},
      {"farthest negative in x", {{-4, 1, 1}, {2, 2, 2}}, 0, 4.0,
       {"v  -2.000000   0.500000   0.500000", "v   1.000000   1.000000   1.000000"}},
      // From the header's origin, not from the centre of the vertices (which
      // would be 0.5 here).
      {"off-centre", {{3, 0, 0}, {4, 0, 0}}, 0, 4.0,
       {"v   1.500000   0.000000   0.000000", "v   2.000000   0.000000   0.000000"}},
      {"origin moved", {{14, 0, 0}, {12, 1, 0}}, 10, 4.0,
       {"v   2.000000   0.000000   0.000000", "v   1.000000   0.500000   0.000000"}},
      // No extent to scale to: the model keeps its size.
      {"all at the origin", {{10, 0, 0}, {10, 0, 0}}, 10, 0.0,
       {"v   0.000000   0.000000   0.000000", "v   0.000000   0.000000   0.000000"}},
      {"no vertices", {}, 0, 0.0, {}},
      // 2 / extent overflows to infinity: the model keeps its size too.
      {"extent too small to invert", {{1e-310, 0, 0}}, 0, 1e-310,
       {"v   0.000000   0.000000   0.000000"}},
  };
  for (const Case& c : cases) {
    TTestModel m;
    m.s.Header.XOffset = c.offset_x;
    m.AddObject("o", c.vertices);
    EXPECT_EQ(GetMaxExtent(m.s), c.extent) << c.what;
    EXPECT_EQ(LinesStarting(ObjText(m.s, true), "v "), c.lines) << c.what;
  }
}

TEST(ObjText, FacesCountVerticesAndTextureCoordinatesAcrossObjects) {
  TTestModel m;
  m.AddObject("first", std::vector<TPdo3DVertex>(8));
  m.AddFace(-1, {{7}, {0}, {1}});
  m.AddObject("", {});  // no vertices, no faces: a bare "g " line, nothing added to the base
  m.AddObject("second", std::vector<TPdo3DVertex>(4));
  m.AddFace(-1, {{0}, {1}, {2}, {3}});  // a quad stays a quad
  m.AddFace(-1, {{3}, {2}, {1}});
  EXPECT_EQ(GroupLines(ObjText(m.s)),
            (std::vector<std::string>{"g first", "f 8/1 1/2 2/3 ", "g ", "g second",
                                      "f 9/4 10/5 11/6 12/7 ", "f 12/8 11/9 10/10 "}));
  EXPECT_EQ(LinesStarting(ObjText(m.s), "vt ").size(), 10u);
  EXPECT_EQ(LinesStarting(ObjText(m.s), "v ").size(), 12u);
}

TEST(ObjText, MaterialLinesOnlyWhereTheMaterialChangesAcrossObjects) {
  TTestModel m;
  m.AddMaterial("M0");
  m.AddMaterial("M1");
  m.AddObject("A", std::vector<TPdo3DVertex>(3));
  for (int material : {-1, -1, 0, 0}) m.AddFace(material, {{0}, {1}, {2}});
  m.AddObject("B", std::vector<TPdo3DVertex>(3));
  // 5 and -7 name no material and count as -1.
  for (int material : {0, -1, 5, -7, 1, 1}) m.AddFace(material, {{0}, {1}, {2}});
  std::vector<std::string> got;
  for (const std::string& line : GroupLines(ObjText(m.s))) {
    got.push_back(line[0] == 'f' ? "f" : line);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"g A", "f", "f", "usemtl M0", "f", "f", "g B", "f",
                                           "usemtl default", "f", "f", "f", "usemtl M1", "f", "f"}));
}

// A name from the model must not be able to add lines to the OBJ or MTL file
// (for instance a "map_Kd" naming some other local file).
TEST(ObjText, ControlBytesInNamesCannotStartNewLines) {
  struct Case {
    std::string name, safe;
  };
  const Case cases[] = {
      {"a\nmap_Kd /etc/passwd", "a_map_Kd /etc/passwd"},
      {std::string("x\r\n\0\t\x1f\x7fy", 8), "x______y"},
      {"\xb2\xd9\xb6 \x83\x65", "\xb2\xd9\xb6 \x83\x65"},  // Shift-JIS bytes stay as they are
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LineSafeName(c.name), c.safe);
    TTestModel m;
    m.AddMaterial(c.name);
    m.AddObject(c.name, std::vector<TPdo3DVertex>(3));
    m.AddFace(0, {{0}, {1}, {2}});
    EXPECT_EQ(GroupLines(ObjText(m.s)),
              (std::vector<std::string>{"g " + c.safe, "usemtl " + c.safe, "f 1/1 2/2 3/3 "}));
    TMemoryStream mtl;
    WriteMtlMaterial(mtl, c.name, "");
    EXPECT_EQ(mtl.AsString(), "newmtl " + c.safe + "\n");
  }
}

TEST(ObjText, ModelsThatNoObjFileCanHoldAreRejected) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    TPdo3DVertex vertex;
    int32_t id;
    double v;
    const char* message;
  };
  const Case cases[] = {
      {"vertex beyond its object", {}, 3, 0, "face 0 of object 0 refers to vertex 3, which the object does not have"},
      {"negative vertex", {}, -1, 0, "refers to vertex -1"},
      {"NaN coordinate", {0, nan, 0}, 0, 0, "a coordinate of vertex 0 of object 0 is not a finite number"},
      {"infinite coordinate", {inf, 0, 0}, 0, 0, "is not a finite number"},
      {"NaN texture coordinate", {}, 0, nan, "a texture coordinate of face 0 of object 0 is not a finite number"},
  };
  for (const Case& c : cases) {
    TTestModel m;
    m.AddObject("o", {c.vertex, {}, {}});
    m.AddFace(-1, {{c.id, 0, c.v}, {1}, {2}});
    try {
      ObjText(m.s);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const TError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
  // Normalize of a model whose coordinates overflow when measured from the
  // origin gives no finite scale either.
  TTestModel m;
  m.s.Header.XOffset = -1e308;
  m.AddObject("o", {{1e308, 0, 0}});
  EXPECT_THROW(ObjText(m.s, true), TError);
}

class ObjFiles : public TScratchTest {
 protected:
  std::string F() const { return (dir_ / "m.obj").string(); }
};

TEST_F(ObjFiles, WorkedExampleWritesTheObjAndADefaultOnlyMtl) {
  TTestModel m;
  BuildBody(m);
  ExportObj(m.s, F(), false, false);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"m.obj", "m.obj.mtl"}));
  const std::vector<std::string> obj = Lines(ReadFile(F()));
  ASSERT_GE(obj.size(), 2u);
  EXPECT_EQ(obj[1], "mtllib " + F() + ".mtl");
  EXPECT_EQ(ReadFile(F() + ".mtl"), std::string("# Created with Quorlix\nnewmtl default\n") + kLighting);
}

TEST_F(ObjFiles, OneTgaPerDistinctPictureNumberedWithoutGaps) {
  TTestModel m;
  const auto x = Pattern(2, 2, 1);
  const auto y = Pattern(3, 1, 2);
  const TPdoTexture tx = m.AddTexture(x, 2, 2);
  const TPdoTexture ty = m.AddTexture(y, 3, 1);
  const TPdoTexture tx_again = m.AddTexture(x, 2, 2, 0x01020304);  // equal pixels, another storage entry
  // The same bytes as x in another shape are another picture.
  const TPdoTexture x_tall = m.AddTexture(x, 1, 4, 0x0a0b0c0d);
  m.AddMaterial("A", &tx);
  m.AddMaterial("B");
  m.AddMaterial("C", &tx);
  m.AddMaterial("D", &ty);
  m.AddMaterial("E", &tx_again);
  m.AddMaterial("F", &x_tall);
  ExportObj(m.s, F(), false, false);

  EXPECT_EQ(Listing(), (std::vector<std::string>{"m.obj", "m.obj.mtl", "m.obj_tex0.tga", "m.obj_tex1.tga",
                                                 "m.obj_tex2.tga"}));
  const std::string tex0 = F() + "_tex0.tga", tex1 = F() + "_tex1.tga", tex2 = F() + "_tex2.tga";
  EXPECT_EQ(ReadFile(F() + ".mtl"),
            std::string("# Created with Quorlix\nnewmtl default\n") + kLighting +
                "newmtl A\nmap_Kd " + tex0 + "\n" + kLighting + "\n" +
                "newmtl B\n" + kLighting + "\n" +
                "newmtl C\nmap_Kd " + tex0 + "\n" + kLighting + "\n" +
                "newmtl D\nmap_Kd " + tex1 + "\n" + kLighting + "\n" +
                "newmtl E\nmap_Kd " + tex0 + "\n" + kLighting + "\n" +
                "newmtl F\nmap_Kd " + tex2 + "\n" + kLighting + "\n");
  EXPECT_EQ(ReadFile(tex0).size(), 27u + 12u);
  EXPECT_EQ(ReadFile(tex1).size(), 27u + 9u);
  EXPECT_EQ(ReadFile(tex2).substr(12, 4), std::string("\x01\x00\x04\x00", 4));
}

TEST_F(ObjFiles, TgaLayoutOfATwoByOnePicture) {
  TTestModel m;
  const TPdoTexture t = m.AddTexture({10, 20, 30, 40, 50, 60}, 2, 1);
  m.AddMaterial("A", &t);
  ExportObj(m.s, F(), false, false);
  const std::string expected(
      "\x09\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x01\x00\x18\x20"
      "Vellumark"
      "\x1e\x14\x0a\x3c\x32\x28",
      33);
  EXPECT_EQ(ReadFile(F() + "_tex0.tga"), expected);

  // The same file through the writers on their own.
  const uint8_t rgb[] = {10, 20, 30, 40, 50, 60};
  SaveTextureTga((dir_ / "a.tga").string(), rgb, 2, 1);
  EXPECT_EQ(ReadFile(dir_ / "a.tga"), expected);
  const uint8_t bgr[] = {30, 20, 10, 60, 50, 40};
  SaveTga((dir_ / "b.tga").string(), bgr, 2, 1, 6);
  EXPECT_EQ(ReadFile(dir_ / "b.tga"), expected);
}

TEST_F(ObjFiles, TgaWritersRefuseSizesTheHeaderCannotHold) {
  const uint8_t bgr[6] = {};
  struct Case {
    int32_t w, h;
    uint64_t size;
  };
  const Case cases[] = {{0, 1, 0}, {2, -1, 6}, {65536, 1, 196608}, {2, 1, 5}, {2, 1, 7}};
  for (const Case& c : cases) {
    EXPECT_THROW(SaveTga((dir_ / "x.tga").string(), bgr, c.w, c.h, c.size), TError) << c.w << "x" << c.h;
  }
  EXPECT_THROW(TgaHeader(70000, 1), TError);
  EXPECT_EQ(TgaHeader(65535, 65535)[12], 0xFF);
  EXPECT_TRUE(Listing().empty());
}

// Pixel sizes come from the storage's entry; a material that registered the
// same stream with other sizes does not decide how many bytes are read.
TEST_F(ObjFiles, PictureSizesComeFromTheStorageNotTheMaterial) {
  TTestModel m;
  TPdoTexture t = m.AddTexture({10, 20, 30, 40, 50, 60}, 2, 1);
  t.Width = 64;
  t.Height = 64;
  m.AddMaterial("A", &t);
  ExportObj(m.s, F(), false, false);
  const std::string tga = ReadFile(F() + "_tex0.tga");
  ASSERT_EQ(tga.size(), 33u);
  EXPECT_EQ(tga.substr(12, 4), std::string("\x02\x00\x01\x00", 4));
}

TEST_F(ObjFiles, TexturesThatCannotBeWrittenAreLeftOutWithAnError) {
  TTestModel m;
  const TPdoTexture wide = m.AddTexture(Pattern(70000, 1, 3), 70000, 1);
  const TPdoTexture ok = m.AddTexture({1, 2, 3}, 1, 1);
  TPdoTexture missing = ok;
  missing.TextureId = 9;
  TPdoTexture none = ok;
  none.TextureId = -1;
  // A stream whose only block has the reserved type: unpacking it fails.
  static const uint8_t kBroken[] = {0x78, 0x9c, 0x07, 0x00, 0xde, 0xad, 0xbe, 0xef, 0, 0, 0, 0};
  TPdoTexture broken;
  broken.Width = 1;
  broken.Height = 1;
  broken.DataSize = 8;
  broken.Data = kBroken;
  broken.TextureId = m.storage->AddTexture(broken.Data, broken.DataSize, 1, 1);
  m.AddMaterial("Wide", &wide);
  m.AddMaterial("Missing", &missing);
  m.AddMaterial("Ok", &ok);
  m.AddMaterial("None", &none);
  m.AddMaterial("Broken", &broken);
  try {
    ExportObj(m.s, F(), false, false);
    ADD_FAILURE() << "no error";
  } catch (const TError& e) {
    EXPECT_EQ(std::string(e.what()),
              "The texture of material 0 was not exported: its size of 70000 x 1 pixels does not fit a "
              "TGA file (at most 65535 x 65535).\n"
              "The texture of material 1 was not exported: it refers to no stored picture.\n"
              "The texture of material 3 was not exported: it refers to no stored picture.\n"
              "The texture of material 4 was not exported: Texture 2 could not be unpacked: error in input "
              "stream: reserved block type used.");
  }
  // Everything else is written, and the MTL names no file that is not there.
  EXPECT_EQ(Listing(), (std::vector<std::string>{"m.obj", "m.obj.mtl", "m.obj_tex0.tga"}));
  EXPECT_EQ(ReadFile(F() + ".mtl"),
            std::string("# Created with Quorlix\nnewmtl default\n") + kLighting + "newmtl Wide\n" + kLighting +
                "\nnewmtl Missing\n" + kLighting + "\nnewmtl Ok\nmap_Kd " + F() + "_tex0.tga\n" + kLighting +
                "\nnewmtl None\n" + kLighting + "\nnewmtl Broken\n" + kLighting + "\n");
}

TEST_F(ObjFiles, FileNamesAreUsedInFull) {
  // A path far longer than 255 bytes; no part of it is cut off.
  fs::path deep = dir_;
  for (int i = 0; i < 6; ++i) deep /= std::string(60, static_cast<char>('a' + i));
  fs::create_directories(deep);
  const std::string f = (deep / "model.obj").string();
  ASSERT_GT(f.size(), 400u);
  TTestModel m;
  BuildBody(m);
  const TPdoTexture t = m.AddTexture({1, 2, 3}, 1, 1);
  m.AddMaterial("A", &t);
  ExportObj(m.s, f, false, false);
  EXPECT_TRUE(fs::exists(f));
  EXPECT_TRUE(fs::exists(f + "_tex0.tga"));
  EXPECT_EQ(Lines(ReadFile(f)).at(1), "mtllib " + f + ".mtl");
  EXPECT_EQ(Lines(ReadFile(f + ".mtl")).at(8), "map_Kd " + f + "_tex0.tga");
}

// Files can grow to at most limit bytes while it lives; a write past that
// fails with EFBIG ("File too large") as on a full disk (the test program
// ignores SIGXFSZ, as the program does).
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lower = old_;
    lower.rlim_cur = limit;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lower), 0);
  }
  ~TFileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }

 private:
  rlimit old_{};
};

TEST_F(ObjFiles, FailuresCarryTheSystemsReason) {
  TTestModel m;
  BuildBody(m);
  const TPdoTexture t = m.AddTexture({1, 2, 3}, 1, 1);
  m.AddMaterial("A", &t);
  // A folder that does not exist: nothing is written anywhere.
  try {
    ExportObj(m.s, (dir_ / "no" / "m.obj").string(), false, false);
    ADD_FAILURE() << "no error";
  } catch (const TError& e) {
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(Listing().empty());
}

// The files of an export refer to each other, so a failure at any file keeps
// the set that was there byte for byte, and no temporary file stays behind.
TEST_F(ObjFiles, AFailureAnywhereLeavesTheOldSetWhole) {
  struct Case {
    const char* name;
    std::function<void(TTestModel&, const std::string& f)> obstacle;
    const char* reason;  // part of the message
  } cases[] = {
      {"the MTL's place is taken by a folder",
       [](TTestModel&, const std::string& f) {
         fs::remove(f + ".mtl");
         fs::create_directory(f + ".mtl");
       },
       "Is a directory"},
      {"the second TGA's place is taken by a folder",
       [](TTestModel&, const std::string& f) {
         fs::remove(f + "_tex1.tga");
         fs::create_directory(f + "_tex1.tga");
       },
       "Is a directory"},
      {"the disk fills while the large TGA is written", nullptr, "File too large"},
      {"the OBJ cannot be written: a face names a vertex its object lacks",
       [](TTestModel& m, const std::string&) { m.AddFace(-1, {{0}, {1}, {5}}); }, "refers to vertex 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : Listing()) fs::remove_all(dir_ / name);
    TTestModel m;
    BuildBody(m);
    const TPdoTexture small = m.AddTexture({1, 2, 3}, 1, 1);
    const TPdoTexture large = m.AddTexture(Pattern(64, 64, 1), 64, 64);  // a TGA of 12,315 bytes
    m.AddMaterial("Small", &small);
    m.AddMaterial("Large", &large);
    for (const char* suffix : {"", ".mtl", "_tex0.tga", "_tex1.tga"}) {
      WriteFile(F() + suffix, "old" + std::string(suffix));
    }
    if (c.obstacle) c.obstacle(m, F());
    std::vector<std::pair<std::string, std::string>> before;
    for (const std::string& name : Listing()) {
      before.emplace_back(name, fs::is_directory(dir_ / name) ? "folder" : ReadFile(dir_ / name));
    }
    try {
      std::unique_ptr<TFileSizeLimit> limit;
      if (!c.obstacle) limit = std::make_unique<TFileSizeLimit>(4096);
      ExportObj(m.s, F(), false, false);
      ADD_FAILURE() << "no error";
    } catch (const TError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    std::vector<std::pair<std::string, std::string>> after;
    for (const std::string& name : Listing()) {
      after.emplace_back(name, fs::is_directory(dir_ / name) ? "folder" : ReadFile(dir_ / name));
    }
    EXPECT_EQ(after, before);
  }
}

// Every target of the set is checked before the first file is made: a
// texture file the user may not write fails the export with its reason, and
// nothing was created in the folder meanwhile, not even for a moment.
TEST_F(ObjFiles, ASetWithATargetThatCannotBeWrittenIsRefusedBeforeAnyFileIsMade) {
  TTestModel m;
  BuildBody(m);
  std::vector<TPdoTexture> textures;
  textures.reserve(4);
  for (int k = 0; k < 4; ++k) textures.push_back(m.AddTexture(Pattern(4, 4, k + 1), 4, 4));
  for (int k = 0; k < 4; ++k) m.AddMaterial("M" + std::to_string(k), &textures[size_t(k)]);
  test::GiveToChildUser(dir_);
  for (const char* suffix : {"", ".mtl", "_tex0.tga", "_tex1.tga", "_tex2.tga", "_tex3.tga"}) {
    WriteFile(F() + suffix, "old" + std::string(suffix));
    test::GiveToChildUser(F() + suffix);
  }
  ASSERT_EQ(::chmod((F() + "_tex3.tga").c_str(), 0444), 0);
  std::vector<std::pair<std::string, std::string>> before;
  for (const std::string& name : Listing()) before.emplace_back(name, ReadFile(dir_ / name));

  const TUniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watch);
  ASSERT_GE(::inotify_add_watch(watch.Get(), dir_.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  VM_EXPECT_AS_USER([&]() -> std::string {
    try {
      ExportObj(m.s, F(), false, false);
    } catch (const TError& e) {
      const std::string expected = "Cannot write file " + F() + "_tex3.tga: Permission denied";
      return e.what() == expected ? "" : std::string("raised \"") + e.what() + "\"";
    }
    return "no error";
  });
  alignas(inotify_event) char events[4096];
  const ssize_t n = ::read(watch.Get(), events, sizeof events);
  EXPECT_EQ(n, -1) << "files were made: the first is "
                   << (n > 0 ? reinterpret_cast<const inotify_event*>(events)->name : "");
  std::vector<std::pair<std::string, std::string>> after;
  for (const std::string& name : Listing()) after.emplace_back(name, ReadFile(dir_ / name));
  EXPECT_EQ(after, before);
}

// The targets are all opened before the first writer runs: a set whose last
// target cannot be saved fails with that target's reason and has not spent
// the time of writing (a large model, many textures) on the files before it.
TEST_F(ObjFiles, ASetWhoseLastTargetCannotBeOpenedRunsNoWriter) {
  struct Case {
    const char* name;
    std::string last;
    std::function<void(const std::string& last)> obstacle;
    const char* reason;
  } cases[] = {
      {"its folder does not exist", (dir_ / "no" / "m.obj.mtl").string(), nullptr, "No such file or directory"},
      {"a folder stands in its place", (dir_ / "m.obj.mtl").string(),
       [](const std::string& last) { fs::create_directory(last); }, "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : Listing()) fs::remove_all(dir_ / name);
    if (c.obstacle) c.obstacle(c.last);
    const std::vector<std::string> before = Listing();
    std::vector<std::string> ran;
    TExportFiles files;
    for (const std::string& path : {F(), F() + "_tex0.tga", c.last}) {
      files.Add(path, [&ran, path](TByteSink& out) {
        ran.push_back(path);
        out.WriteText("new");
      });
    }
    try {
      files.Save();
      ADD_FAILURE() << "no error";
    } catch (const TFileError& e) {
      EXPECT_EQ(e.Path(), c.last);
      EXPECT_EQ(e.Reason(), c.reason) << e.what();
    }
    EXPECT_EQ(ran, std::vector<std::string>{}) << "the writers ran before every target was open";
    EXPECT_EQ(Listing(), before);
  }
}

// A set holds every file open until all are complete, so a set larger than
// the process's limit of open files fails at once, naming what it needs,
// rather than at whichever file happens to hit the limit. The limit is
// lowered in a child, for good (the hard limit too), since it belongs to the
// whole process.
TEST_F(ObjFiles, ASetLargerThanTheLimitOfOpenFilesFailsBeforeItsFirstFile) {
  // With the OBJ and MTL: 32 files, 4 of them replacing old ones (3 descriptors each) and 28 new (2 each).
  constexpr int kTextures = 30;
  TTestModel large;
  BuildBody(large);
  std::vector<TPdoTexture> textures;
  textures.reserve(kTextures);
  for (int k = 0; k < kTextures; ++k) textures.push_back(large.AddTexture(Pattern(2, 2, k + 1), 2, 2));
  for (int k = 0; k < kTextures; ++k) {
    std::string name = "M";
    name += std::to_string(k);
    large.AddMaterial(name, &textures[size_t(k)]);
  }
  for (const char* suffix : {"", ".mtl", "_tex0.tga", "_tex29.tga"}) WriteFile(F() + suffix, "old" + std::string(suffix));
  std::vector<std::pair<std::string, std::string>> before;
  for (const std::string& name : Listing()) before.emplace_back(name, ReadFile(dir_ / name));

  TTestModel small;
  BuildBody(small);
  const TPdoTexture t = small.AddTexture({1, 2, 3}, 1, 1);
  small.AddMaterial("A", &t);
  const std::string small_f = (dir_ / "small.obj").string();

  VM_EXPECT_AS_USER(
      [&]() -> std::string {
        const rlimit limit{64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return "cannot lower the limit of open files";
        const TUniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!watch || ::inotify_add_watch(watch.Get(), dir_.c_str(), IN_OPEN | IN_CREATE | IN_MOVED_TO) < 0) {
          return "cannot watch the folder";
        }
        std::string found;
        try {
          ExportObj(large.s, F(), false, false);
          found = "the large set was saved; ";
        } catch (const TError& e) {
          // How many more files the process may open depends on what the
          // test program holds; the rest of the message does not.
          const std::string message = e.what();
          const std::string start =
              "Cannot save these 32 files together: saving them needs up to 68 open files at once, and this "
              "program may open only ";
          const std::string end = " more (the system's limit of open files).";
          const bool shape = message.size() > start.size() + end.size() && message.rfind(start, 0) == 0 &&
                             message.compare(message.size() - end.size(), end.size(), end) == 0;
          const std::string left = shape ? message.substr(start.size(), message.size() - start.size() - end.size())
                                         : std::string();
          if (!shape || left.find_first_not_of("0123456789") != std::string::npos || std::stoi(left) >= 64) {
            found = "the large set raised \"" + message + "\"; ";
          }
        }
        alignas(inotify_event) char events[4096];
        const ssize_t n = ::read(watch.Get(), events, sizeof events);
        if (n > 0) {
          const auto* event = reinterpret_cast<const inotify_event*>(events);
          found += std::string("the large set touched the folder, first ") +
                   (event->len > 0 ? event->name : "the folder itself") + "; ";
        }
        std::vector<std::pair<std::string, std::string>> after;
        for (const std::string& name : Listing()) after.emplace_back(name, ReadFile(dir_ / name));
        if (after != before) found += "the folder changed; ";

        // A set that fits saves as ever under the same limit.
        try {
          ExportObj(small.s, small_f, false, false);
        } catch (const TError& e) {
          return found + "the small set raised \"" + e.what() + "\"";
        }
        TMemoryStream obj;
        WriteObj(obj, small.s, small_f + ".mtl", 1.0, false);
        if (ReadFile(small_f) != obj.AsString() || ReadFile(small_f + "_tex0.tga").size() != 27u + 3u ||
            ReadFile(small_f + ".mtl").find("map_Kd " + small_f + "_tex0.tga\n") == std::string::npos) {
          found += "the small set was not saved whole";
        }
        return found;
      },
      true);
}

// The room a set needs is counted to the descriptor, from what stands at
// each target: a new file holds its folder and itself, a replaced one those
// and the old file, one written in place or into a FIFO only itself, and the
// one opened last may hold up to 3 for a moment. Under a limit that leaves
// exactly that many, the set saves: its saves never hold more than counted at
// once. The same set with one file more is refused, naming the count, before
// anything in its folder is opened. The folders are sticky, where the open of
// a file written in place or of a FIFO meets its creating open too, and so
// holds 3 for a moment.
TEST_F(ObjFiles, TheRoomASetNeedsIsCountedToTheDescriptor) {
#ifdef VM_SANITIZED
  // The sanitizers' runtime opens a pipe of its own when it checks a virtual
  // call, which a limit that leaves no descriptor free refuses.
  GTEST_SKIP() << "a limit exact to the descriptor leaves the sanitizers' runtime none";
#endif
  enum class EKind { New, Replaced, SecondLink, Fifo };
  struct Case {
    const char* name;
    std::vector<EKind> kinds;  // the files of the set that fits
    EKind one_more;            // the file the other set adds
    size_t needed;             // descriptors the set that fits needs
    size_t needed_with_one_more;
  };
  const Case cases[] = {
      {"new files", {EKind::New, EKind::New, EKind::New}, EKind::New, 6, 8},
      {"replaced files", {EKind::Replaced, EKind::Replaced, EKind::Replaced}, EKind::Replaced, 9, 12},
      // A file with a second name is written in place: 2 + 3 + 1 held, and 2
      // more while it opens.
      {"a file written in place", {EKind::New, EKind::Replaced, EKind::SecondLink}, EKind::SecondLink, 8, 9},
      // The user's own FIFO is no regular file to replace: it holds 1, as a
      // file written in place does, and 2 more while it opens.
      {"a FIFO of the user's own", {EKind::New, EKind::Replaced, EKind::Fifo}, EKind::Fifo, 8, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : Listing()) fs::remove_all(dir_ / name);
    const fs::path fit = dir_ / "fit";
    const fs::path more = dir_ / "more";
    std::vector<std::string> fit_files;
    std::vector<std::string> more_files;
    // Parallel to the files: a FIFO's reader, or none. Opened before the
    // child is forked, so that the child holds them too and they count among
    // its descriptors when the room is measured.
    std::vector<TUniqueFd> fit_readers;
    std::vector<TUniqueFd> more_readers;
    for (const fs::path& folder : {fit, more}) {
      ASSERT_TRUE(fs::create_directory(folder));
      ASSERT_EQ(::chmod(folder.c_str(), 01755), 0);
      std::vector<EKind> kinds = c.kinds;
      if (folder == more) kinds.push_back(c.one_more);
      for (size_t i = 0; i < kinds.size(); ++i) {
        std::string path = (folder / "f").string();
        path += std::to_string(i);
        if (kinds[i] == EKind::Replaced || kinds[i] == EKind::SecondLink) WriteFile(path, "old");
        if (kinds[i] == EKind::SecondLink) {
          std::string second = path;
          second += ".link";
          ASSERT_EQ(::link(path.c_str(), second.c_str()), 0);
        }
        TUniqueFd reader;
        if (kinds[i] == EKind::Fifo) {
          ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
          reader.Reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
          ASSERT_TRUE(reader);
        }
        (folder == fit ? fit_files : more_files).push_back(path);
        (folder == fit ? fit_readers : more_readers).push_back(std::move(reader));
      }
    }
    // The names and contents in the folder of the set that is refused (a
    // FIFO's open to read it would wait for a writer; the watch below sees
    // whether it was opened).
    const auto more_contents = [&more]() {
      std::vector<std::pair<std::string, std::string>> found;
      for (const std::string& name : test::TScratchDir::ListingOf(more)) {
        found.emplace_back(name, fs::is_fifo(more / name) ? "FIFO" : ReadFile(more / name));
      }
      return found;
    };
    const auto more_before = more_contents();

    VM_EXPECT_AS_USER(
        [&]() -> std::string {
          // Opened before the room is measured: it is one of the process's
          // descriptors from here on.
          const TUniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
          if (!watch || ::inotify_add_watch(watch.Get(), more.c_str(), IN_OPEN | IN_CREATE | IN_MOVED_TO) < 0) {
            return "cannot watch the folder";
          }
          const std::string no_room = test::LeaveRoomForDescriptors(c.needed);
          if (!no_room.empty()) return no_room;
          std::string found;
          TExportFiles fitting;
          for (const std::string& path : fit_files) {
            fitting.Add(path, [path](TByteSink& out) {
              out.WriteText("new ");
              out.WriteText(path);
            });
          }
          try {
            fitting.Save();
          } catch (const TError& e) {
            found += "the set that fits raised \"";
            found += e.what();
            found += "\"; ";
          }
          for (size_t i = 0; i < fit_files.size(); ++i) {
            const std::string& path = fit_files[i];
            std::string expected = "new ";
            expected += path;
            std::string saved;
            if (fit_readers[i]) {
              char buffer[4096];
              for (ssize_t n; (n = ::read(fit_readers[i].Get(), buffer, sizeof buffer)) > 0;) {
                saved.append(buffer, size_t(n));
              }
            } else {
              saved = ReadFile(path);
            }
            if (saved != expected) {
              found += path;
              found += " was not saved; ";
            }
          }

          bool ran = false;
          TExportFiles larger;
          for (const std::string& path : more_files) {
            larger.Add(path, [&ran](TByteSink& out) {
              ran = true;
              out.WriteText("new");
            });
          }
          // Every descriptor the first set held is closed again: as many are
          // left as before it.
          std::string expected = "Cannot save these ";
          expected += std::to_string(more_files.size());
          expected += " files together: saving them needs up to ";
          expected += std::to_string(c.needed_with_one_more);
          expected += " open files at once, and this program may open only ";
          expected += std::to_string(c.needed);
          expected += " more (the system's limit of open files).";
          try {
            larger.Save();
            found += "the set with one file more was saved; ";
          } catch (const TError& e) {
            if (e.what() != expected) {
              found += "the set with one file more raised \"";
              found += e.what();
              found += "\"; ";
            }
          }
          if (ran) found += "a writer of the set with one file more ran; ";
          alignas(inotify_event) char events[4096];
          const ssize_t n = ::read(watch.Get(), events, sizeof events);
          if (n > 0) {
            const auto* event = reinterpret_cast<const inotify_event*>(events);
            found += "the set with one file more touched its folder, first ";
            found += event->len > 0 ? event->name : "the folder itself";
          }
          return found;
        },
        true);
    EXPECT_EQ(more_contents(), more_before);
    for (size_t i = 0; i < c.kinds.size(); ++i) {
      if (c.kinds[i] != EKind::SecondLink) continue;
      std::string expected = "new ";
      expected += fit_files[i];
      EXPECT_EQ(ReadFile(fit_files[i] + ".link"), expected) << "the file was not written in place";
    }
  }
}

// A FIFO in the set is opened once, as an overwrite opens it: checking it
// by opening and closing it first would end its reader's stream, and the
// export would then find no reader. The reader gets the whole OBJ.
TEST_F(ObjFiles, AFifoInTheSetIsOpenedOnceAndItsReaderGetsTheWholeObj) {
  TTestModel m;
  BuildBody(m);
  ASSERT_EQ(::mkfifo(F().c_str(), 0644), 0);
  const TUniqueFd reader(::open(F().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader);
  const TUniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watch);
  // Closes are watched too: inotify folds an event into the one before it
  // when the two are the same and unread, so that two opens in a row would
  // count as one.
  ASSERT_GE(::inotify_add_watch(watch.Get(), F().c_str(), IN_OPEN | IN_CLOSE_WRITE), 0);
  ExportObj(m.s, F(), false, false);  // small enough for the FIFO's buffer

  size_t opens = 0;
  alignas(inotify_event) char events[4096];
  for (ssize_t n; (n = ::read(watch.Get(), events, sizeof events)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->mask & IN_OPEN) ++opens;
      at += ssize_t(sizeof(inotify_event) + event->len);
    }
  }
  EXPECT_EQ(opens, 1u);
  std::string received;
  char buffer[4096];
  for (ssize_t n; (n = ::read(reader.Get(), buffer, sizeof buffer)) > 0;) received.append(buffer, size_t(n));
  TMemoryStream expected;
  WriteObj(expected, m.s, F() + ".mtl", GetObjScale(m.s, false), false);
  EXPECT_EQ(received, expected.AsString());
}

// The files of a set are put in place so that the OBJ file never names what
// is not there: where the MTL file cannot be put in place after the TGA
// files are, the old OBJ file stays, naming the old MTL file. Here another
// program takes the MTL's name while the set is being put in place: the TGA
// target is a FIFO whose reader, once the TGA's write into it has filled the
// pipe and waits, creates the MTL file and only then reads on.
TEST_F(ObjFiles, ANameTakenWhileTheSetIsPutInPlaceLeavesTheOldObj) {
  TTestModel m;
  BuildBody(m);
  const std::vector<uint8_t> pixels = Pattern(160, 160, 1);
  const TPdoTexture t = m.AddTexture(pixels, 160, 160);
  m.AddMaterial("A", &t);
  TMemoryStream tga_stream;
  WriteTextureTga(tga_stream, pixels.data(), 160, 160);
  const std::string tga = tga_stream.AsString();  // 76,827 bytes
  const std::string tga_path = F() + "_tex0.tga";
  const std::string mtl_path = F() + ".mtl";
  WriteFile(F(), "old");
  ASSERT_EQ(::mkfifo(tga_path.c_str(), 0644), 0);
  TUniqueFd reader(::open(tga_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader);
  const int capacity = ::fcntl(reader.Get(), F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  ASSERT_GT(tga.size(), size_t(capacity)) << "the TGA must not fit the pipe";

  // The reader gives up after a while and closes its end, so that a fault
  // fails the export (with "Broken pipe") instead of holding it forever.
  std::string received;
  std::string reader_failure;
  std::thread reading([&, fd = std::move(reader)]() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int queued = 0; queued < capacity;) {
      pollfd p{fd.Get(), 0, 0};
      if (::ioctl(fd.Get(), FIONREAD, &queued) != 0 || ::poll(&p, 1, 0) < 0) {
        reader_failure = std::string("cannot watch the pipe: ") + std::strerror(errno);
        return;
      }
      if (queued < capacity && (p.revents & POLLHUP) != 0) {
        reader_failure = "the writer left before the pipe was full";
        return;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        reader_failure = "the pipe was not filled within a minute";
        return;
      }
      if (queued < capacity) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    WriteFile(mtl_path, "theirs");
    char buffer[4096];
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd.Get(), POLLIN, 0};
      const int ready = left.count() > 0 ? ::poll(&p, 1, int(left.count())) : 0;
      if (ready == 0) {
        reader_failure = "the TGA did not end within a minute";
        return;
      }
      const ssize_t n = ready > 0 ? ::read(fd.Get(), buffer, sizeof buffer) : -1;
      if (n == 0) return;
      if (n > 0) {
        received.append(buffer, size_t(n));
      } else if (errno != EINTR && errno != EAGAIN) {
        reader_failure = std::string("cannot read the pipe: ") + std::strerror(errno);
        return;
      }
    }
  });
  std::string message = "no error";
  try {
    ExportObj(m.s, F(), false, false);
  } catch (const std::exception& e) {
    message = e.what();
  }
  reading.join();
  ASSERT_EQ(reader_failure, "");
  std::string expected = "Cannot write file ";
  expected += mtl_path;
  expected += ": File exists";
  EXPECT_EQ(message, expected);
  EXPECT_EQ(ReadFile(F()), "old");
  EXPECT_EQ(ReadFile(mtl_path), "theirs");
  EXPECT_TRUE(received == tga) << "the reader received " << received.size() << " of " << tga.size() << " bytes";
  EXPECT_EQ(Listing(), (std::vector<std::string>{"m.obj", "m.obj.mtl", "m.obj_tex0.tga"}));
}

// The small disks the tests below fill: a tmpfs, or ext4 in an image file
// reached through a loop device. tmpfs gives back by itself what a failed
// reservation of room took; ext4 keeps what it found before it ran out.
enum class EDisk { Tmpfs, Ext4Image };

// A file system of about 1 MiB of its own, mounted on folder (which it
// makes) for as long as the object lives, and holding nothing yet.
class TMountedDisk {
 public:
  TMountedDisk(EDisk kind, fs::path folder) : folder_(std::move(folder)) {
    if (!fs::create_directory(folder_)) {
      unavailable_ = "cannot make the folder " + folder_.string();
      return;
    }
    unavailable_ = kind == EDisk::Tmpfs ? MountTmpfs() : MountExt4Image();
  }
  ~TMountedDisk() {
    if (unavailable_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  TMountedDisk(const TMountedDisk&) = delete;
  TMountedDisk& operator=(const TMountedDisk&) = delete;

  // Why the disk cannot be had here, or "" once it is mounted.
  const std::string& Unavailable() const { return unavailable_; }

 private:
  std::string MountTmpfs() {
    // No huge pages: tmpfs's blocks are then pages of the base size.
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=1m,mode=0755,huge=never") != 0) {
      return std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    }
    return "";
  }

  // The image lies next to the folder. The loop device lets go of it by
  // itself once the last user of the device is gone: the mount, or, where
  // the mount fails, the descriptor opened here.
  std::string MountExt4Image() {
    if (!HaveTool("mkfs.ext4")) return "mkfs.ext4 is not installed (scripts/setup installs it)";
    const std::string image = folder_.string() + ".img";
    {
      const TUniqueFd file(::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      if (!file || ::ftruncate(file.Get(), 1 << 20) != 0) {
        return std::string("cannot make the image: ") + std::strerror(errno);
      }
    }
    // Blocks of 1 KiB, none kept for root. No journal, which a disk this
    // small has no room for, and the free room in one run: no blocks kept
    // for growing the file system, no gaps left between its tables for
    // groups it will never have.
    const test::TCommandResult made =
        RunCommand("mkfs.ext4 -q -F -b 1024 -m 0 -O ^has_journal,^resize_inode,^flex_bg " + Q(image) + " 2>&1");
    if (made.Status != 0) return "mkfs.ext4 failed: " + made.Output;
    const TUniqueFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (!control) return std::string("no loop devices here: /dev/loop-control: ") + std::strerror(errno);
    const TUniqueFd backing(::open(image.c_str(), O_RDWR | O_CLOEXEC));
    if (!backing) return std::string("cannot open the image: ") + std::strerror(errno);
    for (int attempt = 0;; ++attempt) {
      const int number = ::ioctl(control.Get(), LOOP_CTL_GET_FREE);
      if (number < 0) return std::string("no free loop device: ") + std::strerror(errno);
      const std::string device = "/dev/loop" + std::to_string(number);
      const TUniqueFd loop(::open(device.c_str(), O_RDWR | O_CLOEXEC));
      if (!loop) return "cannot open " + device + ": " + std::strerror(errno);
      loop_config config{};
      config.fd = static_cast<uint32_t>(backing.Get());
      config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
      if (::ioctl(loop.Get(), LOOP_CONFIGURE, &config) != 0) {
        if (errno == EBUSY && attempt < 8) continue;  // another program took the device first
        return "cannot attach the image to " + device + ": " + std::strerror(errno);
      }
      if (::mount(device.c_str(), folder_.c_str(), "ext4", 0, "") != 0) {
        return std::string("cannot mount ext4 here: ") + std::strerror(errno);
      }
      // So that the disk holds only what the test puts there, as a tmpfs does.
      if (::rmdir((folder_ / "lost+found").c_str()) != 0) {
        const std::string why = std::string("cannot remove lost+found: ") + std::strerror(errno);
        ::umount2(folder_.c_str(), MNT_DETACH);
        return why;
      }
      return "";
    }
  }

  fs::path folder_;
  std::string unavailable_;
};

// Saves an OBJ set whose three files each have a second link (so that each
// is written in place) on a disk of its own, of the kind given, mounted at
// disk, that has room for all of it but a block: the OBJ's growth, or with obj_fits the
// TGA's after the OBJ's. The export must fail with that file's "No space
// left on device", and leave every file and the disk's free room as they
// were. A disk that cannot be had here leaves the row out, named.
void CheckSetOnAFullDisk(const char* row, EDisk kind, const fs::path& disk, bool obj_fits) {
  const TMountedDisk mounted(kind, disk);
  if (!mounted.Unavailable().empty()) {
    if (kind == EDisk::Tmpfs) GTEST_SKIP() << mounted.Unavailable();
    std::printf("[   NOTE   ] row \"%s\" left out: %s\n", row, mounted.Unavailable().c_str());
    return;
  }
  const TUniqueFd folder(::open(disk.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  struct statvfs st {};
  ASSERT_EQ(::fstatvfs(folder.Get(), &st), 0);
  // The unit of the room, which statvfs counts in: a page on tmpfs, 1 KiB
  // on the ext4 image (smaller than a page).
  const size_t block = st.f_frsize;
  // The blocks free, once what was written is on the disk: ext4 allocates
  // a file's blocks, and those of its map of extents, only when it writes
  // the file out.
  const auto free_blocks = [&folder]() -> size_t {
    struct statvfs now {};
    if (::syncfs(folder.Get()) != 0 || ::fstatvfs(folder.Get(), &now) != 0) return 0;
    return size_t(now.f_bavail);
  };

  // An OBJ of about 41 KiB, a TGA of 12 KiB and an MTL of less than 1 KiB.
  TTestModel m;
  std::vector<TPdo3DVertex> vertices;
  for (int i = 0; i < 600; ++i) vertices.push_back({double(i), -0.5 * i, 0.25 * i});
  m.AddObject("Body", vertices);
  for (int i = 0; i + 2 < 600; i += 3) m.AddFace(0, {{i, 0, 0}, {i + 1, 1, 0}, {i + 2, 0.5, 1}});
  const std::vector<uint8_t> pixels = Pattern(64, 64, 1);
  const TPdoTexture t = m.AddTexture(pixels, 64, 64);
  m.AddMaterial("A", &t);

  const std::string f = (disk / "m.obj").string();
  const std::string mtl_path = f + ".mtl";
  const std::string tga_path = f + "_tex0.tga";
  TMemoryStream obj;
  TMemoryStream mtl;
  TMemoryStream tga;
  WriteObj(obj, m.s, mtl_path, 1.0, false);
  WriteMtl(mtl, m.s, {tga_path});
  WriteTextureTga(tga, pixels.data(), 64, 64);
  const std::string old = "old";
  for (const std::string& path : {f, mtl_path, tga_path}) {
    WriteFile(path, old);
    const std::string second = path + ".link";
    ASSERT_EQ(::link(path.c_str(), second.c_str()), 0);
  }

  const auto blocks = [block](size_t bytes) { return (bytes + block - 1) / block; };
  const size_t old_blocks = blocks(old.size());
  const size_t obj_growth = blocks(obj.Size()) - old_blocks;
  const size_t tga_growth = blocks(tga.Size()) - old_blocks;
  const size_t others_growth = blocks(mtl.Size()) - old_blocks + tga_growth;
  const size_t room = obj_fits ? obj_growth + tga_growth - 1 : obj_growth - 1;
  if (!obj_fits) {
    ASSERT_GE(room, others_growth) << "the new MTL and TGA must fit the disk, so that rewriting them would show";
  }
  // The filler is as long as the room to be taken, and then shorter or
  // longer by what the file system spent besides (ext4 maps a file whose
  // blocks lie in many pieces in a block of its own).
  std::string filler;
  size_t free_now = free_blocks();
  ASSERT_GT(free_now, room);
  for (int attempt = 0; attempt < 4 && free_now != room; ++attempt) {
    const ptrdiff_t more = (ptrdiff_t(free_now) - ptrdiff_t(room)) * ptrdiff_t(block);
    ASSERT_GE(ptrdiff_t(filler.size()) + more, 0) << "the disk holds less than planned";
    filler.resize(size_t(ptrdiff_t(filler.size()) + more), 'f');
    WriteFile(disk / "filler", filler);
    free_now = free_blocks();
  }
  ASSERT_EQ(free_now, room) << "the filler left other room than planned";

  const std::vector<std::string> listing = test::TScratchDir::ListingOf(disk);
  std::string message = "no error";
  try {
    ExportObj(m.s, f, false, false);
  } catch (const TFileError& e) {
    message = e.what();
  } catch (const std::exception& e) {
    message = std::string("not a file error: ") + e.what();
  }
  EXPECT_EQ(message, "Cannot write file " + (obj_fits ? tga_path : f) + ": No space left on device");
  EXPECT_EQ(test::TScratchDir::ListingOf(disk), listing);
  for (const std::string& name : listing) {
    const std::string found = ReadFile(disk / name);
    EXPECT_TRUE(found == (name == "filler" ? filler : old)) << name << " was rewritten: " << found.size() << " bytes";
  }
  // Nothing stays reserved past the end of a file either: not the OBJ's
  // room, reserved before the TGA's was found short, nor, on ext4, the part
  // of the TGA's room that was found.
  EXPECT_EQ(free_blocks(), room);
}

// Files with a second link are written in place, at their commit, and the
// OBJ commits last: unless the room of every file is reserved before the
// first commit, a disk with room for the new MTL and TGA but not for the
// OBJ's growth is found full only after those two have been rewritten. In
// the first row the disk is one block short of what the OBJ needs to grow,
// and has room for what the TGA and the MTL need; in the others, the OBJ's
// room is reserved and the TGA's is a block short, and what was reserved for
// the OBJ is given back. On ext4 the TGA's reservation fails part-way and
// keeps the part it found until the save cuts the file to its size.
TEST_F(ObjFiles, ASetThatCannotGrowItsFilesInPlaceChangesNoFile) {
  if (!test::RunningAsRoot()) GTEST_SKIP() << "mounting a small disk needs root";
  struct TCase {
    const char* Name;
    EDisk Disk;
    bool ObjFits;  // the disk has room for the OBJ's growth, and the TGA's is a block short
    const char* Folder;
  };
  const TCase cases[] = {
      {"room for all but the OBJ's growth", EDisk::Tmpfs, false, "disk short of the OBJ"},
      {"room for the OBJ's growth, and not for the TGA's after it", EDisk::Tmpfs, true, "disk for the OBJ"},
      {"ext4: room for the OBJ's growth, and not for the TGA's after it", EDisk::Ext4Image, true,
       "ext4 disk for the OBJ"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    CheckSetOnAFullDisk(c.Name, c.Disk, dir_ / c.Folder, c.ObjFits);
  }
}

TEST_F(ObjFiles, FileNamesWithControlBytesAreRefused) {
  TTestModel m;
  BuildBody(m);
  EXPECT_THROW(ExportObj(m.s, (dir_ / "m\nmap_Kd x.obj").string(), false, false), TError);
  EXPECT_TRUE(Listing().empty());
}

TEST(ObjPixelsCrc, IsZlibsCrc32) {
  const std::string check = "123456789";
  EXPECT_EQ(PixelsCrc(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
  EXPECT_EQ(PixelsCrc(nullptr, 0), 0u);
}

}  // namespace
}  // namespace vellumark
