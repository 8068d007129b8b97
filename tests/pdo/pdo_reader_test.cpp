// The .pdo reader: layout, strings, flags, format messages and malformed
// files, on fixtures written from model values by the test writer.
#include "pdo/pdo_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "support/pdo_writer.h"

namespace {

// The largest single request to operator new since the last reset: a parse
// of a malformed file must not ask for more memory than its bytes justify.
std::atomic<size_t> largest_allocation{0};

}  // namespace

// Replaces the global operator new for the whole test binary and records the largest single
// request. The loop only raises the recorded maximum: a failed compare_exchange_weak reloads seen,
// and the loop ends once the stored value is at least size. A request of 0 goes to malloc as 1, so
// a null result means out of memory and throws bad_alloc.
[[gnu::noinline]] void* operator new(size_t size) {
  size_t seen = largest_allocation.load(std::memory_order_relaxed);
  while (size > seen && !largest_allocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Both deletes call std::free because every block comes from the malloc in operator new above; the
// sized form ignores its size.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace vellumark {
namespace {

// No list, string or buffer of a parse may be larger than this many bytes per
// byte of the file (a model element takes a few times the room in memory that
// it takes in the file, never more), plus the texture decoder's fixed working
// memory.
constexpr size_t kAllocationPerFileByte = 16;
// Added once to the per-byte bound in ExpectFailures, so a small file can still pay for the
// texture decoder's fixed working memory.
constexpr size_t kDecoderAllocation = 256 * 1024;

using test::MakeMinimalModel;
using test::MakeRichModel;
using test::MakeTestTexture;
using test::ModelDifference;
using test::TPdoWriteOptions;
using test::TTestTexture;
using test::WritePdo;

// A reader that records format errors instead of printing them.
class TRecordingParser : public TPdoParser {
 public:
  // false turns off the verbose listing. Overriding Error keeps format messages off stdout and
  // lets tests check that each format error was reported once before the throw.
  TRecordingParser() : TPdoParser(false) {}
  void Error(const std::string& msg) override { errors.push_back(msg); }
  std::vector<std::string> errors;
};

// Parses bytes; returns the failure message, or "" on success.
std::string Parse(TRecordingParser& parser, const std::vector<uint8_t>& bytes) {
  // LoadBuffer always comes right before ParseFile. Only TError is caught, so any other exception
  // ends the test.
  parser.LoadBuffer(bytes.data(), bytes.size());
  try {
    parser.ParseFile();
  } catch (const TError& e) {
    return e.what();
  }
  return "";
}

// The rich model as the reader gives it back: texture ids filled in, the
// unnamed material named after its index.
TPdoStructure ExpectedRich(const TPdoStructure& written) {
  // Texture ids follow the order in which textures are registered: the first material's texture is
  // entry 0, and each image's picture is entry 1. Material 1 is unnamed in the rich model and
  // comes back as named_material1.
  TPdoStructure m = written;
  m.Materials[0].Texture.TextureId = 0;
  m.Materials[1].Name = "named_material1";
  for (TPdoImage& image : m.Images) image.Texture.TextureId = 1;
  return m;
}

class ReaderTest : public ::testing::Test {
 protected:
  // Two textures of different sizes, so a texture id or buffer mixed up between a material and a
  // picture shows up as a difference.
  TTestTexture texture = MakeTestTexture(6, 4, 1);
  TTestTexture picture = MakeTestTexture(3, 2, 2);
};

TEST_F(ReaderTest, RichModelReadsBackAsWritten) {
  const TPdoStructure model = MakeRichModel(texture, picture);
  TRecordingParser parser;
  ASSERT_EQ(Parse(parser, WritePdo(model)), "");
  const TPdoStructure got = parser.GetStructure();
  EXPECT_EQ(ModelDifference(got, ExpectedRich(model)), "");
  EXPECT_TRUE(parser.errors.empty());
  // Each texture entry keeps a buffer of its own, owned by the reader.
  EXPECT_NE(got.Images[0].Texture.Data, got.Images[1].Texture.Data);
  // The material's Data does not point into the writer's stream, so the reader keeps its own copy
  // rather than the caller's bytes.
  EXPECT_NE(got.Materials[0].Texture.Data, texture.Stream.data());
  ASSERT_NE(got.Textures, nullptr);
  // Two entries: the material texture and the picture that every image uses.
  EXPECT_EQ(got.Textures->Count(), 2);
  // Entry 0 unpacks to exactly the pixels the test texture was built from.
  const uint8_t* pixels = got.Textures->DecodedPixels(0);
  EXPECT_EQ(0, std::memcmp(pixels, texture.Pixels.data(), texture.Pixels.size()));
}

// Each GetStructure call returns a copy whose lists and texture table are the reader's own, not
// duplicates of them.
TEST_F(ReaderTest, StructureCopiesShareListsWithTheReader) {
  TRecordingParser parser;
  ASSERT_EQ(Parse(parser, WritePdo(MakeRichModel(texture, picture))), "");
  const TPdoStructure a = parser.GetStructure();
  const TPdoStructure b = parser.GetStructure();
  EXPECT_TRUE(a.Objects.SharesWith(b.Objects));
  EXPECT_TRUE(a.Parts.SharesWith(b.Parts));
  EXPECT_EQ(a.Textures, b.Textures);
  // What an export writes through its copy, the reader's model sees.
  a.Objects[0].Edges[1].FoldType = 2;
  a.Parts[0].LineExtras.resize(2);
  a.Parts[0].LineExtras[1].Type = 1;
  const TPdoStructure c = parser.GetStructure();
  EXPECT_EQ(c.Objects[0].Edges[1].FoldType, 2);
  ASSERT_EQ(c.Parts[0].LineExtras.size(), 2u);
  EXPECT_EQ(c.Parts[0].LineExtras[1].Type, 1);
}

// A parser reads one file: loading again and parsing again is refused and
// leaves the first model, and the copies that share it, as they were, after a
// first parse that ended well and after one that failed.
TEST_F(ReaderTest, SecondParseIsRefusedAndChangesNothing) {
  const std::vector<uint8_t> whole = WritePdo(MakeRichModel(texture, picture));
  // Dropping the last byte makes the first parse fail, so the refusal is checked both after a
  // success and after a failure.
  const std::vector<uint8_t> cut(whole.begin(), whole.end() - 1);
  for (const std::vector<uint8_t>* first : {&whole, &cut}) {
    SCOPED_TRACE(first == &whole ? "first parse loaded" : "first parse failed");
    TRecordingParser parser;
    Parse(parser, *first);
    const TPdoStructure before = parser.GetStructure();
    const size_t objects = before.Objects.size(), materials = before.Materials.size(), parts = before.Parts.size();
    const size_t images = before.Images.size();
    const int32_t entries = before.Textures->Count();
    // Loading a buffer again and parsing it is refused with this message, raised directly rather
    // than through Error().
    EXPECT_EQ(Parse(parser, whole), "This parser has read a file already");
    const TPdoStructure after = parser.GetStructure();
    EXPECT_TRUE(after.Objects.SharesWith(before.Objects));
    EXPECT_EQ(after.Objects.size(), objects);
    EXPECT_EQ(after.Materials.size(), materials);
    EXPECT_EQ(after.Parts.size(), parts);
    EXPECT_EQ(after.Images.size(), images);
    EXPECT_EQ(after.Textures->Count(), entries);
    EXPECT_TRUE(parser.errors.empty());
  }
}

// Versions 4 and 6 both read without the version 5 fields, so those fields depend on the version
// being exactly 5, not at least 5. The expectation clears each field those bytes would fill.
TEST_F(ReaderTest, VersionOtherThanFiveHasNoVersionFiveFields) {
  for (int32_t version : {4, 6}) {
    SCOPED_TRACE(version);
    TPdoStructure model = MakeRichModel(texture, picture);
    model.Header.Version = version;
    TRecordingParser parser;
    ASSERT_EQ(Parse(parser, WritePdo(model)), "");
    TPdoStructure expected = ExpectedRich(model);
    expected.Header.ShowAuthorAndComment = 0;
    expected.Header.OpaqueFlag = 0;
    for (TPdoPart& p : expected.Parts) p.Name.clear();
    expected.Settings.Author.clear();
    expected.Settings.Comment.clear();
    EXPECT_EQ(ModelDifference(parser.GetStructure(), expected), "");
  }
}

TEST_F(ReaderTest, MinimalFilesHaveTheSmallestSizes) {
  // Page type 11 adds its two custom sizes; no other page type adds bytes.
  struct Case {
    int32_t version, page_type;
    size_t size;
  } cases[] = {{4, 0, 230}, {5, 0, 270}, {4, 11, 246}, {5, 12, 270}};
  // Version 5 adds 40 bytes over version 4; page type 11 adds 16, its two custom sizes, and type
  // 12 adds none.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << ", page type " << c.page_type);
    TPdoStructure model = MakeMinimalModel(c.version);
    model.Settings.PageType = c.page_type;
    // Only type 11 stores a custom width, so every other type must keep it at 0 for the model to
    // read back unchanged.
    model.Settings.CustomWidth = c.page_type == 11 ? 210.5 : 0;
    TPdoWriteOptions no_unfold;
    no_unfold.UnfoldFlag = 0;
    const std::vector<uint8_t> bytes = WritePdo(model, no_unfold);
    ASSERT_EQ(bytes.size(), c.size);
    TRecordingParser parser;
    ASSERT_EQ(Parse(parser, bytes), "");
    const TPdoStructure got = parser.GetStructure();
    EXPECT_EQ(ModelDifference(got, model), "");
    EXPECT_EQ(got.UnfoldScale, 0);
    EXPECT_TRUE(got.Parts.empty());

    TRecordingParser cut;
    // Dropping the final byte is a plain read error, raised without going through Error().
    EXPECT_EQ(Parse(cut, std::vector<uint8_t>(bytes.begin(), bytes.end() - 1)), "Stream read error");
    EXPECT_TRUE(cut.errors.empty());
  }
}

TEST_F(ReaderTest, LayoutVariantsReadBack) {
  // Each case changes the model or the writer's options and says what the
  // reader gives back; files without unfold data lose parts, text blocks and
  // pictures.
  struct Case {
    const char* name;
    std::function<void(TPdoStructure&, TPdoWriteOptions&)> change;
    std::function<void(TPdoStructure&)> expect;
  } cases[] = {
      {"unfold flag 0", [](TPdoStructure&, TPdoWriteOptions& o) { o.UnfoldFlag = 0; },
       [](TPdoStructure& m) {
         // Without unfold data, the parts, text blocks, images, scale and page box are not read
         // and stay empty or zero.
         m.Parts.clear();
         m.TextBlocks.clear();
         m.Images.clear();
         m.UnfoldScale = 0;
         m.PageBoundingBox = {};
       }},
      {"unfold flag 2 counts as present", [](TPdoStructure&, TPdoWriteOptions& o) { o.UnfoldFlag = 2; },
       [](TPdoStructure&) {}},
      {"false flags stored as 2", [](TPdoStructure&, TPdoWriteOptions& o) { o.FalseFlagByte = 2; },
       [](TPdoStructure&) {}},
      {"empty strings with N = 0", [](TPdoStructure&, TPdoWriteOptions& o) { o.EmptyStringLength = 0; },
       [](TPdoStructure&) {}},
      {"empty strings with N = -3", [](TPdoStructure&, TPdoWriteOptions& o) { o.EmptyStringLength = -3; },
       [](TPdoStructure&) {}},
      {"page type 11 carries its size",
       [](TPdoStructure& m, TPdoWriteOptions&) {
         // Page type 11 is the type that stores CustomWidth and CustomHeight, and both must read
         // back.
         m.Settings.PageType = 11;
         m.Settings.CustomWidth = 123.5;
         m.Settings.CustomHeight = 321.25;
       },
       [](TPdoStructure&) {}},
      {"page type above 11 is kept", [](TPdoStructure& m, TPdoWriteOptions&) { m.Settings.PageType = 12; },
       [](TPdoStructure&) {}},
      {"picture groups of 1 and 2",
       [](TPdoStructure& m, TPdoWriteOptions& o) {
         // A third image copied from the second and moved so it differs; with SecondGroupImages =
         // 2 the images split into groups of one and two. It keeps the picture texture, entry 1.
         TPdoImage third = m.Images[1];
         third.BoundingBox.Left = 99;
         m.Images.push_back(third);
         o.SecondGroupImages = 2;
       },
       [](TPdoStructure& m) { m.Images[2].Texture.TextureId = 1; }},
      {"all pictures in the second group", [](TPdoStructure&, TPdoWriteOptions& o) { o.SecondGroupImages = 2; },
       [](TPdoStructure&) {}},
      {"trailing bytes are ignored",
       [](TPdoStructure&, TPdoWriteOptions& o) { o.Trailing = std::vector<uint8_t>(1000, 0xFF); },
       [](TPdoStructure&) {}},
      {"shift 263 acts as 7",
       [](TPdoStructure& m, TPdoWriteOptions&) {
         // The shift is taken as one byte: 263 is 256 + 7, so it acts as 7, and a byte below the
         // shift wraps around 256.
         m.Header.StringShift = 263;
         m.Objects[0].Name = "\xFB\x01 shifted";
       },
       [](TPdoStructure&) {}},
      {"unnamed materials at 0 and 1",
       [](TPdoStructure& m, TPdoWriteOptions&) { m.Materials[0].Name.clear(); },
       [](TPdoStructure& m) { m.Materials[0].Name = "named_material0"; }},
  };
  // Each case starts from a fresh rich model and default options. The expected model is derived
  // from the changed one, then adjusted for what the reader leaves out.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPdoStructure model = MakeRichModel(texture, picture);
    TPdoWriteOptions options;
    c.change(model, options);
    TPdoStructure expected = ExpectedRich(model);
    c.expect(expected);
    TRecordingParser parser;
    ASSERT_EQ(Parse(parser, WritePdo(model, options)), "");
    EXPECT_EQ(ModelDifference(parser.GetStructure(), expected), "");
  }
}

// Material 2 gets the same texture as material 0, so both get entry 0 while each keeps its own
// buffer. Material 1 has no texture, so it gets id -1, no data and size 0, and the table still
// holds two entries.
TEST_F(ReaderTest, EqualTexturesShareOneEntryAndKeepTheirBuffers) {
  TPdoStructure model = MakeRichModel(texture, picture);
  model.Materials[2].HasTexture = true;
  model.Materials[2].Texture = texture.Ref();
  TRecordingParser parser;
  ASSERT_EQ(Parse(parser, WritePdo(model)), "");
  const TPdoStructure got = parser.GetStructure();
  EXPECT_EQ(got.Materials[0].Texture.TextureId, 0);
  EXPECT_EQ(got.Materials[2].Texture.TextureId, 0);
  EXPECT_NE(got.Materials[0].Texture.Data, got.Materials[2].Texture.Data);
  EXPECT_EQ(got.Materials[1].Texture.TextureId, -1);
  EXPECT_EQ(got.Materials[1].Texture.Data, nullptr);
  EXPECT_EQ(got.Materials[1].Texture.DataSize, 0);
  EXPECT_EQ(got.Textures->Count(), 2);
}

// ---------------------------------------------------------------- strings

std::vector<uint8_t> StringBytes(int32_t n, std::vector<uint8_t> chars) {
  // Builds a string record: the length as four little-endian bytes, then the given bytes
  // unchanged. For n = -3 the length bytes are FD FF FF FF.
  std::vector<uint8_t> b;
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(n) >> (8 * i)));
  for (uint8_t c : chars) b.push_back(c);
  return b;
}

