// The compressor driver: pieces in, DEFLATE blocks out.
#include "codec/qiv_encoder.h"

#include <algorithm>
#include <string>

#include "platform/error.h"

namespace vellumark {

namespace {
constexpr int32_t kBlockTokenThreshold = 4096;
constexpr int32_t kMaxPiecesPerBlock = 4;
// Below this a (necessarily final, single-piece) block uses the fixed codes:
// a dynamic header would cost more than it saves.
constexpr int32_t kMinDynamicPiece = 200;
}  // namespace

TQivEncoder::TQivEncoder(int level, bool fixed_only)
    : Searcher(std::make_unique<TMatchSearcher>()),
      // Both are written before they are read: no need to clear them.
      Tokens(std::make_unique_for_overwrite<TLzToken[]>(TBlockWriter::kMaxTokens)),
      Output(std::make_unique_for_overwrite<uint8_t[]>(TBlockWriter::kOutputCapacity)),
      BlockWriter(std::make_unique<TBlockWriter>(Output.get())),
      Level(static_cast<uint8_t>(std::clamp(level, 0, 7))),
      FixedOnly(fixed_only) {
  Searcher->SetLevel(Level);
}

TQivEncoder::~TQivEncoder() = default;

TEncodedRun TQivEncoder::EncodeChunk(const uint8_t* piece, int32_t length, int32_t following) {
  if (finished_) throw TError("DEFLATE compressor: input given after the last piece");
  if (length < 1 || length > kPieceSize) {
    throw TError("DEFLATE compressor: piece of " + std::to_string(length) + " bytes (1 to 32768 allowed)");
  }
  if (short_piece_) throw TError("DEFLATE compressor: only the last piece may be shorter than 32768 bytes");
  short_piece_ = length < kPieceSize;
  finished_ = LastInput;

  if (Level == 0) {
    BlockWriter->BeginBlock(0);
    if (LastInput) BlockWriter->SetFinal();
    BlockWriter->WriteBlock(piece, length, nullptr, 0);
    BlockWriter->EndBlock();
    return TEncodedRun{Output.get(), BlockWriter->GetOutputSize()};
  }

  if (State == 0) {
    BlockType = (FixedOnly || length < kMinDynamicPiece) ? 1 : 2;
    BlockWriter->BeginBlock(BlockType);
    TokenCount = 0;
    PiecesInBlock = 0;
    State = 1;
  }
  Tokenize(piece, length, following);
  ++PiecesInBlock;
  if (TokenCount > kBlockTokenThreshold || PiecesInBlock == kMaxPiecesPerBlock || LastInput) State = 2;
  if (State < 2) return TEncodedRun{Output.get(), 0};
  const TEncodedRun run = EmitBlock(piece, length);
  State = 0;
  return run;
}

void TQivEncoder::Tokenize(const uint8_t* piece, int32_t length, int32_t following) {
  TMatchSearcher& searcher = *Searcher;
  searcher.AddChunk(piece, length, following);
  const uint8_t* window = searcher.Window.Buffer;
  int32_t* literal_freq = BlockWriter->LiteralFrequencies;
  int32_t* distance_freq = BlockWriter->DistanceFrequencies;
  TLzToken* out = Tokens.get() + TokenCount;
  int32_t i = 0;
  while (i < length) {
    const uint32_t match = searcher.FindMatch(i);
    const uint32_t match_length = MatchLengthOf(match);
    if (match_length >= 3) {
      const uint32_t distance = MatchDistanceOf(match);
      *out++ = TLzToken{static_cast<uint16_t>(match_length), static_cast<uint16_t>(distance), 0};
      ++literal_freq[LengthToSymbol(static_cast<int>(match_length))];
      ++distance_freq[DistanceToCode(static_cast<int>(distance))];
      i += static_cast<int32_t>(match_length);
    } else {
      const uint8_t b = window[i];
      *out++ = TLzToken{0, 0, b};
      ++literal_freq[b];
      ++i;
    }
  }
  TokenCount = static_cast<int32_t>(out - Tokens.get());
}

TEncodedRun TQivEncoder::EmitBlock(const uint8_t* piece, int32_t length) {
  TBlockWriter& writer = *BlockWriter;
  if (LastInput) writer.SetFinal();
  writer.WriteBlock(piece, length, Tokens.get(), TokenCount);
  // A non-final block of one piece that did not come out smaller than the
  // piece goes out stored instead: the second BeginBlock puts back the bits
  // carried in from the previous block, so the stored block replaces the
  // coded one. The final block is never replaced.
  if (PiecesInBlock == 1 && !writer.FinalBlock && writer.GetOutputSize() >= length) {
    BlockType = 0;
    writer.BeginBlock(0);
    writer.WriteBlock(piece, length, nullptr, 0);
  }
  writer.EndBlock();
  return TEncodedRun{Output.get(), writer.GetOutputSize()};
}

}  // namespace vellumark
