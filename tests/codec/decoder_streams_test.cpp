// Hand-built streams: each shows one behaviour of the decoder.
#include <gtest/gtest.h>

#include "codec/decoder_test_util.h"

namespace vellumark {
namespace {

using namespace dectest;

Bytes Str(const char* s) { return Bytes(s, s + std::strlen(s)); }

TEST(DecoderStreams, StoredHello) {
  const Bytes stream = {0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'};
  EXPECT_TRUE(DecodesTo(stream, Str("hello")));
}

TEST(DecoderStreams, StoredBlockOfHundredBytesIsOneRun) {
  const Bytes data = RandomBytes(100, 20);
  const Bytes stream = TBitPacker().StoredBlock(true, data).Finish();
  TQivDecoder decoder;
  decoder.SetLastInput();
  const TQivRun run = decoder.DecodeChunk(stream.data(), static_cast<int32_t>(stream.size()));
  ASSERT_EQ(run.Length, 100);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), run.Data));
  EXPECT_TRUE(decoder.IsFinished());
  EXPECT_EQ(decoder.DecodeChunk(stream.data(), static_cast<int32_t>(stream.size())).Length, 0);
}

struct TMatchCase {
  const char* Name;
  Bytes Literals;
  uint32_t Length;
  uint32_t Distance;
  Bytes Expected;
};

TEST(DecoderStreams, MatchesRepeatEarlierBytes) {
  const TMatchCase cases[] = {
      {"distance 1 length 258 repeats one byte", Str("x"), 258, 1, Bytes(259, 'x')},
      {"distance 3 length 10 repeats a pattern", Str("abc"), 10, 3, Str("abcabcabcabca")},
      {"distance 5 length 12", Str("vwxyz"), 12, 5, Str("vwxyzvwxyzvwxyz")},
      {"distance 9 length 20", Str("123456789"), 20, 9, Str("12345678912345678912345678")},
      {"distance 17 length 40, overlapping", Str("ABCDEFGHIJKLMNOPQ"), 40, 17,
       Str("ABCDEFGHIJKLMNOPQABCDEFGHIJKLMNOPQABCDEFGHIJKLMNOPQABCDEF")},
      {"distance equals length", Str("hello"), 5, 5, Str("hellohello")},
      {"distance beyond length", Str("0123456789"), 3, 10, Str("0123456789012")},
  };
  for (const TMatchCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBitPacker p;
    p.Header(true, 1);
    for (uint8_t b : c.Literals) p.FixedLiteral(b);
    p.FixedMatch(c.Length, c.Distance).FixedEnd();
    EXPECT_TRUE(DecodesTo(p.Finish(), c.Expected));
  }
}

TEST(DecoderStreams, MatchAtTheStartOfARunReachesBackIntoTheHistory) {
  // A stored block of 40000 bytes, then a block of matches 32768 bytes back
  // and 1 byte back: they start a new run and copy from the previous one.
  const Bytes data = RandomBytes(40000, 21);
  const Bytes stream = TBitPacker()
                           .StoredBlock(false, data)
                           .Header(true, 1)
                           .FixedMatch(258, 32768)
                           .FixedMatch(3, 1)
                           .FixedEnd()
                           .Finish();
  Bytes expected = data;
  expected.insert(expected.end(), data.end() - 32768, data.end() - 32768 + 258);
  expected.insert(expected.end(), 3, expected.back());
  for (size_t piece : {size_t{1}, size_t{5000}, size_t{32768}}) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    EXPECT_TRUE(DecodeInPieces(stream, piece) == expected);
  }
  EXPECT_TRUE(DecodesTo(stream, expected));
}

TEST(DecoderStreams, EmptyNonFinalBlocksArePassedOverWithinOneRun) {
  const Bytes stream = TBitPacker()
                           .StoredBlock(false, {})
                           .Header(false, 1)
                           .FixedEnd()
                           .Header(true, 1)
                           .FixedLiteral('z')
                           .FixedEnd()
                           .Finish();
  TQivDecoder decoder;
  decoder.SetLastInput();
  const TQivRun run = decoder.DecodeChunk(stream.data(), static_cast<int32_t>(stream.size()));
  ASSERT_EQ(run.Length, 1);
  EXPECT_EQ(run.Data[0], 'z');
  EXPECT_TRUE(decoder.IsFinished());
}

TEST(DecoderStreams, FinalBlockWithoutOutputFinishesWithAnEmptyRun) {
  const Bytes stream = TBitPacker().Header(false, 1).FixedLiteral('q').FixedEnd().Header(true, 1).FixedEnd().Finish();
  TQivDecoder decoder;
  decoder.SetLastInput();
  EXPECT_EQ(decoder.DecodeChunk(stream.data(), static_cast<int32_t>(stream.size())).Length, 1);
  EXPECT_FALSE(decoder.IsFinished());
  EXPECT_EQ(decoder.DecodeChunk(stream.data(), static_cast<int32_t>(stream.size())).Length, 0);
  EXPECT_TRUE(decoder.IsFinished());
}