// The length N includes the closing byte, so the reader takes 4 + N bytes and keeps the first N -
// 1; N = 5 over "abcd\0" consumes 9. Any N of 1 or less still consumes one closing byte, 5 bytes
// in all. With shift 7 each byte is lowered by 7 modulo 256: 0x02 becomes 0xFB and 'h' becomes
// 'a'. The byte in the closing slot is skipped whatever its value, and the trailing '!' is never
// read.
TEST(ReadShiftedString, LengthCountsTheClosingByte) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint8_t shift;
    std::string text;
    size_t consumed;
  } cases[] = {
      {"N = 5", StringBytes(5, {'a', 'b', 'c', 'd', 0, '!'}), 0, "abcd", 9},
      {"N = 1", StringBytes(1, {0, '!'}), 0, "", 5},
      {"N = 0", StringBytes(0, {0, '!'}), 0, "", 5},
      {"N = -3", StringBytes(-3, {0, '!'}), 0, "", 5},
      {"shift 7 wraps", StringBytes(3, {0x02, 'h', 0}), 7, "\xFB" "a", 7},
      {"closing byte is not checked", StringBytes(2, {'x', 'y'}), 0, "x", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPdoStream stream(c.bytes);
    // The string starts non-empty to show that the read replaces its contents rather than
    // appending to them.
    std::string s = "old";
    ReadShiftedString(stream, s, c.shift);
    EXPECT_EQ(s, c.text);
    EXPECT_EQ(stream.Position(), c.consumed);
  }
}

