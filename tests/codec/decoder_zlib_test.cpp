// The decoder against zlib's compressor: every level and strategy, varied
// data, whole buffers, zlib framing, other capacities and small input pieces.
#include <gtest/gtest.h>

#include "codec/decoder_test_util.h"

namespace vellumark {
namespace {

using namespace dectest;

// One named input. Name becomes the test-name suffix through the generator passed to
// INSTANTIATE_TEST_SUITE_P, so it may hold only letters, digits and underscores.
struct TDataCase {
  const char* Name;
  Bytes Data;
};

// Sizes sit one below, at and one above 32768 (the deflate window) and 65536 (one more than the
// largest stored block), beside empty, one-byte and larger mixed inputs.
std::vector<TDataCase> DataCases() {
  return {
      {"empty", {}},
      {"one_byte", {0x5A}},
      {"random_70000", RandomBytes(70000, 1)},
      {"text_70000", TextBytes(70000, 2)},
      {"image_rows_256x91", ImageBytes(256, 91, 3)},
      {"long_runs_70000", RunBytes(70000, 4)},
      {"text_32767", TextBytes(32767, 5)},
      {"text_32768", TextBytes(32768, 6)},
      {"text_32769", TextBytes(32769, 7)},
      {"random_65535", RandomBytes(65535, 8)},
      {"random_65536", RandomBytes(65536, 9)},
      {"random_65537", RandomBytes(65537, 10)},
  };
}

class DecoderZlibTest : public ::testing::TestWithParam<TDataCase> {};

TEST_P(DecoderZlibTest, DecodesEveryLevelAndStrategy) {
  const Bytes& data = GetParam().Data;
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (int mem_level : {1, 8}) {  // 1: many small blocks
    // Level 0 makes zlib write stored blocks, so this loop covers both the stored path and the
    // Huffman paths of the decoder.
    for (int level = 0; level <= 9; ++level) {
      for (int strategy : strategies) {
        SCOPED_TRACE("mem_level " + std::to_string(mem_level) + " level " + std::to_string(level) + " strategy " +
                     std::to_string(strategy));
        // ASSERT ends the test at the first failing combination instead of reporting all 100 (2 ×
        // 10 × 5), and the scoped trace names that combination.
        ASSERT_TRUE(DecodesTo(ZlibCompress(data, level, strategy, mem_level), data));
      }
    }
  }
}

TEST_P(DecoderZlibTest, ZlibStreamAfterItsHeaderDecodesTheSame) {
  // The texture storage passes a zlib stream without its 2-byte header; the
  // 4-byte Adler-32 behind the data is ignored.
  const Bytes& data = GetParam().Data;
  // With window bits 15, zlib wraps the same deflate blocks in its header and Adler-32 trailer, so
  // dropping the first two bytes leaves the deflate data in front.
  const Bytes zlib_stream = ZlibCompress(data, 6, Z_DEFAULT_STRATEGY, 8, 15);
  EXPECT_TRUE(DecodesTo(Bytes(zlib_stream.begin() + 2, zlib_stream.end()), data));
}

TEST_P(DecoderZlibTest, LargerCapacityIsZeroFilledAndSmallerStopsWhenFull) {
  const Bytes& data = GetParam().Data;
  const Bytes raw = ZlibCompress(data, 6, Z_DEFAULT_STRATEGY);

  // A thousand bytes of spare capacity: Size must still equal the data size, and every byte after
  // it must be zero.
  const TDecodeResult larger = Decode(raw, data.size() + 1000);
  ASSERT_EQ(larger.Error, "");
  EXPECT_EQ(larger.Size, data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), larger.Output.begin()));
  EXPECT_TRUE(std::all_of(larger.Output.begin() + static_cast<std::ptrdiff_t>(data.size()), larger.Output.end(),
                          [](uint8_t b) { return b == 0; }));

  // The capacities are 0, 1, half and one short of the data. For the empty case all four are 0
  // except 1, which the next line skips. For one_byte, 1 equals the size and decodes whole.
  for (size_t capacity : {size_t{0}, size_t{1}, data.size() / 2, data.size() > 0 ? data.size() - 1 : 0}) {
    if (capacity > data.size()) continue;
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    const TDecodeResult smaller = Decode(raw, capacity);
    // Running out of room is not an error: the decoder stops when the buffer is full and reports
    // Size equal to the capacity.
    ASSERT_EQ(smaller.Error, "");
    EXPECT_EQ(smaller.Size, capacity);
    EXPECT_TRUE(std::equal(smaller.Output.begin(), smaller.Output.end(), data.begin()));
  }
}

TEST_P(DecoderZlibTest, PiecesOfAnySizeDecodeTheSame) {
  // Small pieces split block headers and tokens at every possible place.
  const Bytes& data = GetParam().Data;
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
    const Bytes raw = ZlibCompress(data, 6, strategy);
    // Pieces of 1 and 3 bytes cut every header and token; 32768 gives pieces as large as the
    // window.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{1000}, size_t{32768}}) {
      SCOPED_TRACE("strategy " + std::to_string(strategy) + " piece " + std::to_string(piece));
      size_t max_run = 0;
      const Bytes out = DecodeInPieces(raw, piece, &max_run);
      EXPECT_TRUE(out == data);
      // DecodeInPieces reports its longest single run through max_run, and no run may exceed
      // kRunSize.
      EXPECT_LE(max_run, static_cast<size_t>(TQivDecoder::kRunSize));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Data, DecoderZlibTest, ::testing::ValuesIn(DataCases()),
                         [](const ::testing::TestParamInfo<TDataCase>& info) { return std::string(info.param.Name); });

TEST(DecoderZlib, LargeOutputComesInSeveralRunsThatTogetherAreTheWhole) {
  // Over a megabyte from a few kilobytes: many runs, history moved each time.
  Bytes data = ImageBytes(1024, 400, 11);
  const Bytes runs = RunBytes(300000, 12);
  data.insert(data.end(), runs.begin(), runs.end());
  for (int level : {1, 9}) {
    const Bytes raw = ZlibCompress(data, level, Z_DEFAULT_STRATEGY);
    size_t max_run = 0;
    const Bytes out = DecodeInPieces(raw, TQivDecoder::kPieceSize, &max_run);
    EXPECT_TRUE(out == data);
    // At least one run must be longer than 32768, so a single run produces more than one window of
    // output. The whole-buffer decode below must give the same bytes.
    EXPECT_GT(max_run, size_t{32768});
    EXPECT_LE(max_run, static_cast<size_t>(TQivDecoder::kRunSize));
    EXPECT_TRUE(DecodesTo(raw, data));
  }
}

}  // namespace
}  // namespace vellumark
