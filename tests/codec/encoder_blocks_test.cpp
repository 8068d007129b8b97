// The compressor's bit writer and block writer: exact bits where the format
// fixes them, and zlib as the judge of whole blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/blocks.h"
#include "codec/encoder_zlib.h"
#include "platform/error.h"

namespace vellumark {
namespace {

using test::ZlibBlocks;
using test::ZlibInflate;

// An output buffer of the size the block writer needs, filled with garbage so
// that a byte the writers forget to set shows.
struct TOutput {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(TBlockWriter::kOutputCapacity, 0xA5);
  uint8_t* data() { return bytes.data(); }
};

// Counts the tokens' symbols into the writer's frequencies, as the tokenizer does.
void CountTokens(TBlockWriter& writer, const std::vector<TLzToken>& tokens) {
  for (const TLzToken& t : tokens) {
    if (t.MatchLength) {
      ++writer.LiteralFrequencies[LengthToSymbol(t.MatchLength)];
      ++writer.DistanceFrequencies[DistanceToCode(t.MatchDistance)];
    } else {
      ++writer.LiteralFrequencies[t.Literal];
    }
  }
}

TEST(EncoderBitWriter, PacksBitsLsbFirstIntoLittleEndianWords) {
  struct TCase {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> writes;  // value, bit count
    std::vector<uint8_t> bytes;                          // every byte with a bit in it
    int32_t whole_word_bytes;
  };
  const TCase cases[] = {
      {"one bit", {{1, 1}}, {0x01}, 0},
      {"masks high bits", {{0xFF, 3}, {0, 5}}, {0x07}, 0},
      {"three fields in a byte", {{1, 1}, {2, 2}, {0x1F, 5}}, {0xFD}, 0},
      {"whole word", {{0x12345678, 32}}, {0x78, 0x56, 0x34, 0x12}, 4},
      {"crosses a word", {{0x7, 3}, {0xFFFFFFFF, 32}}, {0xFF, 0xFF, 0xFF, 0xFF, 0x07}, 4},
      {"ends on a word", {{0xABC, 12}, {0xFFFFF, 20}}, {0xBC, 0xFA, 0xFF, 0xFF}, 4},
      {"nine bytes", {{0x1FF, 9}, {0, 32}, {0x3FFFFFFF, 30}}, {0xFF, 0x01, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0x7F}, 8},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TOutput out;
    TBitstreamWriter w(out.data());
    for (auto [value, n] : c.writes) w.WriteBits(value, n);
    EXPECT_EQ(w.GetFinalByteCount(), static_cast<int32_t>(c.bytes.size()));
    EXPECT_EQ(w.GetWordByteCount(), c.whole_word_bytes);
    EXPECT_EQ(std::vector<uint8_t>(out.bytes.begin(), out.bytes.begin() + static_cast<long>(c.bytes.size())), c.bytes);
  }
}

TEST(EncoderBitWriter, AlignsAndCarriesItsStateToTheBufferStart) {
  TOutput out;
  TBitstreamWriter w(out.data());
  w.WriteBits(0x5, 3);
  w.AlignToByte();
  EXPECT_TRUE(w.IsByteAligned());
  w.WriteBits(0xFFFFFFFF, 32);
  w.WriteBits(0x2, 2);
  // 8 + 32 + 2 bits: one whole word, then 10 bits in the partial word.
  const uint64_t state = w.GetState();
  EXPECT_EQ(state >> 32, 10u);
  EXPECT_EQ(static_cast<uint32_t>(state), 0x2FFu);
  w.RestartBuffer();
  EXPECT_EQ(w.GetWordByteCount(), 0);
  EXPECT_EQ(w.GetFinalByteCount(), 2);
  EXPECT_EQ(out.bytes[0], 0xFF);
  EXPECT_EQ(out.bytes[1], 0x02);
  w.WriteBits(0x3FFFFF, 22);  // fills the word
  EXPECT_EQ(w.GetWordByteCount(), 4);
  EXPECT_EQ(w.GetFinalByteCount(), 4);
}

TEST(EncoderBlockWriter, StoredFinalBlockOfHello) {
  TOutput out;
  TBlockWriter writer(out.data());
  writer.BeginBlock(0);
  writer.SetFinal();
  writer.WriteBlock(reinterpret_cast<const uint8_t*>("hello"), 5, nullptr, 0);
  writer.EndBlock();
  // BFINAL 1, BTYPE 00, five zero bits, LEN 5, NLEN 5 xor 0xFFFF, the bytes.
  const std::vector<uint8_t> expected = {0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'};
  ASSERT_EQ(writer.GetOutputSize(), 10);
  EXPECT_EQ(std::vector<uint8_t>(out.bytes.begin(), out.bytes.begin() + 10), expected);
}

// Blocks written one after another, as the compressor hands them out: only
// whole words leave after a non-final block, the rest starts the next output.
TEST(EncoderBlockWriter, PartialWordCarriesIntoTheNextBlock) {
  const std::string text = "abcabcabcabc-fold-flap-fold-flap";
  std::vector<TLzToken> tokens;
  for (char ch : std::string("abc")) tokens.push_back({0, 0, static_cast<uint8_t>(ch)});
  tokens.push_back({9, 3, 0});
  for (char ch : std::string("-fold-flap")) tokens.push_back({0, 0, static_cast<uint8_t>(ch)});
  tokens.push_back({10, 10, 0});

  TOutput out;
  TBlockWriter writer(out.data());
  std::vector<uint8_t> stream;
  int32_t sizes[3];
  for (int block = 0; block < 3; ++block) {
    writer.BeginBlock(block == 1 ? 0 : (block == 0 ? 1 : 2));
    CountTokens(writer, tokens);
    if (block == 2) writer.SetFinal();
    writer.WriteBlock(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()), tokens.data(),
                      static_cast<int32_t>(tokens.size()));
    writer.EndBlock();
    sizes[block] = writer.GetOutputSize();
    if (block < 2) {
      EXPECT_EQ(sizes[block] % 4, 0) << "non-final blocks hand out whole words";
    }
    stream.insert(stream.end(), out.bytes.begin(), out.bytes.begin() + sizes[block]);
  }
  const auto back = ZlibInflate(stream, 3 * text.size());
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_EQ(std::string(back.bytes.begin(), back.bytes.end()), text + text + text);
  const auto blocks = ZlibBlocks(stream, 3 * text.size());
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].type, 1);
  EXPECT_EQ(blocks[1].type, 0);
  EXPECT_EQ(blocks[2].type, 2);
}