TEST(ReadShiftedString, ShortOrHugeLengthIsAReadError) {
  // Every case fails with the same message: a length that runs past the data, a length that claims
  // far more than the data holds, or a length field cut short after two bytes.
  const std::vector<uint8_t> cases[] = {
      StringBytes(5, {'a', 'b'}),        // characters missing
      StringBytes(3, {'a', 'b'}),        // closing byte missing
      StringBytes(0x7FFFFFFF, {'a', 0}),  // far more than the file holds
      StringBytes(-3, {}),               // closing byte missing after an empty string
      {1, 0},                            // length cut short
  };
  for (const auto& bytes : cases) {
    TPdoStream stream(bytes);
    std::string s;
    try {
      ReadShiftedString(stream, s, 0);
      ADD_FAILURE() << "read a string from " << bytes.size() << " bytes";
    } catch (const TError& e) {
      EXPECT_STREQ(e.what(), "Stream read error");
    }
  }
}

// A read that cannot be filled in full throws and leaves the position at 0. Shift is 9, yet the
// bytes come back unchanged, so ReadData copies raw bytes. A negative length also throws.
TEST(PdoStream, ReadDataTakesAllOrNothing) {
  TPdoStream stream(std::vector<uint8_t>{1, 2, 3});
  stream.Shift = 9;
  uint8_t buf[4] = {};
  EXPECT_THROW(stream.ReadData(buf, 4), TError);
  EXPECT_EQ(stream.Position(), 0u);
  stream.ReadData(buf, 3);
  EXPECT_EQ(buf[2], 3);
  EXPECT_THROW(stream.ReadData(buf, 1), TError);
  EXPECT_THROW(stream.ReadData(buf, -1), TError);
}

