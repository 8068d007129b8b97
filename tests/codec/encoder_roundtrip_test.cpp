// The compressor checked by zlib: every level's output inflates back to the
// input, and the blocks zlib finds in it are the ones the compressor is meant
// to produce (stored per piece at level 0, fixed codes for tiny inputs, four
// pieces per block unless a block collects more than 4096 tokens, stored
// fallback for pieces that do not shrink).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/encoder_zlib.h"
#include "codec/qiv_encoder.h"
#include "codec/qiv_simple_api.h"
#include "platform/error.h"

namespace vellumark {
namespace {

using test::Compress;
using test::TBlockInfo;
using test::ZlibBlocks;
using test::ZlibInflate;

std::vector<uint8_t> Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

std::vector<uint8_t> Text(size_t n) {
  static const char* words[] = {"paper ", "model ", "fold ",  "flap ",     "glue ",  "edge ", "part ",
                                "page ",  "the ",   "of ",    "mountain ", "valley ", "\n",   "cut "};
  std::mt19937 rng(7);
  std::string s;
  while (s.size() < n) s += words[rng() % 14];
  return std::vector<uint8_t>(s.begin(), s.begin() + static_cast<long>(n));
}

// Filtered RGB scanlines as the PNG encoder hands them over: a filter byte per
// row, then a smooth gradient with a little noise.
std::vector<uint8_t> ImageRows(int width, int height) {
  std::mt19937 rng(3);
  std::vector<uint8_t> v;
  for (int y = 0; y < height; ++y) {
    v.push_back(1);
    for (int x = 0; x < width * 3; ++x) v.push_back(static_cast<uint8_t>((x % 3 == 0 ? 1 : 0) + (rng() % 8 == 0)));
  }
  return v;
}

std::vector<uint8_t> Runs(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i / 1000) % 3 == 0 ? 0xFF : (i / 300) & 0xFF);
  return v;
}

struct TCase {
  std::string name;
  std::vector<uint8_t> data;
};

std::vector<TCase> Cases() {
  std::vector<TCase> cases = {
      {"1 byte", {42}},
      {"2 bytes", {1, 2}},
      {"3 equal bytes", {9, 9, 9}},
      {"random 100", Random(100, 1)},
      {"random 70000", Random(70000, 2)},
      {"text 70000", Text(70000)},
      {"image rows", ImageRows(257, 130)},
      {"long runs", Runs(200000)},
      {"one value 100000", std::vector<uint8_t>(100000, 0x33)},
  };
  // Piece and block boundaries: one byte either side of 1, 2 and 4 pieces.
  for (size_t n : {32767u, 32768u, 32769u, 65535u, 65536u, 65537u, 131071u, 131072u, 131073u, 163841u}) {
    cases.push_back({"text " + std::to_string(n), Text(n)});
    cases.push_back({"random " + std::to_string(n), Random(n, static_cast<uint32_t>(n))});
  }
  // A last piece of one and of two bytes: the hash of the piece before takes
  // in fewer than two following bytes.
  auto tail1 = Text(32769);
  tail1.back() = 'e';
  cases.push_back({"text then 1 byte", tail1});
  return cases;
}

TEST(EncoderRoundTrip, ZlibInflatesEveryLevelBackToTheInput) {
  for (const TCase& c : Cases()) {
    for (int level = 0; level <= 8; ++level) {
      SCOPED_TRACE(c.name + " at level " + std::to_string(level));
      TMemoryStream stream;
      TLzEncoder encoder(level);
      const int32_t written = encoder.EncodeBytesToStream(c.data.data(), static_cast<int32_t>(c.data.size()), stream);
      EXPECT_EQ(static_cast<size_t>(written), stream.Size());
      EXPECT_EQ(encoder.GetBytesWritten(), written);
      const auto back = ZlibInflate(stream.Bytes(), c.data.size());
      ASSERT_TRUE(back.ok) << back.error;
      EXPECT_EQ(back.consumed, stream.Size()) << "bytes after the final block";
      ASSERT_EQ(back.bytes.size(), c.data.size());
      EXPECT_TRUE(back.bytes == c.data);
    }
  }
}

