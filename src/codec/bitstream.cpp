// The reading side of the LSB-first bit stream.
#include "codec/bitstream.h"

namespace vellumark {

void TBitstreamReader::Create(uint8_t* buffer) {
  Start = buffer;
  Current = buffer;
  BitPos = 0;
}

}  // namespace vellumark