// ---------------------------------------------------------------- failures

struct BadFile {
  const char* name;
  std::function<void(TPdoStructure&, TPdoWriteOptions&)> change;
  const char* message;  // a message ending in ": " is matched as a prefix
  bool format_error;    // went through Error() first
};

// Each case writes the changed rich model, loads it, and resets the allocation peak so that only
// the parse is measured, then parses. A format error must carry the exact message and must have
// been passed to Error() once. Any other TError must start with the message and must not have gone
// through Error(). In both cases the largest request stays within 16 bytes per file byte plus the
// decoder allowance, and no texture entry is left unpacked.
void ExpectFailures(const std::vector<BadFile>& cases, const TTestTexture& texture, const TTestTexture& picture) {
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.name);
    TPdoStructure model = MakeRichModel(texture, picture);
    TPdoWriteOptions options;
    c.change(model, options);
    TRecordingParser parser;
    const std::vector<uint8_t> bytes = WritePdo(model, options);
    parser.LoadBuffer(bytes.data(), bytes.size());
    largest_allocation = 0;
    try {
      parser.ParseFile();
      ADD_FAILURE() << "loaded";
      // continue skips the allocation and texture checks, because ADD_FAILURE has already marked
      // the case.
      continue;
    } catch (const TPdoFormatError& e) {
      EXPECT_TRUE(c.format_error) << e.what();
      EXPECT_EQ(e.what(), std::string(c.message));
      EXPECT_EQ(parser.errors, std::vector<std::string>{c.message});
    } catch (const TError& e) {
      // Messages that end in ": " go on with the decoder's own words.
      EXPECT_FALSE(c.format_error) << e.what();
      EXPECT_EQ(std::string(e.what()).substr(0, std::strlen(c.message)), c.message) << e.what();
      EXPECT_TRUE(parser.errors.empty());
    }
    EXPECT_LE(largest_allocation, kAllocationPerFileByte * bytes.size() + kDecoderAllocation)
        << "for a file of " << bytes.size() << " bytes";
    // No texture is unpacked by a load that failed.
    const TPdoStructure got = parser.GetStructure();
    // Even when the failure lies in a later texture, entries registered earlier must not have been
    // unpacked.
    for (int32_t i = 0; i < got.Textures->Count(); ++i) EXPECT_FALSE(got.Textures->Entry(i)->Decoded);
  }
}