TEST(EncoderRoundTrip, EmptyInputWritesNothing) {
  struct TFailSink : TByteSink {
    void Write(const void*, size_t) override { FAIL() << "no write expected"; }
  } sink;
  for (int level : {0, 2, 7}) {
    TLzEncoder encoder(level);
    EXPECT_EQ(encoder.EncodeBytesToStream(nullptr, 0, sink), 0);
  }
}

// Block types and sizes as zlib walks them.
TEST(EncoderRoundTrip, BlocksAreTheOnesTheInputCallsFor) {
  auto random_then_run = Random(32768, 5);
  random_then_run.resize(5 * 32768, 0x41);
  struct TBlockCase {
    std::string name;
    std::vector<uint8_t> data;
    int level;
    std::vector<TBlockInfo> blocks;
  };
  const std::vector<TBlockCase> cases = {
      {"100 bytes: fixed codes", Text(100), 2, {{1, true, 100}}},
      {"199 bytes: fixed codes", Text(199), 2, {{1, true, 199}}},
      {"200 bytes: dynamic codes", Text(200), 2, {{2, true, 200}}},
      {"300 bytes: dynamic codes", Text(300), 2, {{2, true, 300}}},
      {"level 0: stored per piece", Text(70000), 0, {{0, false, 32768}, {0, false, 32768}, {0, true, 4464}}},
      {"one value: four pieces in one block", std::vector<uint8_t>(100000, 7), 2, {{2, true, 100000}}},
      {"five pieces of one value", std::vector<uint8_t>(5 * 32768, 7), 2, {{2, false, 131072}, {2, true, 32768}}},
      // Each random piece holds > 4096 tokens and does not shrink, so it is
      // sent stored, except the final block, which is never replaced.
      {"random", Random(100000, 6), 2, {{0, false, 32768}, {0, false, 32768}, {0, false, 32768}, {2, true, 1696}}},
      {"random last piece of 100", Random(32768 + 100, 8), 2, {{0, false, 32768}, {1, true, 100}}},
      // The random first piece closes its block at once; the runs then share one.
      {"random then runs", random_then_run, 2, {{0, false, 32768}, {2, true, 4 * 32768}}},
      {"text: many tokens per piece", Text(3 * 32768), 2, {{2, false, 32768}, {2, false, 32768}, {2, true, 32768}}},
  };
  for (const TBlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stream = Compress(c.data, c.level);
    const auto blocks = ZlibBlocks(stream, c.data.size());
    ASSERT_EQ(blocks.size(), c.blocks.size());
    for (size_t k = 0; k < blocks.size(); ++k) {
      SCOPED_TRACE("block " + std::to_string(k));
      EXPECT_EQ(blocks[k].type, c.blocks[k].type);
      EXPECT_EQ(blocks[k].final, c.blocks[k].final);
      EXPECT_EQ(blocks[k].output, c.blocks[k].output);
    }
  }
}

TEST(EncoderRoundTrip, LevelsAboveSevenActAsSeven) {
  const auto data = Text(90000);
  const auto seven = Compress(data, 7);
  EXPECT_EQ(Compress(data, 8), seven);
  EXPECT_EQ(Compress(data, 255), seven);
}

TEST(EncoderRoundTrip, HigherLevelsSearchHarder) {
  // Not a promise of the format, but a level that ignored its chain length
  // would show here: text compresses monotonically better from level 1 to 7.
  const auto data = Text(120000);
  size_t previous = SIZE_MAX;
  for (int level : {1, 2, 4, 7}) {
    const size_t size = Compress(data, level).size();
    EXPECT_LE(size, previous) << "level " << level;
    previous = size;
  }
}

TEST(EncoderRoundTrip, ReusedEncoderGivesAStreamOfItsOwn) {
  const auto first = Text(50000);
  const auto second = Random(40000, 9);
  TLzEncoder encoder(2);
  TMemoryStream a, b;
  encoder.EncodeBytesToStream(first.data(), static_cast<int32_t>(first.size()), a);
  encoder.EncodeBytesToStream(second.data(), static_cast<int32_t>(second.size()), b);
  EXPECT_EQ(a.Bytes(), Compress(first, 2));
  EXPECT_EQ(b.Bytes(), Compress(second, 2));
  EXPECT_EQ(encoder.GetBytesWritten(), static_cast<int32_t>(b.Size()));
}

