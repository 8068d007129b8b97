#pragma once
// DEFLATE blocks: the block reader of the decoder, and the block writer,
// token writer and length-limited Huffman code builder of the compressor.
#include <cstddef>
#include <cstdint>

#include "codec/bitstream.h"

namespace vellumark {

// ---- Reading side (decoder) ----

// ---- Writing side (compressor) ----

}  // namespace vellumark