TEST(DecoderStreams, RepeatCodeAfterZeroRunRepeatsZero) {
  // Dynamic block. Code-length code: 16, 17, 18 two bits (00, 01, 10),
  // 0 and 1 three bits (110, 111). Lengths: 17 (3 zeros), 16 (3 repeats of
  // the last length, 0), then symbol 6 of length 1, 249 zeros, symbol 256 of
  // length 1, and one distance length 0. Symbols 0..5 must stay without code,
  // so the code is {6: "0", 256: "1"}.
  TBitPacker p;
  p.Header(true, 2).Bits(0, 5).Bits(0, 5).Bits(18 - 4, 4);
  const uint32_t order_lengths[18] = {2, 2, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3};
  for (uint32_t l : order_lengths) p.Bits(l, 3);
  p.Code(0b01, 2).Bits(0, 3);       // 17: 3 zeros
  p.Code(0b00, 2).Bits(0, 2);       // 16: 3 more of the last length (0)
  p.Code(0b111, 3);                 // length 1 for symbol 6
  p.Code(0b10, 2).Bits(127, 7);     // 18: 138 zeros (7..144)
  p.Code(0b10, 2).Bits(100, 7);     // 18: 111 zeros (145..255)
  p.Code(0b111, 3);                 // length 1 for symbol 256
  p.Code(0b110, 3);                 // distance code 0: no code
  p.Code(0, 1).Code(0, 1).Code(0, 1).Code(1, 1);  // 6, 6, 6, end of block
  EXPECT_TRUE(DecodesTo(p.Finish(), Bytes{6, 6, 6}));
}

TEST(DecoderStreams, DataAfterTheFinalBlockIsIgnored) {
  const Bytes data = TextBytes(5000, 22);
  Bytes stream = ZlibCompress(data, 6, Z_DEFAULT_STRATEGY);
  const Bytes garbage = RandomBytes(70000, 23);  // spans further pieces
  stream.insert(stream.end(), garbage.begin(), garbage.end());
  const TDecodeResult r = Decode(stream, data.size() + 10);
  ASSERT_EQ(r.Error, "");
  EXPECT_EQ(r.Size, data.size());
  EXPECT_TRUE(DecodeInPieces(stream, TQivDecoder::kPieceSize) == data);
}

TEST(DecoderStreams, StoppingAtCapacityLeavesTheRestUnread) {
  // Ten literals, then a block of the reserved type: with room for exactly
  // the ten bytes decoding stops before the bad block.
  const Bytes stream = TBitPacker()
                           .Header(false, 1)
                           .FixedLiteral('0').FixedLiteral('1').FixedLiteral('2').FixedLiteral('3').FixedLiteral('4')
                           .FixedLiteral('5').FixedLiteral('6').FixedLiteral('7').FixedLiteral('8').FixedLiteral('9')
                           .FixedEnd()
                           .Header(true, 3)
                           .Finish();
  const TDecodeResult full = Decode(stream, 10);
  ASSERT_EQ(full.Error, "");
  EXPECT_EQ(full.Size, 10u);
  EXPECT_EQ(full.Output, Str("0123456789"));
  const TDecodeResult more = Decode(stream, 11);
  EXPECT_EQ(more.Error, "error in input stream: reserved block type used");
}

TEST(DecoderStreams, MatchCrossingTheCapacityIsCutThere) {
  const Bytes stream = TBitPacker().Header(true, 1).FixedLiteral('m').FixedMatch(100, 1).FixedEnd().Finish();
  const TDecodeResult r = Decode(stream, 50);
  ASSERT_EQ(r.Error, "");
  EXPECT_EQ(r.Size, 50u);
  EXPECT_EQ(r.Output, Bytes(50, 'm'));
}

TEST(DecoderStreams, AnErrorAfterEarlierRunsKeepsTheirBytes) {
  // 100000 bytes decode in several runs before a reserved block: the bytes
  // of the runs handed out stay, the rest of the destination is zero.
  const Bytes data = TextBytes(100000, 24);
  Bytes stream = TBitPacker().StoredBlock(false, Bytes(data.begin(), data.begin() + 60000)).Finish();
  const Bytes tail = TBitPacker().StoredBlock(false, Bytes(data.begin() + 60000, data.end())).Header(true, 3).Finish();
  stream.insert(stream.end(), tail.begin(), tail.end());
  const TDecodeResult r = Decode(stream, data.size() + 100);
  EXPECT_EQ(r.Error, "error in input stream: reserved block type used");
  size_t kept = 0;
  while (kept < data.size() && r.Output[kept] == data[kept]) ++kept;
  EXPECT_GT(kept, size_t{32768});
  EXPECT_TRUE(std::all_of(r.Output.begin() + static_cast<std::ptrdiff_t>(kept), r.Output.end(),
                          [](uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace vellumark