TEST_F(ReaderTest, FormatErrorsGoThroughErrorThenFail) {
  // Builds the version line from exactly ten characters of the literal. The two file id cases show
  // that the id check is exact and case-sensitive.
  auto version_line = [](const char* line) {
    return [line](TPdoStructure&, TPdoWriteOptions& o) { o.VersionLine = std::string(line, 10); };
  };
  // An object index equal to the object count and one of -1 both fail, so valid part objects run
  // from 0 to count - 1.
  ExpectFailures(
      {
          {"carriage return ends the version line", version_line("version 3\r"), "this isn't a version 3 file", true},
          {"version 4 line", version_line("version 4\n"), "this isn't a version 3 file", true},
          {"empty id", [](TPdoStructure&, TPdoWriteOptions& o) { o.FileId = ""; },
           "file id string isn't Pepakura Designer 3", true},
          {"id with a different case", [](TPdoStructure&, TPdoWriteOptions& o) { o.FileId = "pepakura designer 3"; },
           "file id string isn't Pepakura Designer 3", true},
          {"part object equals the object count", [](TPdoStructure& m, TPdoWriteOptions&) { m.Parts[1].ObjectIndex = 2; },
           "part links to invalid object", true},
          {"part object -1", [](TPdoStructure& m, TPdoWriteOptions&) { m.Parts[0].ObjectIndex = -1; },
           "part links to invalid object", true},
      },
      texture, picture);
}

