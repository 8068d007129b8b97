#pragma once
// Raw DEFLATE (RFC 1951) decoding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/bitstream.h"
#include "codec/blocks.h"
#include "platform/error.h"

namespace vellumark {

// Raised for every corrupt or truncated stream; the message says what was wrong.
class TQivDecodeError : public TError {
 public:
  using TError::TError;
};

// Decodes the raw DEFLATE data in the length bytes at source into destination
// (capacity bytes). Bytes after the end of the final block are ignored.
// Decoding stops as soon as the destination is full: the rest of the stream is
// neither read nor checked. Whatever the stream does not fill is zero-filled.
// Returns how many bytes the stream produced within capacity. Raises
// TQivDecodeError on a corrupt or truncated stream (destination is then
// zero-filled past what was decoded).
size_t QivDecodeBuffer(const uint8_t* source, int32_t length, uint8_t* destination, size_t capacity);

// A run of decoded bytes inside the decoder's buffer, valid until the next call.
struct TQivRun {
  const uint8_t* Data;
  int32_t Length;
};

// Streaming decoder: takes the input in pieces of at most kPieceSize bytes and
// hands the output back in runs of at most kRunSize bytes.
//
// Usage: call DecodeChunk with a piece again and again until it returns an
// empty run, then go on with the next piece; call SetLastInput before passing
// the last piece. An empty run means that the decoder is finished
// (IsFinished), needs the next piece, or reached the output limit.
class TQivDecoder {
 public:
  static constexpr int32_t kPieceSize = 32768;
  static constexpr int32_t kRunSize = 41024;
  // Until the last piece is in, decoding keeps this many input bytes unread,
  // more than one block header and 32 tokens can take.
  static constexpr int32_t kInputReserve = 2048;
  // Input held at most: the reserve, the rest of a partly read word, one
  // piece, and zeroed bytes behind the input for reads past its end.
  static constexpr int32_t kInputSize = 36864;

  TQivDecoder();
  ~TQivDecoder();
  TQivDecoder(const TQivDecoder&) = delete;
  TQivDecoder& operator=(const TQivDecoder&) = delete;

  void SetLastInput() { LastInput = true; }
  // Decoding stops once this many bytes have been produced in all (the run
  // that reaches it may hold up to 257 bytes more).
  void SetOutputLimit(uint64_t limit) { OutputLimit = limit; }
  // Raises TQivDecodeError on a corrupt stream, after which every call
  // returns an empty run.
  TQivRun DecodeChunk(const uint8_t* piece, int32_t length);

  bool IsFinished() const { return Finished; }
  uint64_t TotalOutput() const { return TotalOut; }

 private:
  void TakeInput(const uint8_t* piece, int32_t length);
  bool ReserveReached() const;
  void CheckInputEnd(uint64_t bit_position) const;
  TQivRun DecodeBlockData();
  bool CopyStoredBytes(uint32_t& off, uint64_t room);
  bool DecodeHuffmanTokens(uint32_t& off, uint64_t room);

  TBitstreamReader BitReader;
  TBlockReader BlockReader;
  // One allocation: the input buffer, then the history half, the output half
  // and slack for match copies.
  std::unique_ptr<uint8_t[]> Memory;
  uint8_t* Output = nullptr;
  uint8_t* Input = nullptr;
  uint32_t BytesHeld = 0;
  int32_t BlockType = 0;
  int32_t StoredLeft = 0;
  bool InBlock = false;
  bool FinalBlock = false;
  bool FirstCall = true;
  bool LastInput = false;
  bool Finished = false;
  bool NeedsInput = false;
  int32_t PreviousRun = 0;
  uint64_t TotalOut = 0;
  uint64_t OutputLimit = UINT64_MAX;
};

// Decodes the length bytes at source with a fresh streaming decoder, given
// to it in pieces of piece_size bytes (1 to kPieceSize; the last one announced
// with SetLastInput), and hands every run to take_run(const TQivRun&) in
// order. Output stops once output_limit bytes have been produced (the run
// that reaches the limit may hold up to 257 bytes more). Returns true when
// the final block ended or the limit was reached, false when the input ran
// out first. Raises TQivDecodeError on a corrupt stream.
template <class TTakeRun>
bool QivDecodeInPieces(const uint8_t* source, size_t length, size_t piece_size, uint64_t output_limit,
                       TTakeRun&& take_run) {
  if (output_limit == 0) return true;
  piece_size = std::clamp<size_t>(piece_size, 1, TQivDecoder::kPieceSize);
  TQivDecoder decoder;
  decoder.SetOutputLimit(output_limit);
  size_t fed = 0;
  while (fed < length && !decoder.IsFinished() && decoder.TotalOutput() < output_limit) {
    const size_t piece = std::min(piece_size, length - fed);
    if (piece == length - fed) decoder.SetLastInput();
    // The same piece again until the decoder has taken all it needs of it.
    for (;;) {
      const TQivRun run = decoder.DecodeChunk(source + fed, static_cast<int32_t>(piece));
      if (run.Length == 0) break;
      take_run(run);
    }
    fed += piece;
  }
  return decoder.IsFinished() || decoder.TotalOutput() >= output_limit;
}

// Copies count bytes from source to destination, where destination - source
// is smaller than count: the result equals a byte-by-byte forward copy. May
// write up to 15 bytes past destination + count.
void CopyOverlapped(const uint8_t* source, uint8_t* destination, uint32_t count);

}  // namespace vellumark
