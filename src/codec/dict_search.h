#pragma once
// LZ77 match finder of the compressor: hash chains over a 64 KB sliding window.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vellumark {

// Number of leading bytes in which a and b agree, up to maximum.
int32_t CompareBytes(const uint8_t* a, const uint8_t* b, int32_t maximum);
// Number of leading bytes of data equal to byte, up to maximum.
int32_t CountRun(const uint8_t* data, uint8_t byte, int32_t maximum);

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
  uint32_t FindMatch(int32_t i) const;
  // The longest match for the bytes at data (the window at absolute position
  // pos), at most maximum bytes long.
  uint32_t SearchChain(const uint8_t* data, int32_t pos, int32_t maximum) const;

  uint32_t MaxChain = 0;
  int32_t GoodLength = kMaxMatch;
  // Previous position with the same hash, per position: the previous piece's
  // positions in the first half, the current piece's in the second.
  std::unique_ptr<int32_t[]> Links;
  // Latest position per hash value, or -1.
  std::unique_ptr<int32_t[]> Heads;
  int32_t PieceStart = 0;
  int32_t PieceLength = 0;
  TSlidingWindow Window;
};

}  // namespace vellumark
