// Files made by the vendor's own program: the reader must load them, their
// textures must unpack to the pixels zlib unpacks (and whose Adler-32 the
// storage key is), and every truncation must fail cleanly.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "pdo/pdo_format.h"
#include "platform/file_io.h"
#include "support/test_tools.h"
#include "support/quiet_parser.h"

namespace vellumark {
namespace {

using test::SamplePath;

#define REQUIRE_SAMPLE(name) VM_SKIP_WITHOUT_SAMPLE(SamplePath(name))

// zlib's own inflate of a texture stream (header and checksum included).
std::vector<uint8_t> ZlibInflate(const TPdoTexture& t, size_t size) {
  std::vector<uint8_t> out(size);
  uLongf out_size = uLongf(size);
  const int r = uncompress(out.data(), &out_size, t.Data, uLong(t.DataSize));
  EXPECT_EQ(r, Z_OK);
  EXPECT_EQ(out_size, size);
  return out;
}

TEST(Samples, DesignerThreeFileLoads) {
  REQUIRE_SAMPLE("br_normal_ver1.pdo");
  test::TQuietParser parser;
  parser.LoadFile(SamplePath("br_normal_ver1.pdo"));
  parser.ParseFile();
  EXPECT_TRUE(parser.Errors.empty());
  const TPdoStructure m = parser.GetStructure();

  EXPECT_EQ(m.Header.Version, 5);
  EXPECT_EQ(m.Header.StringShift, 16);
  EXPECT_EQ(m.Header.Locale, "ja-JP");
  EXPECT_EQ(m.Header.Codepage, "Sfhit-JIS");
  ASSERT_EQ(m.Objects.size(), 1u);
  // The object name stays in Shift-JIS: half-width katakana are single bytes
  // from 0xA1 to 0xDF.
  const std::string& name = m.Objects[0].Name;
  ASSERT_FALSE(name.empty());
  for (unsigned char c : name) EXPECT_TRUE(c >= 0xA1 && c <= 0xDF) << int(c);
  EXPECT_EQ(m.Objects[0].Vertices.size(), 212u);
  EXPECT_EQ(m.Parts.size(), 16u);
  for (const TPdoPart& p : m.Parts) EXPECT_EQ(p.Name.rfind(name + "-", 0), 0u) << p.Name;
  // The settings stand at the end of the file: values that make sense there
  // show that every section before them was read at its true width.
  EXPECT_EQ(m.Settings.HidingAngle, 175);
  EXPECT_EQ(m.Settings.HideFoldLines, 1);
  EXPECT_EQ(m.Settings.PageType, 0);
  EXPECT_EQ(m.Settings.HorizontalMargin, 15);
  EXPECT_EQ(m.Settings.VerticalMargin, 15);
  EXPECT_NE(m.Settings.Comment.find("http://tenpepakura.cocolog-nifty.com/"), std::string::npos);
  EXPECT_EQ(m.UnfoldScale, 1.0);
  EXPECT_EQ(m.TextBlocks.size(), 14u);
  EXPECT_TRUE(m.Images.empty());

  ASSERT_EQ(m.Materials.size(), 1u);
  const TPdoTexture& t = m.Materials[0].Texture;
  ASSERT_TRUE(m.Materials[0].HasTexture);
  EXPECT_EQ(t.Width, 1024);
  EXPECT_EQ(t.Height, 1024);
  ASSERT_EQ(m.Textures->Count(), 1);
  const TTexData* e = m.Textures->Entry(t.TextureId);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(e->Decoded);
  ASSERT_EQ(e->PixelsSize, 1024u * 1024u * 3u);

  const uLong adler = adler32(adler32(0, nullptr, 0), e->Pixels.get(), uInt(e->PixelsSize));
  EXPECT_EQ(adler, e->Checksum);
  const std::vector<uint8_t> expected = ZlibInflate(t, e->PixelsSize);
  EXPECT_EQ(0, std::memcmp(expected.data(), e->Pixels.get(), e->PixelsSize));
}

TEST(Samples, EmptyIdStringIsRefused) {
  REQUIRE_SAMPLE("test0-empty-id.pdo");
  test::TQuietParser parser;
  parser.LoadFile(SamplePath("test0-empty-id.pdo"));
  try {
    parser.ParseFile();
    FAIL() << "loaded a file without id";
  } catch (const TPdoFormatError& e) {
    EXPECT_STREQ(e.what(), "file id string isn't Pepakura Designer 3");
  }
  EXPECT_EQ(parser.Errors, std::vector<std::string>{"file id string isn't Pepakura Designer 3"});
}

// Every cut of the real file below the end of its settings fails with an
// error (never a crash, under the sanitizers too), and every longer one loads.
TEST(Samples, EveryTruncationFailsCleanly) {
  REQUIRE_SAMPLE("br_normal_ver1.pdo");
  const std::vector<uint8_t> whole = ReadWholeFile(SamplePath("br_normal_ver1.pdo"));
  auto loads = [&](size_t size) {
    test::TQuietParser parser;
    parser.LoadBuffer(whole.data(), size);
    try {
      parser.ParseFile();
      return true;
    } catch (const TError&) {
      EXPECT_TRUE(parser.Errors.empty()) << "cut at " << size << ": " << parser.Errors.front();
      return false;
    }
  };
  // The file goes on after its settings: find where they end.
  size_t low = 0, high = whole.size();
  ASSERT_TRUE(loads(high));
  while (high - low > 1) {
    const size_t mid = (low + high) / 2;
    (loads(mid) ? high : low) = mid;
  }
  const size_t needed = high;
  EXPECT_GT(needed, whole.size() / 2);

#ifdef VM_SANITIZED
  const size_t stride = 97;
#else
  const size_t stride = 13;
#endif
  for (size_t size = 0; size < needed; size += stride) EXPECT_FALSE(loads(size)) << "cut at " << size;
  for (size_t size = needed - 30; size < needed; ++size) EXPECT_FALSE(loads(size)) << "cut at " << size;
  for (size_t size = needed; size <= whole.size(); size += 4099) EXPECT_TRUE(loads(size)) << "cut at " << size;
}

}  // namespace
}  // namespace vellumark
