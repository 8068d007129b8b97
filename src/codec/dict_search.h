#pragma once
// LZ77 match finder of the compressor: hash chains over a 64 KB sliding window.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/free_deleter.h"

namespace vellumark {

namespace dict_detail {
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// Index of the first differing byte in a non-zero XOR of two 8-byte loads.
inline int32_t FirstDifferingByte(uint64_t x) {
  if constexpr (std::endian::native == std::endian::little) {
    return std::countr_zero(x) >> 3;
  } else {
    return std::countl_zero(x) >> 3;
  }
}
}  // namespace dict_detail

// Number of leading bytes in which a and b agree, up to maximum. Reads no
// byte at or past maximum.
inline int32_t CompareBytes(const uint8_t* a, const uint8_t* b, int32_t maximum) {
  int32_t k = 0;
  while (k + 8 <= maximum) {
    const uint64_t x = dict_detail::Load64(a + k) ^ dict_detail::Load64(b + k);
    if (x != 0) return k + dict_detail::FirstDifferingByte(x);
    k += 8;
  }
  while (k < maximum && a[k] == b[k]) ++k;
  return k;
}

// Number of leading bytes of data equal to byte, up to maximum.
inline int32_t CountRun(const uint8_t* data, uint8_t byte, int32_t maximum) {
  const uint64_t pattern = 0x0101010101010101ull * byte;
  int32_t k = 0;
  while (k + 8 <= maximum) {
    const uint64_t x = dict_detail::Load64(data + k) ^ pattern;
    if (x != 0) return k + dict_detail::FirstDifferingByte(x);
    k += 8;
  }
  while (k < maximum && data[k] == byte) ++k;
  return k;
}

// The current piece at Buffer and the 32768 bytes before it in front of it.
class TSlidingWindow {
 public:
  static constexpr int32_t kHalf = 32768;

  TSlidingWindow() { Init(); }
  ~TSlidingWindow() { Done(); }
  TSlidingWindow(const TSlidingWindow&) = delete;
  TSlidingWindow& operator=(const TSlidingWindow&) = delete;

  void Init();
  void Done();
  // Keeps the last 32768 bytes of the previous piece in front of Buffer and
  // copies the piece (1 to 32768 bytes) to Buffer.
  void Append(const uint8_t* piece, int32_t length);

  uint8_t* Buffer = nullptr;
  int32_t PreviousLength = 0;

 private:
  std::unique_ptr<uint8_t[]> block_;
};

// A match packed as length << 16 | distance; a length below 3 is no match.
inline uint32_t MatchLengthOf(uint32_t match) { return match >> 16; }
inline uint32_t MatchDistanceOf(uint32_t match) { return match & 0xFFFFu; }

class TMatchSearcher {
 public:
  static constexpr int32_t kPieceSize = 32768;
  static constexpr int32_t kLinkMask = 2 * kPieceSize - 1;
  static constexpr int32_t kHashSize = 1 << 18;
  static constexpr int32_t kMaxMatch = 258;

  TMatchSearcher();
  TMatchSearcher(const TMatchSearcher&) = delete;
  TMatchSearcher& operator=(const TMatchSearcher&) = delete;

  // MaxChain and GoodLength of level 0..7 (above 7: 7).
  void SetLevel(int level);
  // Makes the piece current and enters all its positions into the chains.
  // following is how many bytes after the piece may be read (they start the
  // next piece); the hash of the piece's last two positions takes them in,
  // and bytes that do not exist count as 0. Every piece but the last must be
  // 32768 bytes long; raises TError otherwise.
  void AddChunk(const uint8_t* piece, int32_t length, int32_t following);
  // The match at index i of the current piece.
  uint32_t FindMatch(int32_t i) const {
    const int32_t maximum = std::min(kMaxMatch, PieceLength - i);
    const int32_t pos = PieceStart + i;
    if (maximum < 3 || pos == 0) return 0;
    return SearchChain(Window.Buffer + i, pos, maximum);
  }
  // The longest match for the bytes at data (the window at absolute position
  // pos), at most maximum bytes long; among equal lengths the first found.
  uint32_t SearchChain(const uint8_t* data, int32_t pos, int32_t maximum) const;

  uint32_t MaxChain = 0;
  int32_t GoodLength = kMaxMatch;
  // Previous position with the same hash (or -1), per position, for the
  // current and the previous piece: entry pos & 65535. Pieces before the last
  // are 32768 bytes long, so the two pieces always fill opposite halves.
  std::unique_ptr<int32_t[]> Links;
  // Latest position per hash value plus 1, or 0 for none. An empty table is
  // all zeros, so it comes from calloc, which gets large blocks from the
  // system already zeroed: a compressor that sees little input then writes
  // only the pages it touches rather than all 1 MiB.
  std::unique_ptr<int32_t[], TFreeDeleter> Heads;
  int32_t PieceStart = 0;
  int32_t PieceLength = 0;
  TSlidingWindow Window;
};

inline uint32_t TMatchSearcher::SearchChain(const uint8_t* data, int32_t pos, int32_t maximum) const {
  auto result = [](int32_t length, uint32_t distance) { return static_cast<uint32_t>(length) << 16 | distance; };
  // Distance 1 first: a run of the byte before pos.
  int32_t best = CountRun(data, data[-1], maximum);
  uint32_t distance = 1;
  // No candidate can be strictly longer than maximum, so a walk could not
  // change the result then.
  if (best >= GoodLength || best >= maximum) return result(best, distance);

  const int32_t* links = Links.get();
  int32_t c = links[pos & kLinkMask];
  // Skip rule: this hash was last seen much further back than the next one.
  if (c < links[(pos + 1) & kLinkMask] - 16384) return result(best, distance);

  const int32_t limit = std::max(pos - kPieceSize, 0);
  // Window position of absolute position p: Buffer + (p - PieceStart).
  const uint8_t* window = Window.Buffer;
  const int32_t start = PieceStart;
  for (uint32_t left = MaxChain; left > 0 && c >= limit; --left) {
    // The window holds the bytes as they stand, also where a candidate runs
    // into the current position, so one plain compare serves every distance.
    // A candidate can only be longer if it agrees at index best: test that first.
    const uint8_t* candidate = window + (c - start);
    if (candidate[best] == data[best]) {
      const int32_t f = CompareBytes(candidate, data, maximum);
      if (f > best) {
        best = f;
        distance = static_cast<uint32_t>(pos - c);
        if (f >= GoodLength || f >= maximum) break;
      }
    }
    c = links[c & kLinkMask];
  }
  return result(best, distance);
}

}  // namespace vellumark
