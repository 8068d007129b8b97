// Raw DEFLATE decoding: the streaming decoder and the whole-buffer entry.
#include "codec/qiv_decoder.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vellumark {

namespace {

constexpr uint32_t kMaxDistance = 32768;
// Most bytes 32 tokens can add to a run (32 matches of 258 bytes).
constexpr uint32_t kBatchTokens = 32;
constexpr uint32_t kBatchBytes = kBatchTokens * 258;
// Match copies move 16-byte chunks and may write this far past a run's end.
constexpr size_t kCopySlack = 64;
// Zeroed bytes kept behind the input: reads between two end-of-input checks
// (a dynamic block header of under 300 bytes, or 32 tokens of at most 48 bits,
// plus one 8-byte fetch) stay inside them.
constexpr uint32_t kInputPad = 1024;

static_assert(kBatchBytes <= TQivDecoder::kRunSize - kMaxDistance);
static_assert(TQivDecoder::kInputReserve + 4 + TQivDecoder::kPieceSize + kInputPad <= TQivDecoder::kInputSize);

inline void Copy8(uint8_t* destination, const uint8_t* source) {
  uint64_t chunk;
  std::memcpy(&chunk, source, 8);
  std::memcpy(destination, &chunk, 8);
}

inline void Copy16(uint8_t* destination, const uint8_t* source) {
  uint8_t chunk[16];
  std::memcpy(chunk, source, 16);
  std::memcpy(destination, chunk, 16);
}

// Copies count bytes (at least 1) in 16-byte chunks, each read before it is
// written; forward-copy exact when destination - source >= 16 or >= count.
inline void CopyChunks16(const uint8_t* source, uint8_t* destination, uint32_t count) {
  for (;;) {
    Copy16(destination, source);
    if (count <= 16) return;
    destination += 16;
    source += 16;
    count -= 16;
  }
}

// Copies one match of count bytes from distance bytes back.
inline void CopyMatch(uint8_t* destination, uint32_t distance, uint32_t count) {
  const uint8_t* source = destination - distance;
  if (distance >= count) {
    CopyChunks16(source, destination, count);
  } else {
    CopyOverlapped(source, destination, count);
  }
}

// The decoder's bit reader cached in registers for the token loop: up to 63
// bits of input in a 64-bit word, refilled from memory a whole word at a time.
class TBitCursor {
 public:
  explicit TBitCursor(const TBitstreamReader& reader) : start_(reader.Start), in_(reader.Current) {
    Refill();
    SkipBits(reader.BitPos);
  }
  // Afterwards at least 56 bits are held.
  void Refill() {
    hold_ |= LoadLE64(in_) << held_;
    in_ += (63 - held_) >> 3;
    held_ |= 56;
  }
  uint32_t PeekBits(uint32_t n) const { return static_cast<uint32_t>(hold_ & ((uint64_t{1} << n) - 1u)); }
  void SkipBits(uint32_t n) {
    hold_ >>= n;
    held_ -= n;
  }
  uint32_t ReadBits(uint32_t n) {
    const uint32_t value = PeekBits(n);
    SkipBits(n);
    return value;
  }
  uint64_t BitPosition() const { return static_cast<uint64_t>(in_ - start_) * 8u - held_; }
  void StoreTo(TBitstreamReader& reader) const {
    const uint64_t position = BitPosition();
    reader.Current = reader.Start + (position >> 5) * 4u;
    reader.BitPos = static_cast<uint32_t>(position & 31u);
  }

 private:
  const uint8_t* start_;
  const uint8_t* in_;
  uint64_t hold_ = 0;
  uint32_t held_ = 0;  // bits of hold_ not yet consumed (the bits above are the next input bits, or 0)
};

// A literal whose code fits the 9-bit lookup.
inline bool IsShortLiteral(uint32_t entry) { return entry != 0 && (entry & 0xFF00u) == 0; }

[[noreturn, gnu::cold]] void RaiseDistanceTooFar(uint32_t distance) {
  RaiseQivDecodeError(("distance " + std::to_string(distance) + " reaches before the start of the output").c_str());
}

}  // namespace

void RaiseQivDecodeError(const char* detail) {
  throw TQivDecodeError(std::string("error in input stream: ") + detail);
}