// A block rewritten as stored (the compressor's fallback) starts where the
// first attempt started and leaves no trace of it.
TEST(EncoderBlockWriter, SecondWriteReplacesTheBlock) {
  const std::string text = "a piece that is sent stored after all";
  std::vector<TLzToken> tokens;
  for (char ch : text) tokens.push_back({0, 0, static_cast<uint8_t>(ch)});
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());

  TOutput out;
  TBlockWriter writer(out.data());
  writer.BeginBlock(1);  // leaves 3 bits in the carried word
  writer.WriteBlock(data, 0, tokens.data(), 1);
  writer.EndBlock();
  std::vector<uint8_t> stream(out.bytes.begin(), out.bytes.begin() + writer.GetOutputSize());

  writer.BeginBlock(2);
  for (char ch : text) ++writer.LiteralFrequencies[static_cast<uint8_t>(ch)];
  writer.WriteBlock(data, length, tokens.data(), static_cast<int32_t>(tokens.size()));
  writer.BeginBlock(0);
  writer.SetFinal();
  writer.WriteBlock(data, length, nullptr, 0);
  writer.EndBlock();
  stream.insert(stream.end(), out.bytes.begin(), out.bytes.begin() + writer.GetOutputSize());

  const auto back = ZlibInflate(stream, 100);
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_EQ(std::string(back.bytes.begin(), back.bytes.end()), "a" + text);
  const auto blocks = ZlibBlocks(stream, 100);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[1].type, 0);
  EXPECT_TRUE(blocks[1].final);
}

// Every match length and the ends of every distance code's range, through
// fixed and dynamic blocks: zlib must read back exactly the bytes meant.
TEST(EncoderBlockWriter, EveryLengthAndDistanceCodeDecodes) {
  std::vector<uint8_t> expected;
  std::vector<TLzToken> tokens;
  for (int i = 0; i < 32768; ++i) {
    const auto b = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
    tokens.push_back({0, 0, b});
    expected.push_back(b);
  }
  auto match = [&](int length, int distance) {
    tokens.push_back({static_cast<uint16_t>(length), static_cast<uint16_t>(distance), 0});
    for (int k = 0; k < length; ++k) expected.push_back(expected[expected.size() - static_cast<size_t>(distance)]);
  };
  for (int length = 3; length <= 258; ++length) match(length, 1 + length % 300);
  const int distance_ends[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 16, 17, 24, 25, 32, 33, 48, 49, 64, 65, 96,
                               97, 128, 129, 192, 193, 256, 257, 384, 385, 512, 513, 768, 769, 1024, 1025, 1536,
                               1537, 2048, 2049, 3072, 3073, 4096, 4097, 6144, 6145, 8192, 8193, 12288, 12289,
                               16384, 16385, 24576, 24577, 32767, 32768};
  for (int d : distance_ends) match(3 + d % 256, d);

  for (int type : {1, 2}) {
    SCOPED_TRACE(type == 1 ? "fixed codes" : "dynamic codes");
    TOutput out;
    TBlockWriter writer(out.data());
    writer.BeginBlock(type);
    CountTokens(writer, tokens);
    writer.SetFinal();
    writer.WriteBlock(nullptr, 0, tokens.data(), static_cast<int32_t>(tokens.size()));
    writer.EndBlock();
    const std::vector<uint8_t> stream(out.bytes.begin(), out.bytes.begin() + writer.GetOutputSize());
    const auto back = ZlibInflate(stream, expected.size());
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_TRUE(back.bytes == expected);
  }
}