TEST_F(ReaderTest, BrokenIndicesAreFormatErrors) {
  // Object 0 has four vertices and two faces, as the "= count" cases show, so 4 and 2 are the
  // first indices past the end.
  auto corner = [](int32_t id) {
    return [id](TPdoStructure& m, TPdoWriteOptions&) { m.Objects[0].Faces[1].Vertices[2].IdVertex = id; };
  };
  auto edge = [](std::function<void(TPdoEdge&)> f) {
    return [f](TPdoStructure& m, TPdoWriteOptions&) { f(m.Objects[0].Edges[2]); };
  };
  const char* corner_msg = "face corner links to invalid vertex (object 0, face 1)";
  const char* edge_face = "edge links to invalid face (object 0, edge 2)";
  const char* edge_vertex = "edge links to invalid vertex (object 0, edge 2)";
  // Face1 fails at -1, while Face2's failing values are -2 and the count. A line's faces are
  // checked against the object its part links to, and a face with no corners has its own message.
  ExpectFailures(
      {
          {"corner vertex = count", corner(4), corner_msg, true},
          {"corner vertex -1", corner(-1), corner_msg, true},
          {"face without corners",
           [](TPdoStructure& m, TPdoWriteOptions&) { m.Objects[1].Faces[0].Vertices.clear(); },
           "face has no corners (object 1, face 0)", true},
          {"edge face1 = count", edge([](TPdoEdge& e) { e.Face1 = 2; }), edge_face, true},
          {"edge face1 -1", edge([](TPdoEdge& e) { e.Face1 = -1; }), edge_face, true},
          {"edge face2 -2", edge([](TPdoEdge& e) { e.Face2 = -2; }), edge_face, true},
          {"edge face2 = count", edge([](TPdoEdge& e) { e.Face2 = 2; }), edge_face, true},
          {"edge vertex1 = count", edge([](TPdoEdge& e) { e.Vertex1 = 4; }), edge_vertex, true},
          {"edge vertex2 -1", edge([](TPdoEdge& e) { e.Vertex2 = -1; }), edge_vertex, true},
          {"line face past the part's object",
           [](TPdoStructure& m, TPdoWriteOptions&) { m.Parts[1].Lines[0].FaceIndex = 1; },
           "line links to invalid face (part 1, line 0)", true},
          {"second line face -1",
           [](TPdoStructure& m, TPdoWriteOptions&) { m.Parts[0].Lines[0].FaceIndex2 = -1; },
           "line links to invalid face (part 0, line 0)", true},
      },
      texture, picture);
}

TEST_F(ReaderTest, IndicesOthersToleratedAreKept) {
  // Material and part indices of faces, a line's vertex, a line's unused
  // second face and a page type outside the known sizes are later stages'
  // business: they stay as read.
  TPdoStructure model = MakeRichModel(texture, picture);
  model.Objects[0].Faces[0].MaterialIndex = 99;
  model.Objects[0].Faces[1].MaterialIndex = -7;
  model.Objects[0].Faces[1].PartIndex = 42;
  model.Parts[0].Lines[1].VertexIndex = 1000;
  model.Settings.PageType = -5;
  TRecordingParser parser;
  ASSERT_EQ(Parse(parser, WritePdo(model)), "");
  EXPECT_EQ(ModelDifference(parser.GetStructure(), ExpectedRich(model)), "");
}

