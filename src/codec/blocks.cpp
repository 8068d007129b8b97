// The block reader of the decoder: block headers and their code tables.
#include <cstring>

#include "codec/blocks.h"
#include "codec/deflate_tables.h"

namespace vellumark {

namespace {

// The literal/length and distance tables of the fixed code, which every fixed-code block shares.
struct TFixedTables {
  TVlcTable Literal{};
  TVlcTable Distance{};
};

// Built once, on the first call, through a function-local static; later calls return the same
// tables.
const TFixedTables& FixedTables() {
  static const TFixedTables tables = [] {
    TFixedTables t;
    uint8_t lengths[kVlcMaxSymbols];
    // The fixed literal/length code: symbols 0 to 143 get 8 bits, 144 to 255 get 9 bits, 256 to
    // 279 get 7 bits and 280 to 287 get 8 bits.
    std::memset(lengths, 8, 144);
    std::memset(lengths + 144, 9, 256 - 144);
    std::memset(lengths + 256, 7, 280 - 256);
    std::memset(lengths + 280, 8, 288 - 280);
    VlcBuildLookupTable(t.Literal, lengths, 288);
    VlcBuildCanonicalTable(t.Literal, lengths, 288);
    // All 32 distance symbols get 5 bits, so this code is complete.
    std::memset(lengths, 5, 32);
    VlcBuildLookupTable(t.Distance, lengths, 32);
    VlcBuildCanonicalTable(t.Distance, lengths, 32);
    return t;
  }();
  return tables;
}

}  // namespace

// The first header bit is the final-block flag, and the next two bits are the block type.
TBlockHeader TBlockReader::ReadBlockHeader(TBitstreamReader& bits) {
  TBlockHeader header{};
  header.FinalBlock = bits.ReadBits(1) != 0;
  header.BlockType = static_cast<int32_t>(bits.ReadBits(2));
  switch (header.BlockType) {
    case 0: {
      while (!bits.IsByteAligned()) bits.SkipBits(1);
      // A stored block's length starts at the next byte boundary, after the skipped padding bits.
      header.StoredLength = static_cast<int32_t>(bits.ReadBits(16));
      bits.ReadBits(16);  // NLEN, the one's complement of LEN, is not compared
      break;
    }
    case 1:
      SetFixedTables(bits);
      break;
    case 2:
      ReadDynamicTables(bits);
      break;
    default:
      break;  // reserved: the caller reports it
  }
  return header;
}

void TBlockReader::SetFixedTables(TBitstreamReader& bits) {
  const TFixedTables& fixed = FixedTables();
  Vlc.SetTables(&bits, fixed.Literal, fixed.Distance);
}

void TBlockReader::ReadDynamicTables(TBitstreamReader& bits) {
  // The three counts arrive in 5, 5 and 4 bits, so they range over 257..288, 1..32 and 4..19.
  const uint32_t literal_count = bits.ReadBits(5) + 257;
  const uint32_t distance_count = bits.ReadBits(5) + 1;
  const uint32_t code_length_count = bits.ReadBits(4) + 4;
  if (literal_count > kLiteralSymbols) RaiseQivDecodeError("too many literal/length codes");
  if (distance_count > kDistanceSymbols) RaiseQivDecodeError("too many distance codes");

  uint8_t code_length_lengths[kLengthCodeSymbols] = {};
  for (uint32_t i = 0; i < code_length_count; ++i) {
    // The code-length code lengths arrive in the permuted order of kCodeLengthOrder, and any that
    // are not sent stay 0.
    code_length_lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(bits.ReadBits(3));
  }
  // All of this code's codes fit the 9-bit lookup, and a complete code fills
  // every entry, so the lookup alone decodes it.
  if (VlcClassifyLengths(code_length_lengths, kLengthCodeSymbols) != TVlcCodeShape::Complete) {
    RaiseQivDecodeError("invalid code lengths code");
  }
  TVlcTable code_length_table{};
  VlcBuildLookupTable(code_length_table, code_length_lengths, kLengthCodeSymbols);

  // After the checks above, total is at most 286 + 30 = 316, which fits in these 318 entries.
  uint8_t lengths[kLiteralSymbols + 32] = {};
  const uint32_t total = literal_count + distance_count;
  uint32_t n = 0;
  // Literal and distance lengths form one sequence, so a repeat run may cross from the literal
  // lengths into the distance lengths.
  while (n < total) {
    const uint32_t symbol = VlcDecodeSymbol(bits, code_length_table);
    if (symbol < 16) {
      lengths[n++] = static_cast<uint8_t>(symbol);
      continue;
    }
    uint8_t value = 0;
    uint32_t repeat;
    if (symbol == 16) {
      if (n == 0) RaiseQivDecodeError("length repeat code before any length");
      value = lengths[n - 1];
      // Symbol 16 repeats the previous length 3 to 6 times; symbols 17 and 18 repeat zero 3 to 10
      // and 11 to 138 times.
      repeat = 3 + bits.ReadBits(2);
    } else if (symbol == 17) {
      repeat = 3 + bits.ReadBits(3);
    } else if (symbol == 18) {
      repeat = 11 + bits.ReadBits(7);
    } else {
      RaiseQivDecodeError("invalid code lengths code");
    }
    // For example, with n = 310 and total = 316, a symbol-18 run of 11 is rejected here.
    if (repeat > total - n) RaiseQivDecodeError("length repeat runs past the number of codes");
    std::memset(lengths + n, value, repeat);
    n += repeat;
  }

  const uint8_t* literal_lengths = lengths;
  const uint8_t* distance_lengths = lengths + literal_count;
  // Symbol 256 ends the block, so a code without it could never finish the block.
  if (literal_lengths[256] == 0) RaiseQivDecodeError("no end-of-block code");
  // A code with a single one-bit code is allowed, as is a block without any
  // distance code; other incomplete codes are not.
  const TVlcCodeShape literal_shape = VlcClassifyLengths(literal_lengths, literal_count);
  if (literal_shape != TVlcCodeShape::Complete && literal_shape != TVlcCodeShape::SingleOneBit) {
    RaiseQivDecodeError("invalid literal/length code lengths");
  }
  const TVlcCodeShape distance_shape = VlcClassifyLengths(distance_lengths, distance_count);
  if (distance_shape == TVlcCodeShape::OverSubscribed || distance_shape == TVlcCodeShape::Incomplete) {
    RaiseQivDecodeError("invalid distance code lengths");
  }

  // Both tables are built locally and then handed to Vlc with the bit reader that they decode
  // from.
  TVlcTable literal_table{};
  TVlcTable distance_table{};
  VlcBuildLookupTable(literal_table, literal_lengths, literal_count);
  VlcBuildCanonicalTable(literal_table, literal_lengths, literal_count);
  VlcBuildLookupTable(distance_table, distance_lengths, distance_count);
  VlcBuildCanonicalTable(distance_table, distance_lengths, distance_count);
  Vlc.SetTables(&bits, literal_table, distance_table);
}

}  // namespace vellumark
