#pragma once
// Raw DEFLATE (RFC 1951) decoding.
#include <cstddef>
#include <cstdint>

#include "platform/error.h"

namespace vellumark {

// Raised for every corrupt or truncated stream; the message says what was wrong.
class TQivDecodeError : public TError {
 public:
  using TError::TError;
};

// Decodes the raw DEFLATE data in the length bytes at source into destination
// (capacity bytes). Output past capacity is dropped; whatever the stream does
// not fill is zero-filled. Returns how many bytes the stream produced within
// capacity. Raises TQivDecodeError on a corrupt stream (destination is then
// zero-filled past what was decoded).
size_t QivDecodeBuffer(const uint8_t* source, int32_t length, uint8_t* destination, size_t capacity);

}  // namespace vellumark
