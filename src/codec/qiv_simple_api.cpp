// Whole-buffer compression on top of the piece-by-piece compressor.
#include "codec/qiv_simple_api.h"

#include <algorithm>

#include "codec/qiv_encoder.h"
#include "platform/error.h"

namespace vellumark {

TLzEncoder::TLzEncoder(int level) : encoder_(std::make_unique<TQivEncoder>(level, false)), level_(level) {}

TLzEncoder::~TLzEncoder() = default;

int32_t TLzEncoder::EncodeBytesToStream(const uint8_t* data, int32_t size, TByteSink& stream) {
  if (size < 0) throw TError("DEFLATE compressor: negative input size");
  if (size > 0 && data == nullptr) throw TError("DEFLATE compressor: no input buffer");
  // A compressor serves one stream: its chains and carried bits belong to it.
  // A second call gets a fresh one so that it yields a stream of its own.
  if (used_) encoder_ = std::make_unique<TQivEncoder>(level_, false);
  used_ = true;
  bytes_written_ = 0;

  const int32_t piece_size = TQivEncoder::kPieceSize;
  int32_t done = 0;
  while (done < size) {
    const int32_t rest = size - done;
    const int32_t length = std::min(rest, piece_size);
    if (rest <= piece_size) encoder_->SetLastInput();
    const TEncodedRun run = encoder_->EncodeChunk(data + done, length, rest - length);
    if (run.Length > 0) {
      if (run.Length > INT32_MAX - bytes_written_) throw TError("DEFLATE compressor: output larger than 2 GiB");
      stream.Write(run.Data, static_cast<size_t>(run.Length));
      bytes_written_ += run.Length;
    }
    done += length;
  }
  return bytes_written_;
}

}  // namespace vellumark
