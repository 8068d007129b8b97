#pragma once
// In-memory PNG writer for 8-bit RGB images: one IDAT chunk whose data is
// filtered row by row (the filter type chosen per row by a cheap score),
// DEFLATE-compressed at level 2 and wrapped in zlib framing here.
#include <cstdint>
#include <memory>

#include "platform/byte_stream.h"

namespace vellumark {

// The PNG file of width x height RGB pixels (3 bytes each, rows top to bottom,
// 3 * width bytes per row), in a new stream owned by the caller and positioned
// at its end. Raises TError for a null buffer, a size below 1 x 1, or an image
// whose filtered data, (3 * width + 1) * height bytes, exceeds 2^31 - 1.
std::unique_ptr<TMemoryStream> EncodePng(const uint8_t* pixels, int32_t width, int32_t height);

// The CRC-32 of ISO 3309 / PNG (the same as zlib's crc32), continued from Crc;
// 0 for a null Buffer.
uint32_t Crc32Update(uint32_t Crc, const uint8_t* Buffer, uint32_t Length);

// The Adler-32 of RFC 1950, continued from adler (1 for a new checksum).
uint32_t Adler32(uint32_t adler, const uint8_t* buffer, uint32_t length);

}  // namespace vellumark