TEST(EncoderBlockWriter, LengthAndDistanceSymbolsFollowTheFormat) {
  const std::pair<int, int> lengths[] = {{3, 257}, {10, 264}, {11, 265}, {12, 265}, {13, 266}, {18, 268},
                                         {19, 269}, {22, 269}, {23, 270}, {34, 272}, {35, 273}, {67, 277},
                                         {130, 280}, {131, 281}, {226, 283}, {227, 284}, {257, 284}, {258, 285}};
  for (auto [length, symbol] : lengths) EXPECT_EQ(LengthToSymbol(length), symbol) << "length " << length;
  const std::pair<int, int> distances[] = {{1, 0},      {4, 3},      {5, 4},       {6, 4},       {7, 5},
                                           {256, 15},   {257, 16},   {384, 16},    {385, 17},    {512, 17},
                                           {513, 18},   {768, 18},   {769, 19},    {1024, 19},   {1025, 20},
                                           {16384, 27}, {16385, 28}, {24576, 28},  {24577, 29},  {32768, 29}};
  for (auto [distance, code] : distances) EXPECT_EQ(DistanceToCode(distance), code) << "distance " << distance;
}

TEST(EncoderBlockWriter, FixedCodesAreTheFormatsOwn) {
  TOutput out;
  TBlockWriter writer(out.data());
  writer.BuildFixedCodes();
  // Symbol, code as written in the format (most significant bit first), length.
  const struct {
    int symbol;
    uint32_t code;
    int length;
  } codes[] = {{0, 0x30, 8},     {143, 0xBF, 8},   {144, 0x190, 9}, {255, 0x1FF, 9},
               {256, 0x00, 7},   {279, 0x17, 7},   {280, 0xC0, 8},  {287, 0xC7, 8}};
  for (const auto& c : codes) {
    EXPECT_EQ(writer.LiteralCodes[c.symbol].Length, c.length) << c.symbol;
    EXPECT_EQ(writer.LiteralCodes[c.symbol].Code, ReverseBits(c.code, c.length)) << c.symbol;
  }
  for (int d = 0; d < 30; ++d) {
    EXPECT_EQ(writer.DistanceCodes[d].Length, 5);
    EXPECT_EQ(writer.DistanceCodes[d].Code, ReverseBits(d, 5));
  }
}

