// Whole-buffer compression on top of the piece-by-piece compressor.
#include "codec/qiv_simple_api.h"

#include <algorithm>

#include "codec/qiv_encoder.h"
#include "platform/error.h"

namespace vellumark {

TLzEncoder::TLzEncoder(int level) : Encoder(std::make_unique<TQivEncoder>(level, false)), level_(level) {}

TLzEncoder::~TLzEncoder() = default;

int32_t TLzEncoder::EncodeBytesToStream(const uint8_t* data, int32_t size, TByteSink& stream) {
  if (size < 0) throw TError("DEFLATE compressor: negative input size");
  if (size > 0 && data == nullptr) throw TError("DEFLATE compressor: no input buffer");
  // A compressor serves one stream: its chains and carried bits belong to it.
  // A second call gets a fresh one so that it yields a stream of its own.
  if (used_) Encoder = std::make_unique<TQivEncoder>(level_, false);
  used_ = true;
  BytesWritten = 0;

  const int32_t piece_size = TQivEncoder::kPieceSize;
  int32_t done = 0;
  while (done < size) {
    const int32_t rest = size - done;
    const int32_t length = std::min(rest, piece_size);
    if (rest <= piece_size) Encoder->SetLastInput();
    const TEncodedRun run = Encoder->EncodeChunk(data + done, length, rest - length);
    if (run.Length > 0) {
      if (run.Length > INT32_MAX - BytesWritten) throw TError("DEFLATE compressor: output larger than 2 GiB");
      stream.Write(run.Data, static_cast<size_t>(run.Length));
      BytesWritten += run.Length;
    }
    done += length;
  }
  return BytesWritten;
}

}  // namespace vellumark
