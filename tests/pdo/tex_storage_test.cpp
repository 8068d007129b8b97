// The texture storage: keys, de-duplication, unpacking all at once or on
// demand, the read that never unpacks, and the sizes it refuses. Streams are
// made by zlib, so the expected pixels are the bytes zlib compressed.
#include "pdo/tex_storage.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "platform/error.h"
#include "support/pdo_writer.h"

namespace vellumark {
namespace {

using test::MakeTestTexture;
using test::TTestTexture;

int32_t Add(TTextureStorage& storage, const TTestTexture& t) {
  return storage.AddTexture(t.Stream.data(), int32_t(t.Stream.size()), t.Width, t.Height);
}

TEST(StreamChecksum, ReadsTheLastFourBytesBigEndian) {
  const uint8_t stream[] = {0x78, 0x9C, 0xAA, 0, 0, 1, 2};
  EXPECT_EQ(StreamChecksum(stream, sizeof stream), 258u);
  const uint8_t high[] = {9, 9, 0xF1, 0x8C, 0x79, 0x60};
  EXPECT_EQ(StreamChecksum(high, sizeof high), 0xF18C7960u);
}

TEST(StreamChecksum, IsTheAdler32OfTheUnpackedPixels) {
  const TTestTexture t = MakeTestTexture(5, 3, 7);
  const uLong adler = adler32(adler32(0, nullptr, 0), t.Pixels.data(), uInt(t.Pixels.size()));
  EXPECT_EQ(StreamChecksum(t.Stream.data(), int32_t(t.Stream.size())), adler);
}

TEST(TextureStorage, DistinctStreamsGetIndicesInOrder) {
  const TTestTexture a = MakeTestTexture(2, 2, 1), b = MakeTestTexture(3, 1, 2), c = MakeTestTexture(1, 4, 3);
  TTextureStorage storage;
  EXPECT_EQ(Add(storage, a), 0);
  EXPECT_EQ(Add(storage, b), 1);
  EXPECT_EQ(Add(storage, c), 2);
  EXPECT_EQ(storage.Count(), 3);
}

TEST(TextureStorage, EqualKeysMergeAndKeepTheFirstSizes) {
  // Same last four bytes, different sizes and different leading bytes: only
  // the key counts, and the entry keeps what the first registration said.
  const std::vector<uint8_t> first = {1, 2, 3, 4, 5, 6, 0xDE, 0xAD, 0xBE, 0xEF};
  const std::vector<uint8_t> second = {9, 9, 9, 0xDE, 0xAD, 0xBE, 0xEF};
  TTextureStorage storage;
  EXPECT_EQ(storage.AddTexture(first.data(), int32_t(first.size()), 2, 3), 0);
  EXPECT_EQ(storage.AddTexture(second.data(), int32_t(second.size()), 1, 1), 0);
  ASSERT_EQ(storage.Count(), 1);
  const TTexData* e = storage.Entry(0);
  EXPECT_EQ(e->Width, 2);
  EXPECT_EQ(e->Height, 3);
  EXPECT_EQ(e->Data, first.data());
  EXPECT_EQ(e->DataSize, int32_t(first.size()));
  EXPECT_EQ(e->Checksum, 0xDEADBEEFu);
  EXPECT_FALSE(e->Decoded);
  EXPECT_EQ(e->Pixels, nullptr);
}

TEST(TextureStorage, DecodeAllUnpacksEveryEntryOnce) {
  const TTestTexture a = MakeTestTexture(16, 9, 4), b = MakeTestTexture(7, 5, 5);
  TTextureStorage storage;
  Add(storage, a);
  Add(storage, b);
  storage.DecodeAll();
  const TTestTexture* textures[] = {&a, &b};
  for (int32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const TTexData* e = storage.Entry(i);
    ASSERT_TRUE(e->Decoded);
    ASSERT_EQ(e->PixelsSize, textures[i]->Pixels.size());
    EXPECT_EQ(0, std::memcmp(e->Pixels.get(), textures[i]->Pixels.data(), e->PixelsSize));
    const uint8_t* p = storage.DecodedPixels(i);
    EXPECT_EQ(p, e->Pixels.get());
    // A mark in the buffer survives: asking again does not unpack again.
    e->Pixels[0] ^= 0xFF;
    EXPECT_EQ(storage.GetPixels(i), p);
    EXPECT_EQ(storage.DecodedPixels(i), p);
    EXPECT_EQ(p[0], uint8_t(textures[i]->Pixels[0] ^ 0xFF));
  }
}

TEST(TextureStorage, GetPixelsUnpacksOnlyTheEntryAskedFor) {
  const TTestTexture a = MakeTestTexture(4, 4, 6), b = MakeTestTexture(3, 3, 7);
  TTextureStorage storage;
  Add(storage, a);
  Add(storage, b);
  // The read for the exports never unpacks.
  EXPECT_EQ(storage.DecodedPixels(1), nullptr);
  EXPECT_FALSE(storage.Entry(1)->Decoded);
  const uint8_t* p = storage.GetPixels(1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(storage.Entry(1)->Pixels.get(), p);
  EXPECT_EQ(storage.DecodedPixels(1), p);
  EXPECT_TRUE(storage.Entry(1)->Decoded);
  EXPECT_EQ(0, std::memcmp(p, b.Pixels.data(), b.Pixels.size()));
  EXPECT_FALSE(storage.Entry(0)->Decoded);
  EXPECT_EQ(storage.Entry(0)->Pixels, nullptr);
  EXPECT_EQ(storage.DecodedPixels(0), nullptr);
  EXPECT_EQ(storage.GetPixels(1), p);
}

TEST(TextureStorage, IndexOutsideTheStorageGivesNothing) {
  const TTestTexture a = MakeTestTexture(1, 1, 1);
  TTextureStorage storage;
  Add(storage, a);
  storage.DecodeAll();
  for (int32_t index : {-1, 1, 1000}) {
    EXPECT_EQ(storage.GetPixels(index), nullptr) << index;
    EXPECT_EQ(storage.DecodedPixels(index), nullptr) << index;
    EXPECT_EQ(storage.Entry(index), nullptr) << index;
  }
}

TEST(TextureStorage, ShortStreamLeavesTheRestZero) {
  // The stream holds 2x1 pixels but the entry claims 2x2: the second row
  // stays zero and nothing is written past the buffer.
  const TTestTexture small = MakeTestTexture(2, 1, 8);
  TTextureStorage storage;
  storage.AddTexture(small.Stream.data(), int32_t(small.Stream.size()), 2, 2);
  const uint8_t* p = storage.GetPixels(0);
  ASSERT_EQ(storage.Entry(0)->PixelsSize, 12u);
  EXPECT_EQ(0, std::memcmp(p, small.Pixels.data(), 6));
  for (int i = 6; i < 12; ++i) EXPECT_EQ(p[i], 0) << i;
}

TEST(TextureStorage, LongStreamIsCutAtTheBuffer) {
  const TTestTexture big = MakeTestTexture(4, 4, 9);
  TTextureStorage storage;
  storage.AddTexture(big.Stream.data(), int32_t(big.Stream.size()), 2, 2);
  const uint8_t* p = storage.GetPixels(0);
  ASSERT_EQ(storage.Entry(0)->PixelsSize, 12u);
  EXPECT_EQ(0, std::memcmp(p, big.Pixels.data(), 12));
}

TEST(TextureStorage, RefusesSizesItCannotHold) {
  const std::vector<uint8_t> bytes(64, 0);
  struct Case {
    const char* name;
    int32_t data_size, width, height;
    const char* message;
  } cases[] = {
      {"stream of 5 bytes", 5, 1, 1, "texture data is too short for a zlib stream"},
      {"negative stream size", -4, 1, 1, "texture data is too short for a zlib stream"},
      {"zero width", 64, 0, 4, "texture width or height is below 1"},
      {"negative height", 64, 4, -1, "texture width or height is below 1"},
      {"larger than 1032 per byte", 64, 1032 * 62 / 3 + 1, 1, "texture size is larger than its data can hold"},
      {"product overflows 32 bits", 64, 0x7FFFFFFF, 0x7FFFFFFF, "texture size is larger than its data can hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTextureStorage storage;
    EXPECT_STREQ(TextureSizeProblem(c.data_size, c.width, c.height), c.message);
    try {
      storage.AddTexture(bytes.data(), c.data_size, c.width, c.height);
      ADD_FAILURE() << "accepted";
    } catch (const TError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(storage.Count(), 0);
  }
  // The largest size 62 bytes of DEFLATE data can stand for is accepted.
  EXPECT_EQ(TextureSizeProblem(64, 1032 * 62 / 3, 1), nullptr);
}

TEST(TextureStorage, DamagedStreamFailsWithTheTextureNamed) {
  // A zlib header, then a final block of the reserved type 3, then a key.
  const std::vector<uint8_t> bad = {0x78, 0x9C, 0x07, 0x00, 0x00, 0x00, 0x00, 0x01};
  const TTestTexture good = MakeTestTexture(2, 2, 10);
  TTextureStorage storage;
  Add(storage, good);
  storage.AddTexture(bad.data(), int32_t(bad.size()), 2, 2);
  try {
    storage.DecodeAll();
    FAIL() << "decoded a damaged stream";
  } catch (const TError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Texture 1 could not be unpacked: ", 0), 0u) << e.what();
  }
  EXPECT_TRUE(storage.Entry(0)->Decoded);
  EXPECT_FALSE(storage.Entry(1)->Decoded);
  // The buffer unpacking began to fill is never handed out.
  EXPECT_NE(storage.DecodedPixels(0), nullptr);
  EXPECT_EQ(storage.DecodedPixels(1), nullptr);
  EXPECT_THROW(storage.GetPixels(1), TError);
}

}  // namespace
}  // namespace vellumark