TEST(EncoderRoundTrip, PiecesArriveAsTheDriverHandsThemOut) {
  // 100000 bytes of one value at level 2: four pieces form one final block,
  // so the first three calls return nothing and the fourth the whole stream.
  const std::vector<uint8_t> data(100000, 0x20);
  TQivEncoder encoder(2, false);
  std::vector<uint8_t> stream;
  std::vector<int32_t> run_lengths;
  for (int32_t done = 0; done < 100000; done += 32768) {
    const int32_t length = std::min<int32_t>(32768, 100000 - done);
    if (done + length == 100000) encoder.SetLastInput();
    const TEncodedRun run = encoder.EncodeChunk(data.data() + done, length, 100000 - done - length);
    run_lengths.push_back(run.Length);
    stream.insert(stream.end(), run.Data, run.Data + run.Length);
  }
  EXPECT_EQ(run_lengths[0], 0);
  EXPECT_EQ(run_lengths[1], 0);
  EXPECT_EQ(run_lengths[2], 0);
  EXPECT_GT(run_lengths[3], 0);
  EXPECT_EQ(stream, Compress(data, 2));
}

TEST(EncoderRoundTrip, FixedOnlyUsesFixedCodesThroughout) {
  const auto data = Text(70000);
  TQivEncoder encoder(3, true);
  std::vector<uint8_t> stream;
  for (int32_t done = 0; done < 70000; done += 32768) {
    const int32_t length = std::min<int32_t>(32768, 70000 - done);
    if (done + length == 70000) encoder.SetLastInput();
    const TEncodedRun run = encoder.EncodeChunk(data.data() + done, length, 70000 - done - length);
    stream.insert(stream.end(), run.Data, run.Data + run.Length);
  }
  const auto back = ZlibInflate(stream, data.size());
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_EQ(back.bytes, data);
  for (const TBlockInfo& b : ZlibBlocks(stream, data.size())) EXPECT_EQ(b.type, 1);
}

TEST(EncoderRoundTrip, MisuseFailsWithAClearError) {
  TMemoryStream sink;
  TLzEncoder lz(2);
  EXPECT_THROW(lz.EncodeBytesToStream(nullptr, -1, sink), TError);
  EXPECT_THROW(lz.EncodeBytesToStream(nullptr, 10, sink), TError);

  const std::vector<uint8_t> data(40000, 1);
  struct TStep {
    const char* name;
    std::vector<int32_t> lengths;  // pieces passed in turn; the last one must fail
    bool last_before_final;         // SetLastInput before the failing piece's predecessor
  };
  const TStep steps[] = {
      {"empty piece", {0}, false},
      {"piece over 32768 bytes", {32769}, false},
      {"piece after a short one", {100, 32768}, false},
      {"piece after the last one", {100, 100}, true},
  };
  for (int level : {0, 2}) {
    for (const TStep& s : steps) {
      SCOPED_TRACE(std::string(s.name) + " at level " + std::to_string(level));
      TQivEncoder encoder(level, false);
      for (size_t k = 0; k + 1 < s.lengths.size(); ++k) {
        if (s.last_before_final) encoder.SetLastInput();
        encoder.EncodeChunk(data.data(), s.lengths[k], 2);
      }
      EXPECT_THROW(encoder.EncodeChunk(data.data(), s.lengths.back(), 2), TError);
    }
  }
}

TEST(EncoderRoundTrip, FailingSinkLeavesTheEncoderUsable) {
  struct TFullSink : TByteSink {
    void Write(const void*, size_t) override { throw TError("disk full"); }
  } full;
  const auto data = Text(70000);
  TLzEncoder encoder(2);
  EXPECT_THROW(encoder.EncodeBytesToStream(data.data(), static_cast<int32_t>(data.size()), full), TError);
  TMemoryStream ok;
  encoder.EncodeBytesToStream(data.data(), static_cast<int32_t>(data.size()), ok);
  EXPECT_EQ(ok.Bytes(), Compress(data, 2));
}

}  // namespace
}  // namespace vellumark
