#pragma once
// DEFLATE blocks: the block reader of the decoder, and the block writer,
// token writer and length-limited Huffman code builder of the compressor.
#include <cstddef>
#include <cstdint>

#include "codec/bitstream.h"
#include "codec/deflate_tables.h"
#include "codec/vlc.h"

namespace vellumark {

// ---- Reading side (decoder) ----

// What a block header says.
struct TBlockHeader {
  int32_t BlockType;     // 0 stored, 1 fixed codes, 2 dynamic codes, 3 reserved
  int32_t StoredLength;  // bytes of a stored block
  bool FinalBlock;
};

// Reads block headers and installs the block's code tables in Vlc. Raises
// TQivDecodeError on a dynamic header that describes no valid codes.
class TBlockReader {
 public:
  TBlockHeader ReadBlockHeader(TBitstreamReader& bits);
  void SetFixedTables(TBitstreamReader& bits);
  void ReadDynamicTables(TBitstreamReader& bits);

  TVlcReader Vlc;
};

// ---- Writing side (compressor) ----

// One token of the compressor: a literal byte (MatchLength 0) or a match of
// 3 to 258 bytes at distance 1 to 32768.
struct TLzToken {
  uint16_t MatchLength;
  uint16_t MatchDistance;
  uint8_t Literal;
};

// One symbol's code; after BuildLengthLimitedCode the low Length bits of Code
// hold the code in sending order (first bit in bit 0). Length 0: no code.
struct TCodeEntry {
  uint16_t Code;
  uint8_t Length;
};

// Sizes of the alphabets: literal/length symbols and distance codes in use,
// the fixed code's literal/length symbols (two never sent), and the symbols
// of the code-length code.
constexpr int kLiteralSymbols = 286;
constexpr int kFixedLiteralSymbols = 288;
constexpr int kDistanceSymbols = 30;
constexpr int kLengthCodeSymbols = 19;

struct THuffmanNode {
  uint32_t Weight;
  uint16_t LeftChild;
  uint16_t RightChild;
};

// Builds canonical Huffman codes from symbol frequencies. Leaves are nodes
// 0..285 (node i is symbol i); internal nodes follow from 286 on in the order
// they are made.
struct THuffmanBuilder {
  uint32_t Frequencies[kLiteralSymbols];
  THuffmanNode Nodes[2 * kLiteralSymbols];
  TCodeEntry Codes[kLiteralSymbols];
  int32_t Root;
  int32_t NodeCount;

  // Zeroes every table (the caller then fills the first frequencies).
  void Init();
  // Ends a use of the builder; there is nothing to free, as the tables are
  // members.
  void Done() {}
  // One try: rescale to cap, build the tree, give depths and canonical codes.
  void Build(uint32_t cap);
  // With fewer than two of symbols 0..31 in use, the used one (or 0) gets
  // the one-bit code 0 and nothing else is built; otherwise Build.
  void BuildAllowSingle(uint32_t cap);
  // Scales the frequencies (single precision, ties to even, never below 1)
  // so that the largest equals cap; unchanged when the largest is <= cap.
  void ScaleFrequencies(uint32_t cap);
  // Merges the two lightest nodes (weight, then lower index) until one is left.
  void BuildTree();
  void AssignDepths(int32_t depth, int32_t node);
  void AssignCanonicalCodes();
};

// Fills the first count entries of builder.Codes with codes of at most limit
// bits, bit-reversed for sending; halves the rescaling cap until they fit.
// The frequencies are left rescaled.
void BuildLengthLimitedCode(THuffmanBuilder& builder, int limit, int count, bool single_symbol_rule);

// Run-length coded code lengths of a dynamic block header.
struct TRleEntry {
  uint8_t Symbol;  // 0..18
  uint8_t Extra;   // value of the symbol's extra bits
};
struct TRleSequence {
  int32_t EntryCount = 0;
  TRleEntry Entries[kLiteralSymbols];
};

void AddRleSymbol(TRleSequence& sequence, uint8_t symbol, uint8_t extra);
TRleSequence RunLengthEncodeLengths(const uint8_t* lengths, int count);
// Adds the sequence's symbols to builder's frequencies; least is lowered to
// the smallest non-zero symbol seen, greatest raised to the largest.
void CountLengthSymbols(const TRleSequence& sequence, THuffmanBuilder& builder, int& least, int& greatest);
// How many code-length code lengths the header sends (5 to 19).
int CountLengthCodesToSend(int least, int greatest);
void WriteLengthSequence(TBitstreamWriter& bits, const TCodeEntry* codes, const TRleSequence& sequence);
// The fixed code of the next value of counter, length bits long; counter grows by 1.
TCodeEntry NextFixedCode(uint32_t& counter, int length);

// RFC 1951 length symbol (257..285) of a match length 3..258, and distance
// code (0..29) of a distance 1..32768.
int LengthToSymbol(int length);
int DistanceToCode(int distance);

// Writes one block's tokens with the block's two code tables. Init takes
// over the bit writer's position; codes then collect in a 64-bit accumulator
// whose every filled 32-bit word goes straight into the output buffer. Flush
// (called by WriteEndOfBlock) stores the partly filled word and hands the
// position back to the bit writer, which must not be written to in between.
struct TTokenWriter {
  TBitstreamWriter* Bits;
  const TCodeEntry* LiteralCodes;
  const TCodeEntry* DistanceCodes;

