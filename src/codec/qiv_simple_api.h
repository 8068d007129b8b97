#pragma once
// Whole-buffer DEFLATE compression: the PNG encoder's entry to the codec.
#include <cstdint>
#include <memory>

#include "platform/byte_stream.h"

namespace vellumark {

class TQivEncoder;

class TLzEncoder {
 public:
  explicit TLzEncoder(int level);
  ~TLzEncoder();
  TLzEncoder(const TLzEncoder&) = delete;
  TLzEncoder& operator=(const TLzEncoder&) = delete;

  // Compresses size bytes into one complete raw DEFLATE stream (last block
  // final) appended to stream; returns the number of bytes written.
  int32_t EncodeBytesToStream(const uint8_t* data, int32_t size, TByteSink& stream);

  // The bytes passed to the stream by the last EncodeBytesToStream.
  int32_t GetBytesWritten() const { return BytesWritten; }

 private:
  std::unique_ptr<TQivEncoder> Encoder;
  int32_t BytesWritten = 0;
  int level_;
  bool used_ = false;  // Encoder has served a stream already
};

}  // namespace vellumark