TEST(EncoderBlockWriter, RunLengthCodingOfCodeLengths) {
  using E = std::vector<std::pair<int, int>>;
  struct TCase {
    const char* name;
    std::vector<uint8_t> lengths;
    E entries;
  };
  auto zeros = [](int n, int then) {
    std::vector<uint8_t> v(n, 0);
    if (then) v.push_back(static_cast<uint8_t>(then));
    return v;
  };
  auto same = [](int n) { return std::vector<uint8_t>(n, 5); };
  const TCase cases[] = {
      {"2 zeros", zeros(2, 4), {{0, 0}, {0, 0}, {4, 0}}},
      {"3 zeros", zeros(3, 4), {{17, 0}, {4, 0}}},
      {"10 zeros", zeros(10, 0), {{17, 7}}},
      {"11 zeros", zeros(11, 0), {{18, 0}}},
      {"137 zeros", zeros(137, 4), {{18, 126}, {4, 0}}},
      {"138 zeros", zeros(138, 0), {{18, 126}, {0, 0}}},
      {"140 zeros", zeros(140, 0), {{18, 126}, {17, 0}}},
      {"3 equal", same(3), {{5, 0}, {5, 0}, {5, 0}}},
      {"4 equal", same(4), {{5, 0}, {16, 0}}},
      {"7 equal", same(7), {{5, 0}, {16, 3}}},
      {"8 equal", same(8), {{5, 0}, {16, 3}, {5, 0}}},
      {"14 equal", same(14), {{5, 0}, {16, 3}, {5, 0}, {16, 3}}},
      {"zeros after a repeat", {5, 5, 5, 5, 0, 0, 0}, {{5, 0}, {16, 0}, {17, 0}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TRleSequence seq = RunLengthEncodeLengths(c.lengths.data(), static_cast<int>(c.lengths.size()));
    E got;
    for (int k = 0; k < seq.EntryCount; ++k) got.emplace_back(seq.Entries[k].Symbol, seq.Entries[k].Extra);
    EXPECT_EQ(got, c.entries);
  }
}

TEST(EncoderBlockWriter, CodeLengthCodesSent) {
  // Order: 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1 15.
  EXPECT_EQ(CountLengthCodesToSend(4, 9), 12);   // trimmed back to symbol 4
  EXPECT_EQ(CountLengthCodesToSend(4, 16), 19);  // a repeat symbol keeps all
  EXPECT_EQ(CountLengthCodesToSend(8, 8), 5);    // never fewer than 5
  EXPECT_EQ(CountLengthCodesToSend(1, 9), 18);
  EXPECT_EQ(CountLengthCodesToSend(7, 9), 7);
}

// A block without matches still declares 30 distance codes, with symbol 0 as
// the one (unused) distance code of 1 bit; the header says HLIT 286, HDIST 30.
TEST(EncoderBlockWriter, DynamicHeaderWithoutMatches) {
  const std::string text = "no repeats here: abcdefghijklmnopqrstuvwxyz0123456789";
  std::vector<TLzToken> tokens;
  TOutput out;
  TBlockWriter writer(out.data());
  writer.BeginBlock(2);
  for (char ch : text) {
    tokens.push_back({0, 0, static_cast<uint8_t>(ch)});
    ++writer.LiteralFrequencies[static_cast<uint8_t>(ch)];
  }
  writer.SetFinal();
  writer.WriteBlock(nullptr, 0, tokens.data(), static_cast<int32_t>(tokens.size()));
  writer.EndBlock();
  EXPECT_EQ(writer.DistanceCodes[0].Length, 1);
  for (int d = 1; d < 30; ++d) EXPECT_EQ(writer.DistanceCodes[d].Length, 0);
  // Bits 3..7 HLIT - 257, 8..12 HDIST - 1.
  const uint32_t head = out.bytes[0] | out.bytes[1] << 8;
  EXPECT_EQ((head >> 3) & 31, 29u);
  EXPECT_EQ((head >> 8) & 31, 29u);
  const std::vector<uint8_t> stream(out.bytes.begin(), out.bytes.begin() + writer.GetOutputSize());
  const auto back = ZlibInflate(stream, text.size());
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_EQ(std::string(back.bytes.begin(), back.bytes.end()), text);
}

TEST(EncoderBlockWriter, RefusesBlocksBeyondItsLimits) {
  TOutput out;
  TBlockWriter writer(out.data());
  std::vector<TLzToken> tokens(TBlockWriter::kMaxTokens + 1, TLzToken{0, 0, 'x'});
  writer.BeginBlock(1);
  EXPECT_THROW(writer.WriteBlock(nullptr, 0, tokens.data(), static_cast<int32_t>(tokens.size())), TError);
  writer.BeginBlock(0);
  EXPECT_THROW(writer.WriteBlock(nullptr, 65536, nullptr, 0), TError);
  EXPECT_THROW(writer.WriteBlock(nullptr, -1, nullptr, 0), TError);
  writer.BeginBlock(3);
  EXPECT_THROW(writer.WriteBlock(nullptr, 0, nullptr, 0), TError);
}

// The largest block the compressor can collect, with the costliest codes the
// builder can give, stays within the output buffer: 4096 + 32768 matches of
// the rarest length and distance among many common symbols.
TEST(EncoderBlockWriter, WorstCaseBlockFitsTheBuffer) {
  TOutput out;
  out.bytes.resize(out.bytes.size() + 64, 0x5A);  // guard bytes after the buffer
  TBlockWriter writer(out.data());
  writer.BeginBlock(2);
  std::vector<TLzToken> tokens;
  for (int k = 0; k < TBlockWriter::kMaxTokens; ++k) {
    // Mostly far matches with 13 extra bits; a sprinkle of every literal,
    // length and distance so that no code is short.
    TLzToken t{257, static_cast<uint16_t>(24577 + k % 8000), 0};
    if (k % 5 == 0) t = TLzToken{0, 0, static_cast<uint8_t>(k / 5)};
    if (k % 7 == 0) t = TLzToken{static_cast<uint16_t>(3 + k % 255), static_cast<uint16_t>(1 + k % 32768), 0};
    tokens.push_back(t);
  }
  CountTokens(writer, tokens);
  writer.WriteBlock(nullptr, 0, tokens.data(), static_cast<int32_t>(tokens.size()));
  writer.EndBlock();
  EXPECT_GT(writer.GetOutputSize(), 65536) << "the fixed 64 KB would have overflowed";
  EXPECT_LE(writer.GetOutputSize() + 4, TBlockWriter::kOutputCapacity);
  for (size_t k = TBlockWriter::kOutputCapacity; k < out.bytes.size(); ++k) ASSERT_EQ(out.bytes[k], 0x5A);
}

}  // namespace
}  // namespace vellumark
