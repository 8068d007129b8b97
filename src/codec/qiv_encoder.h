#pragma once
// Raw DEFLATE (RFC 1951) compression, piece by piece.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/blocks.h"
#include "codec/dict_search.h"

namespace vellumark {

// Output handed out by the compressor: valid until its next call.
struct TEncodedRun {
  const uint8_t* Data;
  int32_t Length;
};

// Takes the input in consecutive pieces of 32768 bytes (the last one may be
// shorter and is announced with SetLastInput first). Level 0 writes one stored
// block per piece. Levels 1 to 7 find matches greedily and collect the tokens
// of up to four pieces into one block with dynamic codes, or with the fixed
// codes when fixed_only is set or the block's first piece is under 200 bytes
// long. A block of one piece that is not the final block and did not come out
// smaller than the piece is written again as a stored block; blocks of
// several pieces and the final block always keep their codes, however large.
// The bytes produced depend only on the input and the level.
class TQivEncoder {
 public:
  static constexpr int32_t kPieceSize = TMatchSearcher::kPieceSize;

  // level above 7 acts as 7; fixed_only: every Huffman block uses fixed codes.
  TQivEncoder(int level, bool fixed_only);
  ~TQivEncoder();
  TQivEncoder(const TQivEncoder&) = delete;
  TQivEncoder& operator=(const TQivEncoder&) = delete;

  void SetLastInput() { LastInput = true; }
  // Takes the next piece (1 to 32768 bytes) and returns the bytes of every
  // block closed by it, an empty run while a block is still being collected.
  // following is how many bytes after the piece may be read (the start of the
  // next piece; the last piece's hash takes in at most two of them, and takes
  // bytes that are not there as 0). Raises TError for a piece of a wrong size
  // or a piece after the last one.
  TEncodedRun EncodeChunk(const uint8_t* piece, int32_t length, int32_t following);

 private:
  void Tokenize(const uint8_t* piece, int32_t length, int32_t following);
  TEncodedRun EmitBlock(const uint8_t* piece, int32_t length);

  std::unique_ptr<TMatchSearcher> Searcher;
  std::unique_ptr<TLzToken[]> Tokens;
  std::unique_ptr<uint8_t[]> Output;
  std::unique_ptr<TBlockWriter> BlockWriter;
  int32_t TokenCount = 0;
  int32_t PiecesInBlock = 0;
  int32_t BlockType = 0;  // 0 stored, 1 fixed codes, 2 dynamic codes
  bool LastInput = false;
  uint32_t State = 0;     // 0 start a block, 1 collect a piece, 2 emit the block
  uint8_t Level = 0;
  bool FixedOnly = false;
  bool finished_ = false;       // the last piece has been taken
  bool short_piece_ = false;    // a piece shorter than 32768 bytes has been taken
};

}  // namespace vellumark
