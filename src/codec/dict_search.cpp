// Greedy LZ77 match finding with hash chains over a 64 KB sliding window.
#include "codec/dict_search.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "platform/error.h"

namespace vellumark {
namespace {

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

}  // namespace

int32_t CompareBytes(const uint8_t* a, const uint8_t* b, int32_t maximum) {
  int32_t k = 0;
  while (k + 8 <= maximum) {
    const uint64_t x = Load64(a + k) ^ Load64(b + k);
    if (x != 0) return k + FirstDifferingByte(x);
    k += 8;
  }
  while (k < maximum && a[k] == b[k]) ++k;
  return k;
}

int32_t CountRun(const uint8_t* data, uint8_t byte, int32_t maximum) {
  const uint64_t pattern = 0x0101010101010101ull * byte;
  int32_t k = 0;
  while (k + 8 <= maximum) {
    const uint64_t x = Load64(data + k) ^ pattern;
    if (x != 0) return k + FirstDifferingByte(x);
    k += 8;
  }
  while (k < maximum && data[k] == byte) ++k;
  return k;
}

// ---- Sliding window ----

void TSlidingWindow::Init() {
  // Zeroed so that no byte of the window is ever read uninitialised.
  block_ = std::make_unique<uint8_t[]>(2 * kHalf);
  Buffer = block_.get() + kHalf;
  PreviousLength = 0;
}

void TSlidingWindow::Done() {
  block_.reset();
  Buffer = nullptr;
}

void TSlidingWindow::Append(const uint8_t* piece, int32_t length) {
  if (PreviousLength > 0) std::memmove(Buffer - kHalf, Buffer + PreviousLength - kHalf, kHalf);
  std::memcpy(Buffer, piece, static_cast<size_t>(length));
  PreviousLength = length;
}

// ---- Match searcher ----

namespace {

// MaxChain and GoodLength per level (GoodLength = 258 / 1, 4, 4, 4, 4, 4, 2, 1).
struct TLevelSetting {
  uint32_t MaxChain;
  int32_t GoodLength;
};
constexpr TLevelSetting kLevels[8] = {{0, 258}, {1, 64}, {8, 64}, {16, 64}, {32, 64}, {48, 64}, {64, 129}, {128, 258}};

inline uint32_t HashAt(uint8_t b0, uint8_t b1, uint8_t b2) {
  return (static_cast<uint32_t>(b2) << 10) ^ (static_cast<uint32_t>(b1) << 5) ^ b0;
}

}  // namespace

TMatchSearcher::TMatchSearcher()
    : Links(std::make_unique<int32_t[]>(2 * kPieceSize)), Heads(std::make_unique<int32_t[]>(kHashSize)) {
  std::fill_n(Heads.get(), kHashSize, -1);
}

void TMatchSearcher::SetLevel(int level) {
  const TLevelSetting& s = kLevels[std::clamp(level, 0, 7)];
  MaxChain = s.MaxChain;
  GoodLength = s.GoodLength;
}

void TMatchSearcher::AddChunk(const uint8_t* piece, int32_t length, int32_t following) {
  if (length < 1 || length > kPieceSize) {
    throw TError("DEFLATE compressor: piece of " + std::to_string(length) + " bytes (1 to 32768 allowed)");
  }
  // Chains reach one piece back through the first half of Links, which only
  // works when that piece was a whole one.
  if (PieceLength != 0 && PieceLength != kPieceSize) {
    throw TError("DEFLATE compressor: only the last piece may be shorter than 32768 bytes");
  }
  Window.Append(piece, length);
  PieceStart += PieceLength;
  PieceLength = length;
  int32_t* links = Links.get() + kPieceSize;
  std::memcpy(Links.get(), links, kPieceSize * sizeof(int32_t));

  int32_t* heads = Heads.get();
  const uint8_t* b = Window.Buffer;
  const int32_t body = std::max(length - 2, 0);
  for (int32_t i = 0; i < body; ++i) {
    const uint32_t h = HashAt(b[i], b[i + 1], b[i + 2]);
    links[i] = heads[h];
    heads[h] = PieceStart + i;
  }
  // The last two positions hash bytes of the next piece, as many as exist.
  const int32_t lookahead = std::clamp(following, 0, 2);
  auto byte_at = [&](int32_t k) -> uint8_t {
    if (k < length) return b[k];
    return k - length < lookahead ? piece[k] : 0;
  };
  for (int32_t i = body; i < length; ++i) {
    const uint32_t h = HashAt(byte_at(i), byte_at(i + 1), byte_at(i + 2));
    links[i] = heads[h];
    heads[h] = PieceStart + i;
  }
}

uint32_t TMatchSearcher::FindMatch(int32_t i) const {
  const int32_t maximum = std::min(kMaxMatch, PieceLength - i);
  const int32_t pos = PieceStart + i;
  if (maximum < 3 || pos == 0) return 0;
  return SearchChain(Window.Buffer + i, pos, maximum);
}

uint32_t TMatchSearcher::SearchChain(const uint8_t* data, int32_t pos, int32_t maximum) const {
  // Distance 1 first: a run of the byte before pos.
  int32_t best = CountRun(data, data[-1], maximum);
  uint32_t distance = 1;
  // No candidate can be strictly longer than maximum, so the walk cannot
  // change the result then.
  if (best >= GoodLength || best >= maximum) return static_cast<uint32_t>(best) << 16 | distance;

  const int32_t rel = pos - PieceStart;
  const int32_t* links = Links.get() + kPieceSize;
  const int32_t limit = std::max(pos - kPieceSize, 0);
  int32_t c = links[rel];
  // Skip rule: this hash was last seen much further back than the next one.
  if (c < links[rel + 1] - 16384) return static_cast<uint32_t>(best) << 16 | distance;

  const uint8_t* window = Window.Buffer;
  for (uint32_t left = MaxChain; left > 0; --left) {
    if (c < limit) break;
    const int32_t c_rel = c - PieceStart;
    // The window holds the bytes as they stand, also where a candidate runs
    // into the current position, so one plain compare serves every distance.
    // A candidate can only win if it agrees at index best too: test that first.
    const uint8_t* candidate = window + c_rel;
    if (candidate[best] == data[best]) {
      const int32_t f = CompareBytes(candidate, data, maximum);
      if (f > best) {
        best = f;
        distance = static_cast<uint32_t>(pos - c);
        if (f >= GoodLength || f >= maximum) break;
      }
    }
    c = links[c_rel];
  }
  return static_cast<uint32_t>(best) << 16 | distance;
}

}  // namespace vellumark
