#pragma once
// DEFLATE blocks: the block reader of the decoder, and the block writer,
// token writer and length-limited Huffman code builder of the compressor.
#include <cstddef>
#include <cstdint>

#include "codec/bitstream.h"
#include "codec/vlc.h"

namespace vellumark {

// ---- Reading side (decoder) ----

// What a block header says.
struct TBlockHeader {
  int32_t BlockType;     // 0 stored, 1 fixed codes, 2 dynamic codes, 3 reserved
  int32_t StoredLength;  // bytes of a stored block
  bool FinalBlock;
};

// Reads block headers and installs the block's code tables in Vlc. Raises
// TQivDecodeError on a dynamic header that describes no valid codes.
class TBlockReader {
 public:
  TBlockHeader ReadBlockHeader(TBitstreamReader& bits);
  void SetFixedTables(TBitstreamReader& bits);
  void ReadDynamicTables(TBitstreamReader& bits);

  TVlcReader Vlc;
};

// ---- Writing side (compressor) ----

}  // namespace vellumark
