// Building the Huffman decoding tables.
#include "codec/vlc.h"

#include <cstring>
#include <string>

namespace vellumark {

namespace {

// Masking with 15 keeps every index inside counts, and clearing counts[0] afterwards means symbols
// with no code never count as codes.
void CountLengths(const uint8_t* lengths, size_t count, uint32_t (&counts)[kVlcMaxCodeLength + 1]) {
  for (uint32_t& c : counts) c = 0;
  for (size_t s = 0; s < count; ++s) counts[lengths[s] & 15u]++;
  counts[0] = 0;
}

}  // namespace

// A Kraft check: left doubles at each length and loses that length's codes. For lengths {1,2,2},
// left goes 1 then 0, so Complete. A single 1-bit code leaves left nonzero with longest 1, so
// SingleOneBit.
TVlcCodeShape VlcClassifyLengths(const uint8_t* lengths, size_t count) {
  uint32_t counts[kVlcMaxCodeLength + 1];
  CountLengths(lengths, count, counts);
  uint32_t longest = 0;
  int64_t left = 1;  // bit patterns of the current length not yet taken
  for (uint32_t length = 1; length <= kVlcMaxCodeLength; ++length) {
    left = left * 2 - counts[length];
    // Once negative, left only grows more negative, so stopping here cannot misjudge a later
    // length.
    if (left < 0) return TVlcCodeShape::OverSubscribed;
    if (counts[length] != 0) longest = length;
  }
  if (longest == 0) return TVlcCodeShape::Empty;
  if (left == 0) return TVlcCodeShape::Complete;
  return longest == 1 ? TVlcCodeShape::SingleOneBit : TVlcCodeShape::Incomplete;
}

// Codes come in canonical order, and each is bit-reversed because the stream sends the first bit
// in the lowest bit. A 3-bit code r fills r, r+8, r+16 and so on, 64 slots in all. Codes longer
// than 9 bits leave their slots 0, which sends the decoder to VlcDecodeCodeSlow.
void VlcBuildLookupTable(TVlcTable& table, const uint8_t* lengths, size_t count) {
  uint32_t counts[kVlcMaxCodeLength + 1];
  CountLengths(lengths, count, counts);
  uint32_t next_code[kVlcMaxCodeLength + 1];
  next_code[0] = 0;
  next_code[1] = 0;
  for (uint32_t length = 2; length <= kVlcMaxCodeLength; ++length) {
    next_code[length] = (next_code[length - 1] + counts[length - 1]) << 1;
  }
  std::memset(table.Fast, 0, sizeof table.Fast);
  for (size_t symbol = 0; symbol < count; ++symbol) {
    const uint32_t length = lengths[symbol] & 15u;
    if (length == 0 || length > kVlcFastBits) continue;
    const uint32_t reversed = ReverseBits(next_code[length]++, length);
    const uint32_t entry = static_cast<uint32_t>(symbol) | length << 16;
    for (uint32_t i = reversed; i < kVlcFastSize; i += 1u << length) table.Fast[i] = entry;
  }
}

// offsets are running sums of counts, so each length's symbols start right after the shorter ones.
// Symbols at or past kVlcMaxSymbols are skipped.
void VlcBuildCanonicalTable(TVlcTable& table, const uint8_t* lengths, size_t count) {
  uint32_t counts[kVlcMaxCodeLength + 1];
  CountLengths(lengths, count, counts);
  uint32_t offsets[kVlcMaxCodeLength + 1];
  uint32_t at = 0;
  for (uint32_t length = 0; length <= kVlcMaxCodeLength; ++length) {
    table.Counts[length] = static_cast<uint16_t>(counts[length]);
    offsets[length] = at;
    at += counts[length];
  }
  std::memset(table.Symbols, 0, sizeof table.Symbols);
  for (size_t symbol = 0; symbol < count && symbol < kVlcMaxSymbols; ++symbol) {
    const uint32_t length = lengths[symbol] & 15u;
    if (length != 0) table.Symbols[offsets[length]++] = static_cast<uint16_t>(symbol);
  }
}

// first is the first canonical code of the current length and index is where that length's symbols
// begin. The unsigned difference also rejects codes below first. For lengths {1,2,2}, bits 1,1
// give code 3 against first 2, so the result is Symbols[2].
uint32_t VlcDecodeCodeSlow(const TVlcTable& table, uint32_t next_bits) {
  uint32_t code = 0;
  uint32_t first = 0;
  uint32_t index = 0;
  uint32_t count = 0;
  for (uint32_t length = 1; length <= kVlcMaxCodeLength; ++length) {
    index += count;
    first = (first + count) << 1;
    count = table.Counts[length];
    code = (code << 1) | ((next_bits >> (length - 1)) & 1u);
    if (code - first < count) return table.Symbols[index + code - first] | length << 16;
  }
  return kVlcInvalidSymbol;
}

void VlcRaiseBadLiteral(uint32_t symbol) {
  if (symbol == kVlcInvalidSymbol) RaiseQivDecodeError("invalid literal/length code");
  RaiseQivDecodeError(("invalid literal/length symbol " + std::to_string(symbol)).c_str());
}

void VlcRaiseBadDistance(uint32_t symbol) {
  if (symbol == kVlcInvalidSymbol) RaiseQivDecodeError("invalid distance code");
  RaiseQivDecodeError(("invalid distance symbol " + std::to_string(symbol)).c_str());
}

// The tables are copied, but bits is only stored and must outlive every DecodeToken.
void TVlcReader::SetTables(TBitstreamReader* bits, const TVlcTable& literal_table, const TVlcTable& distance_table) {
  Bits = bits;
  LiteralTable = literal_table;
  DistanceTable = distance_table;
}

}  // namespace vellumark
