// The writing side of the LSB-first bit stream.
#include <cstring>

#include "codec/bitstream.h"

namespace vellumark {

TBitstreamWriter::TBitstreamWriter(uint8_t* buffer) : Start(buffer), Current(buffer) {
  StoreWordLE(Current, 0);
}

void TBitstreamWriter::AlignToByte() {
  const uint32_t rest = BitPos & 7u;
  if (rest != 0) WriteBits(0, 8 - rest);
}

void TBitstreamWriter::WriteAlignedBytes(const uint8_t* data, size_t count) {
  if (count == 0) return;
  // The partly filled word already sits in memory; the bytes go right behind
  // its used bytes, and the new partial word is what follows the last whole word.
  uint8_t* at = Current + BitPos / 8;
  std::memcpy(at, data, count);
  at += count;
  const size_t used = static_cast<size_t>(at - Start);
  Current = Start + (used & ~size_t{3});
  BitPos = static_cast<uint32_t>(used & 3u) * 8;
  uint32_t w = 0;
  for (uint32_t k = 0; k < BitPos / 8; ++k) w |= static_cast<uint32_t>(Current[k]) << (8 * k);
  Word = w;
  StoreWordLE(Current, Word);
}

void TBitstreamWriter::SetState(uint64_t state) {
  BitPos = static_cast<uint32_t>(state >> 32);
  Word = static_cast<uint32_t>(state);
  StoreWordLE(Current, Word);
}

void TBitstreamWriter::RestartBuffer() {
  const uint64_t state = GetState();
  Current = Start;
  SetState(state);
}

}  // namespace vellumark