  void Init(TBitstreamWriter& bits, const TCodeEntry* literal_codes, const TCodeEntry* distance_codes);
  void WriteLiteral(uint8_t byte) {
    const TCodeEntry e = LiteralCodes[byte];
    Put(e.Code, e.Length);
  }
  // length 3..258, distance 1..32768.
  void WriteMatch(int length, int distance) {
    // Code and extra bits go out together: at most 15 + 5 and 15 + 13 bits.
    Put(length_bits_[length], length_count_[length]);
    const int d = DistanceToCode(distance);
    const TCodeEntry e = DistanceCodes[d];
    Put(e.Code | static_cast<uint32_t>(distance - kDistanceBase[d]) << e.Length, e.Length + kDistanceExtraBits[d]);
  }
  void WriteEndOfBlock();
  void Flush();

 private:
  void Put(uint32_t bits, uint32_t n) {
    acc_ |= static_cast<uint64_t>(bits) << count_;
    count_ += n;
    if (count_ >= 32) {
      StoreWordLE(out_, static_cast<uint32_t>(acc_));
      out_ += 4;
      acc_ >>= 32;
      count_ -= 32;
    }
  }

  uint64_t acc_ = 0;
  uint32_t count_ = 0;
  uint8_t* out_ = nullptr;
  // Per match length: the length symbol's code with the extra bits above it.
  uint32_t length_bits_[259];
  uint8_t length_count_[259];
};

// Writes DEFLATE blocks into an output buffer from its start, carrying the
// partly filled last word of one block over to the next.
//
// Per block: BeginBlock, count symbols into the frequency tables, [SetFinal],
// WriteBlock, optionally BeginBlock(0) + WriteBlock again to replace the block
// just written by a stored one, EndBlock, GetOutputSize.
class TBlockWriter {
 public:
  // The most tokens one block may hold and the most bytes a stored block may
  // carry; WriteBlock raises TError beyond them.
  static constexpr int32_t kMaxTokens = 4096 + 32768;
  static constexpr int32_t kMaxStoredLength = 65535;
  // Output bytes one block can need at most: 48 bits per token (15-bit
  // length code, 5 extra bits, 15-bit distance code, 13 extra bits), the
  // dynamic header, the end-of-block code and the word carried in; a stored
  // block needs its length plus 5 bytes. One spare word for the writer.
  static constexpr int32_t kOutputCapacity = kMaxTokens * 6 + 1024 + 2 * 4;
  static_assert(kOutputCapacity >= kMaxStoredLength + 5 + 2 * 4);

  // buffer must hold kOutputCapacity bytes.
  explicit TBlockWriter(uint8_t* buffer);
  TBlockWriter(const TBlockWriter&) = delete;
  TBlockWriter& operator=(const TBlockWriter&) = delete;

  void BeginBlock(int32_t type);
  void SetFinal() { FinalBlock = true; }
  void WriteBlock(const uint8_t* data, int32_t length, const TLzToken* tokens, int32_t token_count);
  void EndBlock() { SavedState = BitWriter.GetState(); }
  int32_t GetOutputSize() const;

  void WriteBlockHeader();
  void WriteStoredBlock(const uint8_t* data, int32_t length);
  void WriteHuffmanBlock(const TLzToken* tokens, int32_t token_count);
  void BuildFixedCodes();
  void BuildDynamicCodes();
  void WriteDynamicHeader();

  TBitstreamWriter BitWriter;
  int32_t LiteralFrequencies[kLiteralSymbols];
  int32_t DistanceFrequencies[kDistanceSymbols];
  TCodeEntry LiteralCodes[kFixedLiteralSymbols];
  TCodeEntry DistanceCodes[kDistanceSymbols];
  int32_t BlockType = 0;
  bool FinalBlock = false;
  uint64_t SavedState;
};


}  // namespace vellumark