TEST_F(ReaderTest, CountsAndSizesTheFileCannotHoldFailWhereTheFileRunsOut) {
  // Each key names a count field in the written file, and its value replaces the count the writer
  // would have stored. A count too large must fail as a plain read error where the data runs out,
  // with allocation still within the per-byte bound. A negative count fails at once, with the
  // value in the message.
  auto count = [](const char* key, int32_t value) {
    return [key, value](TPdoStructure&, TPdoWriteOptions& o) { o.Counts[key] = value; };
  };
  const char* read_error = "Stream read error";
  ExpectFailures(
      {
          {"huge object count", count("objects", 0x7FFFFFFF), read_error, false},
          {"huge vertex count", count("object[0].vertices", 0x10000000), read_error, false},
          {"huge face count", count("object[1].faces", 100000000), read_error, false},
          {"huge corner count", count("object[0].face[0].corners", 0x7FFFFFF0), read_error, false},
          {"huge edge count", count("object[0].edges", 0x40000000), read_error, false},
          {"huge material count", count("materials", 1 << 30), read_error, false},
          {"huge part count", count("parts", 1 << 28), read_error, false},
          {"huge line count", count("part[0].lines", 1 << 28), read_error, false},
          {"huge text block count", count("text_blocks", 1 << 28), read_error, false},
          {"huge text line count", count("text_block[0].lines", 0x7FFFFFFF), read_error, false},
          // The bytes after the real pictures, read as a third one, give a
          // texture whose sizes cannot be right before the file runs out.
          {"huge picture count", count("images", 1 << 28), "texture size is larger than its data can hold", true},
          {"huge texture size", count("material[0].texture.size", 0x7FFFFFFF), read_error, false},
          {"huge string length",
           [](TPdoStructure& m, TPdoWriteOptions& o) {
             m.Header.Locale.clear();
             o.EmptyStringLength = 0x7FFFFFFF;
           },
           read_error, false},
          {"negative object count", count("objects", -1), "Negative object count (-1)", false},
          {"negative face count", count("object[0].faces", -3), "Negative face count (-3)", false},
          {"negative corner count", count("object[0].face[1].corners", -2), "Negative corner count (-2)", false},
          {"negative line count", count("part[1].lines", -1), "Negative line count (-1)", false},
          {"negative text line count", count("text_block[0].lines", -9), "Negative text line count (-9)", false},
          {"negative second picture group", count("images2", -1), "Negative picture count (-1)", false},
          {"cut inside the settings",
           [](TPdoStructure& m, TPdoWriteOptions& o) { o.TruncateAt = WritePdo(m).size() - 5; }, read_error,
           false},
          {"cut inside a texture",
           [](TPdoStructure& m, TPdoWriteOptions& o) {
             // Finds the material texture's stream inside the written file and cuts halfway
             // through it.
             const std::vector<uint8_t> whole = WritePdo(m);
             const TPdoTexture& t = m.Materials[0].Texture;
             const auto at = std::search(whole.begin(), whole.end(), t.Data, t.Data + t.DataSize);
             o.TruncateAt = size_t(at - whole.begin()) + size_t(t.DataSize) / 2;
           },
           read_error, false},
      },
      texture, picture);
}

// A count far too large is only found out where the file runs out; an
// element before that point that is itself wrong is the fault reported.
TEST_F(ReaderTest, FirstFaultInFileOrderWinsOverACountTooLarge) {
  // Sets a count and also makes one element wrong. An element that is wrong before the data runs
  // out is reported instead of the read error, for parts, materials, images and a texture size.
  auto count_and = [](const char* key, int32_t value, std::function<void(TPdoStructure&)> f) {
    return [key, value, f](TPdoStructure& m, TPdoWriteOptions& o) {
      o.Counts[key] = value;
      f(m);
    };
  };
  auto nothing = [](TPdoStructure&) {};
  // With a huge object count, reading the objects consumes the rest of the file before the parts
  // are reached, so the invalid part is never seen and the read error wins.
  ExpectFailures(
      {
          {"huge part count, first part links to an invalid object",
           count_and("parts", 0x7FFFFFFF, [](TPdoStructure& m) { m.Parts[0].ObjectIndex = 7; }),
           "part links to invalid object", true},
          {"huge part count, second part links to an invalid object",
           count_and("parts", 1 << 28, [](TPdoStructure& m) { m.Parts[1].ObjectIndex = -1; }),
           "part links to invalid object", true},
          {"huge part count alone", count_and("parts", 0x7FFFFFFF, nothing), "Stream read error", false},
          {"huge material count, first texture of width 0",
           count_and("materials", 0x7FFFFFFF, [](TPdoStructure& m) { m.Materials[0].Texture.Width = 0; }),
           "texture width or height is below 1", true},
          {"huge material count alone", count_and("materials", 0x7FFFFFFF, nothing), "Stream read error", false},
          {"huge picture count, second picture of height 0",
           count_and("images", 0x7FFFFFFF, [](TPdoStructure& m) { m.Images[1].Texture.Height = 0; }),
           "texture width or height is below 1", true},
          {"huge object count, part with an invalid object later",
           count_and("objects", 0x7FFFFFFF, [](TPdoStructure& m) { m.Parts[0].ObjectIndex = 7; }),
           "Stream read error", false},
          {"huge texture size with a width of 0",
           count_and("material[0].texture.size", 0x7FFFFFFF,
                     [](TPdoStructure& m) { m.Materials[0].Texture.Width = 0; }),
           "texture width or height is below 1", true},
      },
      texture, picture);
}

