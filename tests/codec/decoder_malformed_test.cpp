// Corrupt and truncated streams: each fails with a clear error, writes
// nothing but zeros, and fails the same when fed in small pieces.
#include <gtest/gtest.h>

#include <functional>

#include "codec/decoder_test_util.h"

namespace vellumark {
namespace {

using namespace dectest;

// A complete code-length code used to write the malformed dynamic headers:
// 13 symbols of 4 bits and 6 of 5 bits.
uint32_t CodeLengthLength(uint32_t symbol) {
  // Only the six listed symbols take 5 bits; the Kraft sum 13/16 + 6/32 is exactly 1, so the code
  // is complete and a decoder that checks completeness accepts it.
  switch (symbol) {
    case 1: case 2: case 3: case 13: case 14: case 15: return 5;
    default: return 4;
  }
}

// Canonical code of a code-length symbol under that code.
void PutCodeLengthSymbol(TBitPacker& p, uint32_t symbol) {
  // Codes are handed out in canonical order, shorter lengths first and by symbol within a length:
  // symbol 0 gets 0000, symbol 4 gets 0001, and symbol 18, the thirteenth 4-bit symbol, gets 1100.
  // A symbol of 19 or more writes nothing.
  uint32_t code = 0;
  for (uint32_t length = 4; length <= 5; ++length) {
    for (uint32_t s = 0; s < 19; ++s) {
      if (CodeLengthLength(s) != length) continue;
      if (s == symbol) {
        p.Code(code, static_cast<int>(length));
        return;
      }
      ++code;
    }
    // Moving to the next length doubles the next free code: after the 13 four-bit codes it is 13,
    // so symbol 1 opens the 5-bit codes at 26 (11010).
    code <<= 1;
  }
}

// Dynamic header up to the code lengths: HLIT, HDIST as counts, all 19
// code-length code lengths.
TBitPacker DynamicStart(uint32_t literal_count, uint32_t distance_count) {
  TBitPacker p;
  // Final block of type 2; an HCLEN of 15 means all 4 + 15 = 19 code-length lengths follow, 3 bits
  // each.
  p.Header(true, 2).Bits(literal_count - 257, 5).Bits(distance_count - 1, 5).Bits(15, 4);
  // The lengths go out in the permuted order of kCodeLengthOrder, not by symbol number.
  for (uint8_t s : kCodeLengthOrder) p.Bits(CodeLengthLength(s), 3);
  return p;
}

// Writes lengths for symbols 0..count-1 given as {symbol: length}; all other
// symbols get 0, written as 18/17 zero runs or single zeros.
void PutLengths(TBitPacker& p, uint32_t count, std::vector<std::pair<uint32_t, uint32_t>> codes) {
  // The pairs must be in ascending symbol order with every symbol below count; otherwise symbol -
  // at or count - at wraps round as unsigned.
  uint32_t at = 0;
  auto zeros = [&](uint32_t n) {
    // Symbol 18 covers 11 to 138 zeros, with 7 extra bits holding run - 11: 256 zeros become runs
    // of 138 and 118, while 140 becomes a run of 138 and then two single 0 symbols.
    while (n >= 11) {
      const uint32_t run = std::min<uint32_t>(n, 138);
      PutCodeLengthSymbol(p, 18);
      p.Bits(run - 11, 7);
      n -= run;
    }
    while (n-- > 0) PutCodeLengthSymbol(p, 0);
  };
  for (const auto& [symbol, length] : codes) {
    zeros(symbol - at);
    PutCodeLengthSymbol(p, length);
    at = symbol + 1;
  }
  zeros(count - at);
}

Bytes WithPadding(TBitPacker p) {
  Bytes b = p.Finish();
  b.insert(b.end(), 16, 0);  // room for a few more reads; still no valid end
  return b;
}

// A dynamic block header whose code lengths are {symbol: length} over the
// literal/length and distance symbols (distance symbols counted on from
// literal_count), followed by padding.
Bytes DynamicHeader(uint32_t literal_count, uint32_t distance_count,
                    std::vector<std::pair<uint32_t, uint32_t>> codes) {
  TBitPacker p = DynamicStart(literal_count, distance_count);
  PutLengths(p, literal_count + distance_count, std::move(codes));
  return WithPadding(p);
}

// One parameterised case; Make builds the stream afresh each time the test asks for it.
struct TMalformedCase {
  const char* Name;
  std::function<Bytes()> Make;
  std::string Message;  // after "error in input stream: "
  Bytes Kept = {};       // decoded before the error, in runs already handed out
};

// Names must stay distinct after the conversion in INSTANTIATE_TEST_SUITE_P, since each becomes a
// gtest parameter name.
std::vector<TMalformedCase> Cases() {
  return {
      {"reserved block type", [] { return WithPadding(TBitPacker().Header(true, 3)); }, "reserved block type used"},
      {"reserved block type after a good block",
       [] { return WithPadding(TBitPacker().Header(false, 1).FixedLiteral('a').FixedEnd().Header(false, 3)); },
       "reserved block type used",
       {'a'}},
      {"287 literal/length codes",
       [] { return WithPadding(TBitPacker().Header(true, 2).Bits(30, 5).Bits(0, 5).Bits(0, 4)); },
       "too many literal/length codes"},
      {"31 distance codes", [] { return WithPadding(TBitPacker().Header(true, 2).Bits(0, 5).Bits(30, 5).Bits(0, 4)); },
       "too many distance codes"},
      {"32 distance codes", [] { return WithPadding(TBitPacker().Header(true, 2).Bits(0, 5).Bits(31, 5).Bits(0, 4)); },
       "too many distance codes"},
      {"over-subscribed code-length code",
       [] {
         TBitPacker p;
         // HLIT 257, HDIST 1 and all 19 code-length codes of length 1: nineteen 1-bit codes cannot
         // form a prefix code.
         p.Header(true, 2).Bits(0, 5).Bits(0, 5).Bits(15, 4);
         for (int i = 0; i < 19; ++i) p.Bits(1, 3);
         return WithPadding(p);
       },
       "invalid code lengths code"},
      {"incomplete code-length code",
       [] {
         TBitPacker p;
         // HCLEN 0 sends only four lengths, for symbols 16, 17, 18 and 0 in that order; two 2-bit
         // codes fill only half the code space.
         p.Header(true, 2).Bits(0, 5).Bits(0, 5).Bits(0, 4).Bits(2, 3).Bits(2, 3).Bits(0, 3).Bits(0, 3);
         return WithPadding(p);
       },
       "invalid code lengths code"},
      {"repeat code 16 first",
       [] {
         TBitPacker p = DynamicStart(257, 1);
         // Symbol 16 with extra bits 0 asks for three repeats of the previous length, but none has
         // been read yet.
         PutCodeLengthSymbol(p, 16);
         p.Bits(0, 2);
         return WithPadding(p);
       },
       "length repeat code before any length"},
      {"zero run past the number of lengths",
       [] {
         TBitPacker p = DynamicStart(257, 1);
         // Two zero runs of 127 + 11 = 138 each make 276 lengths where only 257 + 1 = 258 are
         // declared.
         PutCodeLengthSymbol(p, 18);
         p.Bits(127, 7);
         PutCodeLengthSymbol(p, 18);
         p.Bits(127, 7);
         return WithPadding(p);
       },
       "length repeat runs past the number of codes"},
      {"repeat 16 past the number of lengths",
       [] {
         TBitPacker p = DynamicStart(257, 1);
         // 256 zeros and length 1 for symbol 256 fill 257 of the 258 lengths; a repeat of three
         // then overshoots by two.
         PutLengths(p, 256, {});
         PutCodeLengthSymbol(p, 1);
         PutCodeLengthSymbol(p, 16);
         p.Bits(0, 2);
         return WithPadding(p);
       },
       "length repeat runs past the number of codes"},
      {"no end-of-block code",
       [] { return DynamicHeader(257, 1, {{65, 1}, {66, 1}}); },
       "no end-of-block code"},
      {"over-subscribed literal/length code",
       [] { return DynamicHeader(257, 1, {{0, 1}, {1, 1}, {256, 1}}); },
       "invalid literal/length code lengths"},
      {"incomplete literal/length code",
       [] { return DynamicHeader(257, 1, {{0, 2}, {256, 2}}); },
       "invalid literal/length code lengths"},
      {"incomplete distance code",
       [] { return DynamicHeader(257, 2, {{0, 1}, {256, 1}, {257, 2}, {258, 2}}); },
       "invalid distance code lengths"},
      {"over-subscribed distance code",
       [] { return DynamicHeader(257, 3, {{0, 1}, {256, 1}, {257, 1}, {258, 1}, {259, 1}}); },
       "invalid distance code lengths"},
      {"unused pattern of a one-code literal/length code",
       [] {
         TBitPacker p = DynamicStart(257, 1);
         // Symbol 256 alone has a length, so its code is the single bit 0; the following bit 1
         // matches no symbol.
         PutLengths(p, 258, {{256, 1}});
         p.Code(1, 1);
         return WithPadding(p);
       },
       "invalid literal/length code"},
      {"match in a block without distance codes",
       [] {
         TBitPacker p = DynamicStart(258, 1);
         // The canonical codes are 65 as 0, 256 as 10 and 257 as 11; the one distance length is 0,
         // so no distance code exists to read after the length symbol.
         PutLengths(p, 259, {{65, 1}, {256, 2}, {257, 2}});
         p.Code(0, 1).Code(0b11, 2);  // 'A', then length symbol 257
         return WithPadding(p);
       },
       "invalid distance code"},
      {"fixed literal/length symbol 286",
       [] { return WithPadding(TBitPacker().Header(true, 1).FixedLiteral('a').FixedSymbol(286)); },
       "invalid literal/length symbol 286"},
      {"fixed literal/length symbol 287",
       [] { return WithPadding(TBitPacker().Header(true, 1).FixedLiteral('a').FixedSymbol(287)); },
       "invalid literal/length symbol 287"},
      {"fixed distance symbol 30",
       [] { return WithPadding(TBitPacker().Header(true, 1).FixedLiteral('a').FixedSymbol(257).Code(30, 5)); },
       "invalid distance symbol 30"},
      {"fixed distance symbol 31",
       [] { return WithPadding(TBitPacker().Header(true, 1).FixedLiteral('a').FixedSymbol(257).Code(31, 5)); },
       "invalid distance symbol 31"},
      {"match before any output",
       [] { return WithPadding(TBitPacker().Header(true, 1).FixedMatch(3, 1)); },
       "distance 1 reaches before the start of the output"},
      {"match one byte before the first",
       [] { return WithPadding(TBitPacker().Header(true, 1).FixedLiteral('a').FixedLiteral('b').FixedMatch(5, 3)); },
       "distance 3 reaches before the start of the output"},
      {"farthest match before the first byte",
       [] {
         return WithPadding(
             TBitPacker().Header(false, 1).FixedLiteral('a').FixedEnd().Header(true, 1).FixedMatch(258, 32768));
       },
       "distance 32768 reaches before the start of the output",
       {'a'}},
      {"empty input", [] { return Bytes{}; }, "unexpected end of input"},
      {"one byte", [] { return Bytes{0x03}; }, "unexpected end of input"},
      {"stored block longer than the input",
       [] {
         // LEN 100 with a correct NLEN, but only 10 data bytes follow.
         Bytes b = TBitPacker().Header(true, 0).AlignToByte().Bits(100, 16).Bits(100 ^ 0xFFFF, 16).Finish();
         b.insert(b.end(), 10, 'x');
         return b;
       },
       "unexpected end of input in a stored block"},
      {"stored length cut short", [] { return Bytes{0x01, 0x05}; }, "unexpected end of input"},
      // NLEN is read and not compared with LEN (zlib refuses this block): its
      // bytes come out, and decoding goes on to the next block.
      {"stored block whose NLEN is not the complement of LEN",
       [] {
         TBitPacker p;
         p.Header(false, 0).AlignToByte().Bits(3, 16).Bits(0x1234, 16).Raw({'a', 'b', 'c'}).Header(true, 3);
         return WithPadding(p);
       },
       "reserved block type used",
       {'a', 'b', 'c'}},
      {"Huffman block without its end",
       [] { return TBitPacker().Header(true, 1).FixedLiteral('a').FixedLiteral('b').Finish(); },
       "unexpected end of input"},
      {"dynamic header cut short",
       [] {
         TBitPacker p = DynamicStart(257, 1);
         // Only 100 of the 258 lengths are written, and Finish is used directly so no padding
         // follows them.
         PutLengths(p, 100, {{0, 1}});
         return p.Finish();
       },
       "unexpected end of input"},
      {"zlib stream cut in half",
       [] {
         // ZlibCompress defaults to raw DEFLATE (window bits -15), so this is a bare stream of
         // text cut to half its bytes.
         Bytes b = ZlibCompress(TextBytes(20000, 30), 6, Z_DEFAULT_STRATEGY);
         b.resize(b.size() / 2);
         return b;
       },
       "unexpected end of input"},
      {"no final block",
       [] { return TBitPacker().Header(false, 1).FixedLiteral('a').FixedEnd().Header(false, 1).FixedEnd().Finish(); },
       "unexpected end of input",
       {'a'}},
      {"endless empty blocks",
       [] {
         TBitPacker p;
         // 100000 non-final empty fixed blocks of 10 bits each; the input runs out before any
         // final block.
         for (int i = 0; i < 100000; ++i) p.Header(false, 1).FixedEnd();
         return p.Finish();
       },
       "unexpected end of input"},
      {"endless empty stored blocks",
       [] {
         TBitPacker p;
         // Each empty stored block is a header padded to a byte plus LEN 0 and NLEN 0xFFFF, five
         // bytes in all; none is final.
         for (int i = 0; i < 20000; ++i) p.StoredBlock(false, {});
         return p.Finish();
       },
       "unexpected end of input"},
  };
}

class DecoderMalformedTest : public ::testing::TestWithParam<TMalformedCase> {};

TEST_P(DecoderMalformedTest, FailsWithItsMessageAndZeroFilledOutput) {
  const Bytes stream = GetParam().Make();
  const std::string expected = "error in input stream: " + GetParam().Message;
  const Bytes& kept = GetParam().Kept;
  // Decode prefills the 100000-byte destination with 0xAA, so zeros past Kept show the decoder
  // cleared the rest itself.
  const TDecodeResult r = Decode(stream, 100000);
  EXPECT_EQ(r.Error, expected);
  // Bytes from runs handed out before the error must sit at the start of the destination.
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), r.Output.begin()));
  EXPECT_TRUE(std::all_of(r.Output.begin() + static_cast<std::ptrdiff_t>(kept.size()), r.Output.end(),
                          [](uint8_t b) { return b == 0; }));

  // The same stream fed 1 and 7 bytes at a time must raise the same message; if nothing is raised,
  // error stays empty and the check fails. DecodeInPieces raises "unexpected end of input" itself
  // when the stream ends before its final block.
  for (size_t piece : {size_t{1}, size_t{7}}) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    std::string error;
    try {
      DecodeInPieces(stream, piece);
    } catch (const TQivDecodeError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, DecoderMalformedTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TMalformedCase>& info) {
                           std::string name;
                           // gtest parameter names allow only letters, digits and underscores, so
                           // every other character becomes '_'; the cast keeps std::isalnum
                           // defined for bytes above 127.
                           for (char c : std::string(info.param.Name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST(DecoderMalformed, DecoderStaysFailedAfterAnError) {
  const Bytes stream = WithPadding(TBitPacker().Header(true, 3));
  TQivDecoder decoder;
  decoder.SetLastInput();
  // The reserved block type makes this first call throw.
  EXPECT_THROW(decoder.DecodeChunk(stream.data(), static_cast<int32_t>(stream.size())), TQivDecodeError);
  // Once failed, the decoder returns an empty run for the same input instead of decoding it again.
  EXPECT_EQ(decoder.DecodeChunk(stream.data(), static_cast<int32_t>(stream.size())).Length, 0);
}

TEST(DecoderMalformed, PieceLargerThanTheDecoderTakesIsRefused) {
  // One byte more than kPieceSize, which a single DecodeChunk call refuses.
  const Bytes big(TQivDecoder::kPieceSize + 1, 0);
  TQivDecoder decoder;
  EXPECT_THROW(decoder.DecodeChunk(big.data(), static_cast<int32_t>(big.size())), TQivDecodeError);
}

TEST(DecoderMalformed, NegativeLengthIsAnEmptyInput) {
  uint8_t out[4] = {1, 2, 3, 4};
  const uint8_t in[1] = {0};
  // A negative length counts as no input, so decoding fails as it would on an empty stream.
  EXPECT_THROW(QivDecodeBuffer(in, -5, out, sizeof out), TQivDecodeError);
  // The destination started as 1, 2, 3, 4; OR-ing gives 0 only if all four bytes were zeroed on
  // failure.
  EXPECT_EQ(out[0] | out[1] | out[2] | out[3], 0);
}

}  // namespace
}  // namespace vellumark
