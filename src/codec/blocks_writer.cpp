// The writing side of DEFLATE blocks: block header, stored, fixed and dynamic
// blocks, the dynamic header's run-length coded code lengths, and tokens.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "codec/blocks.h"
#include "codec/deflate_tables.h"
#include "platform/error.h"

namespace vellumark {
namespace {

// Entries 3..258: length symbol - 256.
constexpr std::array<uint8_t, 259> MakeLengthSymbols() {
  // Each length symbol s + 257 covers the lengths from kLengthBase[s] up to the next base. With
  // the DEFLATE bases, s = 8 (symbol 265, base 11) fills entries 11 and 12 with 9, and entries
  // 0..2 stay 0.
  std::array<uint8_t, 259> t{};
  for (int s = 0; s < 29; ++s) {
    // The last symbol has no next base, so its range ends at 258 inclusive.
    const int end = s + 1 < 29 ? kLengthBase[s + 1] : 259;
    for (int len = kLengthBase[s]; len < end; ++len) t[len] = static_cast<uint8_t>(s + 1);
  }
  return t;
}

constexpr int DistanceCodeBySearch(int distance) {
  // Scans for the highest code whose base does not exceed distance. Distance 5 stops at code 4,
  // whose base is 5 and whose next base is 7.
  int code = 0;
  while (code + 1 < 30 && kDistanceBase[code + 1] <= distance) ++code;
  return code;
}

// Distances 1..512 directly; above, by (distance - 1) >> 8, since every code
// from 18 on covers whole steps of 256.
constexpr std::array<uint8_t, 513> MakeNearDistanceCodes() {
  std::array<uint8_t, 513> t{};
  for (int d = 1; d <= 512; ++d) t[d] = static_cast<uint8_t>(DistanceCodeBySearch(d));
  return t;
}
constexpr std::array<uint8_t, 128> MakeFarDistanceCodes() {
  std::array<uint8_t, 128> t{};
  // k * 256 + 1 is the smallest distance that maps to index k, and the whole step of 256 shares
  // its code: index 4 holds the code of 1025, which also serves 1026..1280. Entries 0 and 1 stay 0
  // because those distances use the near table.
  for (int k = 2; k < 128; ++k) t[k] = static_cast<uint8_t>(DistanceCodeBySearch(k * 256 + 1));
  return t;
}

constexpr auto kLengthSymbols = MakeLengthSymbols();
constexpr auto kNearDistanceCodes = MakeNearDistanceCodes();
constexpr auto kFarDistanceCodes = MakeFarDistanceCodes();

constexpr int kMaxCodeLength = 15;
constexpr int kMaxLengthCodeLength = 7;
constexpr int kEndOfBlock = 256;

}  // namespace

int LengthToSymbol(int length) { return kLengthSymbols[length] + 256; }

int DistanceToCode(int distance) {
  // The largest distance, 32768, gives index 32767 >> 8 = 127, the last far entry.
  return distance <= 512 ? kNearDistanceCodes[distance] : kFarDistanceCodes[(distance - 1) >> 8];
}

// ---- Tokens ----

void TTokenWriter::Init(TBitstreamWriter& bits, const TCodeEntry* literal_codes, const TCodeEntry* distance_codes) {
  Bits = &bits;
  LiteralCodes = literal_codes;
  DistanceCodes = distance_codes;
  // The bit state is copied into the writer's own fields and only written back by Flush, so
  // BitWriter must not be written between Init and Flush.
  acc_ = bits.Word;
  count_ = bits.BitPos;
  out_ = bits.Current;
  // For each length, the symbol's code and its extra bits are joined into one value: the code sits
  // in the low bits and the offset from the base above it, since DEFLATE fills bits from the least
  // significant end. Length 14 (symbol 266, base 13) puts offset 1 just above the code.
  for (int length = 3; length <= 258; ++length) {
    const int s = LengthToSymbol(length);
    const TCodeEntry e = literal_codes[s];
    uint32_t code = e.Code;
    uint32_t n = e.Length;
    const uint32_t extra = kLengthExtraBits[s - 257];
    code |= static_cast<uint32_t>(length - kLengthBase[s - 257]) << n;
    n += extra;
    length_bits_[length] = code;
    length_count_[length] = static_cast<uint8_t>(n);
  }
}

void TTokenWriter::WriteEndOfBlock() {
  const TCodeEntry e = LiteralCodes[kEndOfBlock];
  Put(e.Code, e.Length);
  Flush();
}

void TTokenWriter::Flush() {
  Bits->Current = out_;
  Bits->BitPos = count_;
  Bits->Word = static_cast<uint32_t>(acc_);
  // The pending word is also stored at out_, so its bits are already in the buffer.
  StoreWordLE(out_, Bits->Word);
}

// ---- Dynamic header helpers ----

void AddRleSymbol(TRleSequence& sequence, uint8_t symbol, uint8_t extra) {
  sequence.Entries[sequence.EntryCount++] = TRleEntry{symbol, extra};
}

// Zero runs become 17 (3 to 10 zeros) or 18 (11 up, at most 137 per symbol here): 140 zeros give
// 18 with extra 126, then 17 with extra 0. A non-zero length is sent as itself, then 3 to 6
// repeats as one 16, so 8,8,8,8,8 gives 8 and 16 with extra 1. Shorter runs go one entry at a
// time.
TRleSequence RunLengthEncodeLengths(const uint8_t* lengths, int count) {
  TRleSequence seq;
  int p = 0;
  while (p < count) {
    const uint8_t v = lengths[p];
    if (v == 0) {
      const int limit = std::min(137, count - p);
      int run = 0;
      while (run < limit && lengths[p + run] == 0) ++run;
      if (run >= 11) {
        AddRleSymbol(seq, 18, static_cast<uint8_t>(run - 11));
        p += run;
      } else if (run >= 3) {
        AddRleSymbol(seq, 17, static_cast<uint8_t>(run - 3));
        p += run;
      } else {
        AddRleSymbol(seq, 0, 0);
        p += 1;
      }
    } else {
      AddRleSymbol(seq, v, 0);
      const int limit = std::min(6, count - p - 1);
      int run = 0;
      while (run < limit && lengths[p + 1 + run] == v) ++run;
      if (run >= 3) {
        AddRleSymbol(seq, 16, static_cast<uint8_t>(run - 3));
        p += 1 + run;
      } else {
        p += 1;
      }
    }
  }
  return seq;
}

// least ignores symbol 0; together with greatest it bounds the non-zero code-length symbols in
// use, which decides how many header lengths are sent.
void CountLengthSymbols(const TRleSequence& sequence, THuffmanBuilder& builder, int& least, int& greatest) {
  for (int k = 0; k < sequence.EntryCount; ++k) {
    const int s = sequence.Entries[k].Symbol;
    builder.Frequencies[s] += 1;
    if (s != 0 && s < least) least = s;
    if (s > greatest) greatest = s;
  }
}

int CountLengthCodesToSend(int least, int greatest) {
  int c = kLengthCodeSymbols;
  while (c > 5 && (kCodeLengthOrder[c - 1] < least || kCodeLengthOrder[c - 1] > greatest)) --c;
  return c;
}

void WriteLengthSequence(TBitstreamWriter& bits, const TCodeEntry* codes, const TRleSequence& sequence) {
  for (int k = 0; k < sequence.EntryCount; ++k) {
    const TRleEntry e = sequence.Entries[k];
    // A repeat symbol carries its count in 2, 3 or 7 extra bits after its code, for the ranges
    // 3..6, 3..10 and 11..138.
    bits.WriteBits(codes[e.Symbol].Code, codes[e.Symbol].Length);
    if (e.Symbol == 16) {
      bits.WriteBits(e.Extra, 2);
    } else if (e.Symbol == 17) {
      bits.WriteBits(e.Extra, 3);
    } else if (e.Symbol == 18) {
      bits.WriteBits(e.Extra, 7);
    }
  }
}

TCodeEntry NextFixedCode(uint32_t& counter, int length) {
  // Canonical codes count upwards. They are stored reversed because the bitstream fills from the
  // least significant bit, while Huffman codes are read most significant bit first.
  const TCodeEntry e{static_cast<uint16_t>(ReverseBits(counter, length)), static_cast<uint8_t>(length)};
  ++counter;
  return e;
}

// ---- Block writer ----

TBlockWriter::TBlockWriter(uint8_t* buffer)
    : BitWriter(buffer), LiteralFrequencies{}, DistanceFrequencies{}, LiteralCodes{}, DistanceCodes{} {
  // BeginBlock restores this state, so every block starts from the writer state taken here.
  SavedState = BitWriter.GetState();
}

void TBlockWriter::BeginBlock(int32_t type) {
  std::memset(LiteralFrequencies, 0, sizeof LiteralFrequencies);
  std::memset(DistanceFrequencies, 0, sizeof DistanceFrequencies);
  BitWriter.SetState(SavedState);
  BlockType = type;
  FinalBlock = false;
}

void TBlockWriter::WriteBlock(const uint8_t* data, int32_t length, const TLzToken* tokens, int32_t token_count) {
  // All checks come before RestartBuffer, so a rejected call writes nothing.
  if (BlockType < 0 || BlockType > 2) throw TError("DEFLATE block writer: invalid block type");
  if (BlockType == 0 && (length < 0 || length > kMaxStoredLength)) {
    throw TError("DEFLATE block writer: stored block of " + std::to_string(length) + " bytes");
  }
  if (BlockType != 0 && (token_count < 0 || token_count > kMaxTokens)) {
    throw TError("DEFLATE block writer: block of " + std::to_string(token_count) + " tokens");
  }
  BitWriter.RestartBuffer();
  WriteBlockHeader();
  if (BlockType == 0) {
    WriteStoredBlock(data, length);
  } else {
    WriteHuffmanBlock(tokens, token_count);
  }
}

int32_t TBlockWriter::GetOutputSize() const {
  return FinalBlock ? BitWriter.GetFinalByteCount() : BitWriter.GetWordByteCount();
}

void TBlockWriter::WriteBlockHeader() {
  // Bit 0 is the final flag and bits 1 and 2 are the type: a final dynamic block writes 1 | 2 << 1
  // = 5.
  BitWriter.WriteBits((FinalBlock ? 1u : 0u) | static_cast<uint32_t>(BlockType) << 1, 3);
}

void TBlockWriter::WriteStoredBlock(const uint8_t* data, int32_t length) {
  BitWriter.AlignToByte();
  const uint32_t len = static_cast<uint32_t>(length);
  // LEN goes in the low 16 bits and its ones' complement NLEN above it. Length 1000 (0x03E8) goes
  // out with NLEN 0xFC17.
  BitWriter.WriteBits(len | (len ^ 0xFFFFu) << 16, 32);
  BitWriter.WriteAlignedBytes(data, len);
}

void TBlockWriter::WriteHuffmanBlock(const TLzToken* tokens, int32_t token_count) {
  // The codes must exist before writer.Init, which builds its per-length table from LiteralCodes.
  // The dynamic header sends the lengths of these same codes.
  if (BlockType == 2) {
    BuildDynamicCodes();
    WriteDynamicHeader();
  } else {
    BuildFixedCodes();
  }
  TTokenWriter writer;
  writer.Init(BitWriter, LiteralCodes, DistanceCodes);
  for (int32_t k = 0; k < token_count; ++k) {
    const TLzToken& t = tokens[k];
    if (t.MatchLength > 0) {
      writer.WriteMatch(t.MatchLength, t.MatchDistance);
    } else {
      writer.WriteLiteral(t.Literal);
    }
  }
  writer.WriteEndOfBlock();
}

void TBlockWriter::BuildFixedCodes() {
  // The codes are counted in canonical order. 256..279 take 7-bit codes 0..23. After the shift,
  // 0..143 get 8-bit codes 48..191 and 280..287 get 192..199. After the next shift, 144..255 get
  // 9-bit codes 400..511.
  uint32_t counter = 0;
  for (int s = 256; s <= 279; ++s) LiteralCodes[s] = NextFixedCode(counter, 7);
  counter <<= 1;
  for (int s = 0; s <= 143; ++s) LiteralCodes[s] = NextFixedCode(counter, 8);
  for (int s = 280; s <= 287; ++s) LiteralCodes[s] = NextFixedCode(counter, 8);
  counter <<= 1;
  for (int s = 144; s <= 255; ++s) LiteralCodes[s] = NextFixedCode(counter, 9);
  for (int s = 0; s < kDistanceSymbols; ++s) {
    DistanceCodes[s] = TCodeEntry{static_cast<uint16_t>(ReverseBits(static_cast<uint32_t>(s), 5)), 5};
  }
}

void TBlockWriter::BuildDynamicCodes() {
  THuffmanBuilder builder;
  builder.Init();
  for (int s = 0; s < kLiteralSymbols; ++s) builder.Frequencies[s] = static_cast<uint32_t>(LiteralFrequencies[s]);
  // End of block is written once in every block, so a count of 1 guarantees it a code.
  builder.Frequencies[kEndOfBlock] = 1;
  BuildLengthLimitedCode(builder, kMaxCodeLength, kLiteralSymbols, false);
  std::memcpy(LiteralCodes, builder.Codes, kLiteralSymbols * sizeof(TCodeEntry));
  builder.Done();

  builder.Init();
  for (int s = 0; s < kDistanceSymbols; ++s) builder.Frequencies[s] = static_cast<uint32_t>(DistanceFrequencies[s]);
  // true selects BuildAllowSingle: if fewer than two of the first 32 distance symbols are used,
  // the used one (or symbol 0) gets a one-bit code.
  BuildLengthLimitedCode(builder, kMaxCodeLength, kDistanceSymbols, true);
  std::memcpy(DistanceCodes, builder.Codes, kDistanceSymbols * sizeof(TCodeEntry));
  builder.Done();
}

void TBlockWriter::WriteDynamicHeader() {
  uint8_t lengths[kLiteralSymbols];
  for (int s = 0; s < kLiteralSymbols; ++s) lengths[s] = LiteralCodes[s].Length;
  const TRleSequence literal_seq = RunLengthEncodeLengths(lengths, kLiteralSymbols);
  // The array is reused; only its first kDistanceSymbols entries are overwritten and read. Each
  // alphabet is run-length coded on its own, so no run crosses from one to the other.
  for (int s = 0; s < kDistanceSymbols; ++s) lengths[s] = DistanceCodes[s].Length;
  const TRleSequence distance_seq = RunLengthEncodeLengths(lengths, kDistanceSymbols);

  THuffmanBuilder builder;
  builder.Init();
  int least = 15;
  int greatest = 0;
  CountLengthSymbols(literal_seq, builder, least, greatest);
  CountLengthSymbols(distance_seq, builder, least, greatest);
  // Code-length code lengths are sent in 3-bit fields, hence the limit of 7.
  BuildLengthLimitedCode(builder, kMaxLengthCodeLength, kLengthCodeSymbols, false);

  // HLIT and HDIST always announce the whole alphabets, so trailing zero lengths stay in the
  // run-length sequences.
  BitWriter.WriteBits(kLiteralSymbols - 257, 5);
  BitWriter.WriteBits(kDistanceSymbols - 1, 5);
  const int c = CountLengthCodesToSend(least, greatest);
  // HCLEN is sent as the number of lengths minus 4.
  BitWriter.WriteBits(static_cast<uint32_t>(c - 4), 4);
  for (int k = 0; k < c; ++k) BitWriter.WriteBits(builder.Codes[kCodeLengthOrder[k]].Length, 3);
  WriteLengthSequence(BitWriter, builder.Codes, literal_seq);
  WriteLengthSequence(BitWriter, builder.Codes, distance_seq);
  builder.Done();
}

}  // namespace vellumark
