#pragma once
// LSB-first bit streams over 32-bit words.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vellumark {

// The low n bits of code (n from 0 to 16) in reverse order: bit 0 becomes
// bit n - 1. Huffman codes are defined most significant bit first but travel
// least significant bit first.
inline uint32_t ReverseBits(uint32_t code, uint32_t n) {
  uint32_t v = code & 0xFFFFu;
  v = ((v >> 1) & 0x5555u) | ((v & 0x5555u) << 1);
  v = ((v >> 2) & 0x3333u) | ((v & 0x3333u) << 2);
  v = ((v >> 4) & 0x0F0Fu) | ((v & 0x0F0Fu) << 4);
  v = ((v >> 8) & 0x00FFu) | ((v & 0x00FFu) << 8);
  return v >> (16 - n);
}

// ---- Reading side (decoder) ----

// Little-endian loads from any address, whatever the host's byte order.
inline uint32_t LoadLE32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}
inline uint64_t LoadLE64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// LSB-first bit reader over the 32-bit little-endian words of a buffer. It
// keeps no copy of the data: every read fetches from memory, so the owner may
// move the unread bytes to the buffer start and Rewind. A read fetches the
// 8 bytes at Current, so the buffer must stay readable (and initialised) for
// 8 bytes past the last word that is read.
class TBitstreamReader {
 public:
  TBitstreamReader() = default;
  explicit TBitstreamReader(uint8_t* buffer) { Create(buffer); }
  void Create(uint8_t* buffer);

  // The next n bits (n from 0 to 32), first bit in bit 0.
  uint32_t PeekBits(uint32_t n) const {
    const uint64_t window = LoadLE64(Current) >> BitPos;
    return static_cast<uint32_t>(window & ((uint64_t{1} << n) - 1u));
  }
  void SkipBits(uint32_t n) {
    const uint32_t t = BitPos + n;
    Current += (t >> 5) * 4u;
    BitPos = t & 31u;
  }
  uint32_t ReadBits(uint32_t n) {
    const uint32_t value = PeekBits(n);
    SkipBits(n);
    return value;
  }

  // Bytes passed; a partly read byte counts as passed.
  size_t GetBytePosition() const { return GetWordBytePosition() + (BitPos + 7u) / 8u; }
  // Bytes of the whole words passed.
  size_t GetWordBytePosition() const { return static_cast<size_t>(Current - Start); }
  // Bits passed.
  uint64_t GetBitPosition() const { return uint64_t{GetWordBytePosition()} * 8u + BitPos; }
  bool IsByteAligned() const { return (BitPos & 7u) == 0; }
  // Back to the first word of the buffer; BitPos is kept.
  void Rewind() { Current = Start; }

  uint8_t* Start = nullptr;
  uint8_t* Current = nullptr;
  uint32_t BitPos = 0;
};

// ---- Writing side (compressor) ----

// Stores a 32-bit word little-endian, whatever the host's byte order.
inline void StoreWordLE(uint8_t* p, uint32_t w) {
  p[0] = static_cast<uint8_t>(w);
  p[1] = static_cast<uint8_t>(w >> 8);
  p[2] = static_cast<uint8_t>(w >> 16);
  p[3] = static_cast<uint8_t>(w >> 24);
}

// LSB-first bit writer over 32-bit little-endian words. The word being filled
// is kept both in Word and in memory at Current (zero above BitPos), so the
// buffer always holds every bit written so far. Writes are not bounds-checked:
// the owner sizes the buffer for the most a caller can write (plus one word).
class TBitstreamWriter {
 public:
  explicit TBitstreamWriter(uint8_t* buffer);
  ~TBitstreamWriter() { Flush(); }
  TBitstreamWriter(const TBitstreamWriter&) = delete;
  TBitstreamWriter& operator=(const TBitstreamWriter&) = delete;

  // Appends the low n bits of value (n from 1 to 32), first bit = bit 0.
  void WriteBits(uint32_t value, uint32_t n) {
    const uint32_t masked = n >= 32 ? value : value & ((1u << n) - 1u);
    uint64_t acc = Word | (static_cast<uint64_t>(masked) << BitPos);
    BitPos += n;
    if (BitPos >= 32) {
      StoreWordLE(Current, static_cast<uint32_t>(acc));
      Current += 4;
      acc >>= 32;
      BitPos -= 32;
    }
    Word = static_cast<uint32_t>(acc);
    StoreWordLE(Current, Word);
  }
  void WriteBit(uint32_t bit) { WriteBits(bit & 1u, 1); }
  // Appends zero bits up to the next byte boundary.
  void AlignToByte();
  // Appends whole bytes; the stream must be byte-aligned.
  void WriteAlignedBytes(const uint8_t* data, size_t count);

  bool IsByteAligned() const { return (BitPos & 7u) == 0; }
  // Bytes of whole words written so far.
  int32_t GetWordByteCount() const { return static_cast<int32_t>(Current - Start); }
  // Every byte that holds a written bit, the partly filled last one included.
  int32_t GetFinalByteCount() const { return GetWordByteCount() + static_cast<int32_t>((BitPos + 7) / 8); }

  // BitPos in the high 32 bits, the partly filled word in the low 32 bits.
  uint64_t GetState() const { return (static_cast<uint64_t>(BitPos) << 32) | Word; }
  void SetState(uint64_t state);
  // Moves the partly filled word (and its bit position) to the buffer start.
  void RestartBuffer();
  // Does nothing: WriteBits stores the partly filled word in memory at once,
  // so every bit written is already in the buffer.
  void Flush() {}

  uint8_t* Start;
  uint8_t* Current;
  uint32_t BitPos = 0;
  uint32_t Word = 0;
};


}  // namespace vellumark