void CopyOverlapped(const uint8_t* source, uint8_t* destination, uint32_t count) {
  const uint32_t distance = static_cast<uint32_t>(destination - source);
  if (distance >= 16) {
    CopyChunks16(source, destination, count);
  } else if (distance >= 8) {
    for (uint32_t i = 0; i < count; i += 8) Copy8(destination + i, source + i);
  } else if (distance == 1) {
    uint64_t pattern = 0x0101010101010101ull * source[0];
    for (uint32_t i = 0; i < count; i += 8) std::memcpy(destination + i, &pattern, 8);
  } else {
    // The bytes repeat with period distance, and so with any multiple of it:
    // lay down one period of at least 8 bytes, then copy 8 bytes at a time
    // from that far back.
    const uint32_t period = distance * ((8 + distance - 1) / distance);
    const uint32_t head = std::min(count, period);
    for (uint32_t i = 0; i < head; ++i) destination[i] = source[i];
    for (uint32_t i = head; i < count; i += 8) Copy8(destination + i, destination + i - period);
  }
}

TQivDecoder::TQivDecoder()
    : Memory(new uint8_t[kInputSize + 2 * static_cast<size_t>(kRunSize) + kCopySlack]()) {
  Input = Memory.get();
  Output = Memory.get() + kInputSize + kRunSize;
  BitReader.Create(Input);
}

TQivDecoder::~TQivDecoder() = default;

void TQivDecoder::TakeInput(const uint8_t* piece, int32_t length) {
  if (length < 0 || length > kPieceSize) {
    throw TQivDecodeError("input piece of " + std::to_string(length) + " bytes: at most 32768 bytes are taken");
  }
  if (FirstCall) {
    BytesHeld = 0;
    FirstCall = false;
  } else {
    // Drop the words already read; the word being read moves to the start.
    const uint32_t passed = static_cast<uint32_t>(BitReader.GetWordBytePosition());
    BytesHeld -= std::min(passed, BytesHeld);
    std::memmove(Input, Input + passed, BytesHeld);
    BitReader.Rewind();
  }
  if (BytesHeld + static_cast<uint32_t>(length) + kInputPad > static_cast<uint32_t>(kInputSize)) {
    throw TQivDecodeError("input piece given while the decoder holds enough input");
  }
  if (length > 0) std::memcpy(Input + BytesHeld, piece, static_cast<size_t>(length));
  BytesHeld += static_cast<uint32_t>(length);
  std::memset(Input + BytesHeld, 0, kInputPad);
}

bool TQivDecoder::ReserveReached() const {
  return BitReader.GetBytePosition() + kInputReserve >= BytesHeld;
}

void TQivDecoder::CheckInputEnd(uint64_t bit_position) const {
  if (bit_position > uint64_t{BytesHeld} * 8u) RaiseQivDecodeError("unexpected end of input");
}

TQivRun TQivDecoder::DecodeChunk(const uint8_t* piece, int32_t length) {
  if (Finished || TotalOut >= OutputLimit) return {Output, 0};
  try {
    if (FirstCall || NeedsInput) TakeInput(piece, length);
    if (!LastInput && ReserveReached()) {
      NeedsInput = true;
      return {Output, 0};
    }
    if (PreviousRun > 0) {
      // Keep the last kRunSize bytes of output in front of Output for matches.
      std::memmove(Output - kRunSize, Output + PreviousRun - kRunSize, kRunSize);
    }
    const TQivRun run = DecodeBlockData();
    PreviousRun = run.Length;
    return run;
  } catch (...) {
    Finished = true;
    throw;
  }
}

TQivRun TQivDecoder::DecodeBlockData() {
  uint32_t off = 0;
  const uint64_t room = OutputLimit - TotalOut;
  for (;;) {
    if (!InBlock) {
      TBlockHeader header;
      try {
        header = BlockReader.ReadBlockHeader(BitReader);
      } catch (const TQivDecodeError&) {
        CheckInputEnd(BitReader.GetBitPosition());  // a header cut short reads as one
        throw;
      }
      CheckInputEnd(BitReader.GetBitPosition());
      BlockType = header.BlockType;
      StoredLeft = header.StoredLength;
      FinalBlock = header.FinalBlock;
      if (BlockType == 3) RaiseQivDecodeError("reserved block type used");
      InBlock = true;
    }
    const bool ended = BlockType == 0 ? CopyStoredBytes(off, room) : DecodeHuffmanTokens(off, room);
    if (!ended) break;
    InBlock = false;
    if (FinalBlock) {
      Finished = true;
      break;
    }
    if (off > 0) break;
    // A block without output: go straight on with the next header, as long
    // as the input reserve allows.
    if (!LastInput && ReserveReached()) break;
  }
  TotalOut += off;
  NeedsInput = off == 0;
  return {Output, static_cast<int32_t>(off)};
}