TEST_F(ReaderTest, LoadCutShortKeepsWhatWasRead) {
  // Cut inside the third material's opaque values: the objects and the first two
  // materials are whole (the unnamed one already named), the rest is empty,
  // and the texture is registered but not unpacked.
  const TPdoStructure model = MakeRichModel(texture, picture);
  const std::vector<uint8_t> whole = WritePdo(model);
  const std::string name = "plain";
  const auto at = std::search(whole.begin(), whole.end(), name.begin(), name.end());
  ASSERT_NE(at, whole.end());
  TRecordingParser parser;
  EXPECT_EQ(Parse(parser, std::vector<uint8_t>(whole.begin(), at + 40)), "Stream read error");
  const TPdoStructure got = parser.GetStructure();
  TPdoStructure expected = ExpectedRich(model);
  expected.Materials = TSharedList<TPdoMaterial>();
  expected.Materials.push_back(ExpectedRich(model).Materials[0]);
  expected.Materials.push_back(ExpectedRich(model).Materials[1]);
  // The list already holds a default entry for the material being read when the data runs out, so
  // the expectation has three materials.
  expected.Materials.push_back(TPdoMaterial());
  expected.Parts = TSharedList<TPdoPart>();
  expected.TextBlocks = TSharedList<TPdoTextBlock>();
  expected.Images = TSharedList<TPdoImage>();
  expected.UnfoldScale = 0;
  expected.PageBoundingBox = {};
  // Settings come last in the file and stay at their defaults.
  expected.Settings = TPdoSettings();
  EXPECT_EQ(ModelDifference(got, expected), "");
  // Only material 0's texture was reached: it is registered, as the count shows, but not unpacked.
  ASSERT_EQ(got.Textures->Count(), 1);
  EXPECT_FALSE(got.Textures->Entry(0)->Decoded);
}

TEST_F(ReaderTest, TexturesThatCannotBeRightFail) {
  auto tex = [](std::function<void(TPdoTexture&)> f) {
    return [f](TPdoStructure& m, TPdoWriteOptions&) { f(m.Materials[0].Texture); };
  };
  static const uint8_t five[] = {0x78, 0x9C, 0, 0, 1};
  // A zlib header, a final block of the reserved type 3, the key.
  static const uint8_t reserved[] = {0x78, 0x9C, 0x07, 0, 0, 0, 0, 1};
  // A five-byte stream and a negative size are both rejected by length alone, before any
  // unpacking. 40000 × 40000 pixels is far more than the small stream could unpack to. The unpack
  // failure is not a format error: its message is the prefix followed by the decoder's own text.
  ExpectFailures(
      {
          {"stream of 5 bytes", tex([](TPdoTexture& t) { t.Data = five; t.DataSize = 5; }),
           "texture data is too short for a zlib stream", true},
          {"negative stream size", tex([](TPdoTexture& t) { t.DataSize = -20; }),
           "texture data is too short for a zlib stream", true},
          {"zero width", tex([](TPdoTexture& t) { t.Width = 0; }), "texture width or height is below 1", true},
          {"negative height", tex([](TPdoTexture& t) { t.Height = -4; }), "texture width or height is below 1", true},
          {"more pixels than the stream can hold", tex([](TPdoTexture& t) { t.Width = t.Height = 40000; }),
           "texture size is larger than its data can hold", true},
          {"picture too wide", [](TPdoStructure& m, TPdoWriteOptions&) { m.Images[1].Texture.Width = 0x7FFFFFFF; },
           "texture size is larger than its data can hold", true},
          {"stream that does not unpack",
           tex([](TPdoTexture& t) { t.Data = reserved; t.DataSize = sizeof reserved; }),
           "Texture 0 could not be unpacked: ", false},
      },
      texture, picture);
}

TEST(Reader, FileShorterThanTheVersionLineIsAReadError) {
  const std::string text = "version";
  TRecordingParser parser;
  // Seven bytes are too few for the version line, so the failure is a read error rather than a
  // version mismatch.
  EXPECT_EQ(Parse(parser, std::vector<uint8_t>(text.begin(), text.end())), "Stream read error");
  EXPECT_TRUE(parser.errors.empty());
  // Each reader reads one file once: the stream is gone after the first try.
  try {
    // The first parse released the loaded stream, so a second call reports that no file is loaded.
    parser.ParseFile();
    ADD_FAILURE() << "parsed twice";
  } catch (const TError& e) {
    EXPECT_STREQ(e.what(), "No file loaded");
  }
}

TEST(Reader, BaseErrorPrintsTheMessageAndTheLoadFails) {
  const std::string text = "version 2\n and more";
  TPdoParser parser(false);
  parser.LoadBuffer(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(parser.ParseFile(), TPdoFormatError);
  // With the base Error(), the message goes to standard output with a newline, and ParseFile still
  // throws.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "this isn't a version 3 file\n");
}

TEST(Reader, MissingFileFailsWithTheSystemsMessage) {
  TPdoParser parser(false);
  // The failure comes from LoadFile itself, and its message names the path.
  try {
    parser.LoadFile("/nonexistent/dir/model.pdo");
    FAIL() << "opened a missing file";
  } catch (const TError& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/dir/model.pdo"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace vellumark
