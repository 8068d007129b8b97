#pragma once
// Huffman decoding tables of the DEFLATE reader and its token decoder.
#include <cstddef>
#include <cstdint>

#include "codec/bitstream.h"
#include "codec/deflate_tables.h"

namespace vellumark {

constexpr uint32_t kVlcFastBits = 9;
constexpr uint32_t kVlcFastSize = 1u << kVlcFastBits;
constexpr uint32_t kVlcMaxCodeLength = 15;
constexpr uint32_t kVlcMaxSymbols = 288;
// Returned by the symbol decoders for bits that are no code of the table.
constexpr uint32_t kVlcInvalidSymbol = 0xFFFF;
// Token length that marks the end of a block.
constexpr uint16_t kVlcEndOfBlock = 1000;

// Decoding table of one canonical Huffman code.
struct TVlcTable {
  // Indexed by the next 9 input bits (first bit in the lowest index bit):
  // symbol | code length << 16, or 0 when no code of 9 bits or fewer starts
  // with these bits.
  uint32_t Fast[kVlcFastSize];
  // Counts[L]: number of symbols with an L-bit code; Counts[0] is 0.
  uint16_t Counts[kVlcMaxCodeLength + 1];
  // Symbols sorted by code length, then by value.
  uint16_t Symbols[kVlcMaxSymbols];
};

// A decoded token: (1, b) is the literal byte b, (kVlcEndOfBlock, 0) ends the
// block, anything else is a match of Length bytes (3..258) at Distance
// (1..32768).
struct TVlcToken {
  uint16_t Length;
  uint16_t Distance;
};

// What a list of code lengths describes.
enum class TVlcCodeShape {
  Complete,        // every bit pattern starts exactly one code
  Empty,           // no code at all
  SingleOneBit,    // one code of one bit: the other bit starts no code
  Incomplete,      // some patterns start no code (more than one code)
  OverSubscribed,  // more codes than bit patterns
};
// lengths: count values of 0..15.
TVlcCodeShape VlcClassifyLengths(const uint8_t* lengths, size_t count);

// Fills Fast from count code lengths (0..15; 0 means no code).
void VlcBuildLookupTable(TVlcTable& table, const uint8_t* lengths, size_t count);
// Fills Counts and Symbols from count code lengths (0..15).
void VlcBuildCanonicalTable(TVlcTable& table, const uint8_t* lengths, size_t count);

// Raises TQivDecodeError with the message "error in input stream: " + detail.
[[noreturn]] void RaiseQivDecodeError(const char* detail);

// The symbol decoders take any bit source with PeekBits/SkipBits/ReadBits:
// the word reader, or the decoder's register cache of it. The source must
// have at least 16 bits readable (bits past the data read as zero).

// Canonical decoding one bit at a time over next_bits (the next 16 input
// bits, first bit in bit 0): symbol | code length << 16, or
// kVlcInvalidSymbol when no code of up to 15 bits matches.
uint32_t VlcDecodeCodeSlow(const TVlcTable& table, uint32_t next_bits);

template <class TBits>
inline uint32_t VlcDecodeSymbolSlow(TBits& bits, const TVlcTable& table) {
  const uint32_t entry = VlcDecodeCodeSlow(table, bits.PeekBits(16));
  if (entry == kVlcInvalidSymbol) return kVlcInvalidSymbol;
  bits.SkipBits(entry >> 16);
  return entry & 0xFFFFu;
}

// entry: the table's Fast entry for the next 9 bits.
template <class TBits>
inline uint32_t VlcDecodeSymbolWithEntry(TBits& bits, const TVlcTable& table, uint32_t entry) {
  if (entry != 0) {
    bits.SkipBits(entry >> 16);
    return entry & 0xFFFFu;
  }
  return VlcDecodeSymbolSlow(bits, table);
}

template <class TBits>
inline uint32_t VlcDecodeSymbol(TBits& bits, const TVlcTable& table) {
  return VlcDecodeSymbolWithEntry(bits, table, table.Fast[bits.PeekBits(kVlcFastBits)]);
}

[[noreturn]] void VlcRaiseBadLiteral(uint32_t symbol);
[[noreturn]] void VlcRaiseBadDistance(uint32_t symbol);

// One token, given the literal/length table's Fast entry for the next 9
// bits; at most 48 bits are read.
template <class TBits>
inline TVlcToken VlcDecodeTokenWithEntry(TBits& bits, uint32_t entry, const TVlcTable& literal,
                                         const TVlcTable& distance) {
  const uint32_t symbol = VlcDecodeSymbolWithEntry(bits, literal, entry);
  if (symbol < 256) return {1, static_cast<uint16_t>(symbol)};
  if (symbol == 256) return {kVlcEndOfBlock, 0};
  if (symbol > 285) VlcRaiseBadLiteral(symbol);
  const uint32_t l = symbol - 257;
  const uint32_t length = kLengthBase[l] + bits.ReadBits(kLengthExtraBits[l]);
  const uint32_t d = VlcDecodeSymbol(bits, distance);
  if (d > 29) VlcRaiseBadDistance(d);
  const uint32_t dist = kDistanceBase[d] + bits.ReadBits(kDistanceExtraBits[d]);
  return {static_cast<uint16_t>(length), static_cast<uint16_t>(dist)};
}

// One token; at most 48 bits are read.
template <class TBits>
inline TVlcToken VlcDecodeTokenFrom(TBits& bits, const TVlcTable& literal, const TVlcTable& distance) {
  return VlcDecodeTokenWithEntry(bits, literal.Fast[bits.PeekBits(kVlcFastBits)], literal, distance);
}

// The two code tables of the current block and the reader they decode from.
class TVlcReader {
 public:
  void SetTables(TBitstreamReader* bits, const TVlcTable& literal_table, const TVlcTable& distance_table);
  TVlcToken DecodeToken() { return VlcDecodeTokenFrom(*Bits, LiteralTable, DistanceTable); }

  TBitstreamReader* Bits = nullptr;  // borrowed
  TVlcTable LiteralTable{};
  TVlcTable DistanceTable{};
};

}  // namespace vellumark