bool TQivDecoder::CopyStoredBytes(uint32_t& off, uint64_t room) {
  const size_t position = BitReader.GetBytePosition();  // byte aligned here
  size_t available = BytesHeld - position;
  if (!LastInput) available = available > static_cast<size_t>(kInputReserve) ? available - kInputReserve : 0;
  const uint64_t space = std::min<uint64_t>(static_cast<uint64_t>(kRunSize) - off, room - off);
  const uint32_t n = static_cast<uint32_t>(
      std::min<uint64_t>(std::min<uint64_t>(static_cast<uint64_t>(StoredLeft), available), space));
  std::memcpy(Output + off, Input + position, n);
  BitReader.SkipBits(n * 8u);
  off += n;
  StoredLeft -= static_cast<int32_t>(n);
  if (StoredLeft == 0) return true;
  if (LastInput && n == available && n < space) RaiseQivDecodeError("unexpected end of input in a stored block");
  return false;
}

bool TQivDecoder::DecodeHuffmanTokens(uint32_t& off_io, uint64_t room) {
  const TVlcTable& literal = BlockReader.Vlc.LiteralTable;
  const TVlcTable& distance = BlockReader.Vlc.DistanceTable;
  uint8_t* const out = Output;
  // Matches may reach back into earlier runs, but never before the first byte.
  const uint32_t history = static_cast<uint32_t>(std::min<uint64_t>(TotalOut, kMaxDistance));
  const uint64_t reserve_start = BytesHeld > static_cast<uint32_t>(kInputReserve) ? BytesHeld - kInputReserve : 0;
  TBitCursor bits(BitReader);
  uint32_t off = off_io;
  bool ended = false;
  try {
    for (;;) {
      // Checked once per 32 tokens: input left, run size, output limit. Near
      // the output limit tokens go one at a time, so decoding stops right after
      // the token that reaches it.
      const uint64_t position = bits.BitPosition();
      CheckInputEnd(position);
      if (!LastInput && (position + 7) / 8 >= reserve_start) break;
      if (off + kBatchBytes > static_cast<uint32_t>(kRunSize) || off >= room) break;
      uint32_t tokens = off + kBatchBytes <= room ? kBatchTokens : 1;
      bits.Refill();
      uint32_t entry = literal.Fast[bits.PeekBits(kVlcFastBits)];
      do {
        // At least 56 bits are held here, and entry is the lookup of the next
        // 9. A refill only adds bits above those held, so the next lookup
        // can go ahead of it.
        if (IsShortLiteral(entry)) {
          // Two literals with short codes take at most 18 bits, so a second
          // one needs no refill before it. Both count as one step of the
          // batch (which bounds bytes and bits per batch, not tokens), except
          // in the last step, so a batch of one stops after its token.
          bits.SkipBits(entry >> 16);
          out[off++] = static_cast<uint8_t>(entry);
          entry = literal.Fast[bits.PeekBits(kVlcFastBits)];
          if (IsShortLiteral(entry) && tokens > 1) {
            bits.SkipBits(entry >> 16);
            out[off++] = static_cast<uint8_t>(entry);
            entry = literal.Fast[bits.PeekBits(kVlcFastBits)];
          }
          bits.Refill();
          continue;
        }
        const TVlcToken token = VlcDecodeTokenWithEntry(bits, entry, literal, distance);
        if (token.Length == 1) {
          out[off++] = static_cast<uint8_t>(token.Distance);
        } else if (token.Length != kVlcEndOfBlock) {
          if (token.Distance > off + history) RaiseDistanceTooFar(token.Distance);
          CopyMatch(out + off, token.Distance, token.Length);
          off += token.Length;
        } else {
          ended = true;
          break;
        }
        bits.Refill();
        entry = literal.Fast[bits.PeekBits(kVlcFastBits)];
      } while (--tokens != 0);
      if (ended) break;
    }
  } catch (const TQivDecodeError&) {
    // Bad codes read from beyond the input mean that the input was cut short.
    CheckInputEnd(bits.BitPosition());
    throw;
  }
  CheckInputEnd(bits.BitPosition());
  bits.StoreTo(BitReader);
  off_io = off;
  return ended;
}

size_t QivDecodeBuffer(const uint8_t* source, int32_t length, uint8_t* destination, size_t capacity) {
  size_t written = 0;
  try {
    const size_t total = length > 0 ? static_cast<size_t>(length) : 0;
    const bool complete =
        QivDecodeInPieces(source, total, TQivDecoder::kPieceSize, capacity, [&](const TQivRun& run) {
          const size_t n = std::min<size_t>(static_cast<size_t>(run.Length), capacity - written);
          std::memcpy(destination + written, run.Data, n);
          written += n;
        });
    if (!complete) RaiseQivDecodeError("unexpected end of input");
  } catch (...) {
    if (written < capacity) std::memset(destination + written, 0, capacity - written);
    throw;
  }
  if (written < capacity) std::memset(destination + written, 0, capacity - written);
  return written;
}

}  // namespace vellumark
