// Greedy LZ77 match finding with hash chains over a 64 KB sliding window.
#include "codec/dict_search.h"

#include <new>
#include <string>

#include "platform/error.h"

namespace vellumark {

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

inline uint32_t HashAt(uint32_t b0, uint32_t b1, uint32_t b2) { return (b2 << 10) ^ (b1 << 5) ^ b0; }

}  // namespace

TMatchSearcher::TMatchSearcher()
    // Links need no initial value: an entry is only read after it was written.
    : Links(std::make_unique_for_overwrite<int32_t[]>(2 * kPieceSize)),
      Heads(static_cast<int32_t*>(std::calloc(kHashSize, sizeof(int32_t)))) {
  if (!Heads) throw std::bad_alloc();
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
  // The links of the previous piece must sit in the other half of Links.
  if (PieceLength != 0 && PieceLength != kPieceSize) {
    throw TError("DEFLATE compressor: only the last piece may be shorter than 32768 bytes");
  }
  Window.Append(piece, length);
  PieceStart += PieceLength;
  PieceLength = length;

  const int32_t start = PieceStart;
  int32_t* links = Links.get() + (start & kLinkMask);
  int32_t* heads = Heads.get();
  const uint8_t* b = Window.Buffer;
  const int32_t body = std::max(length - 2, 0);
  if (body > 0) {
    // Where consecutive positions share a hash (runs of one byte above all),
    // each links to the one before and the head is stored once at the end of
    // the stretch; the result is the same as storing it at every position.
    uint32_t run_hash = HashAt(b[0], b[1], b[2]);
    links[0] = heads[run_hash] - 1;
    int32_t i = 1;
    while (i < body) {
      const uint32_t h = HashAt(b[i], b[i + 1], b[i + 2]);
      if (h != run_hash) {
        heads[run_hash] = start + i;
        links[i] = heads[h] - 1;
        run_hash = h;
        ++i;
        continue;
      }
      links[i] = start + i - 1;
      ++i;
      // Inside a run of one byte value, eight positions at a time: with bytes
      // i - 1 .. i + 10 all equal, positions i .. i + 7 share the run's hash.
      while (i + 11 <= length) {
        const uint64_t pattern = 0x0101010101010101ull * b[i - 1];
        if (dict_detail::Load64(b + i - 1) != pattern || dict_detail::Load64(b + i + 3) != pattern) break;
        for (int32_t k = 0; k < 8; ++k) links[i + k] = start + i - 1 + k;
        i += 8;
      }
    }
    heads[run_hash] = start + body;
  }
  // The last two positions hash bytes of the next piece, as many as exist.
  const int32_t lookahead = std::clamp(following, 0, 2);
  auto byte_at = [&](int32_t k) -> uint32_t {
    if (k < length) return b[k];
    return k - length < lookahead ? piece[k] : 0;
  };
  for (int32_t i = body; i < length; ++i) {
    const uint32_t h = HashAt(byte_at(i), byte_at(i + 1), byte_at(i + 2));
    links[i] = heads[h] - 1;
    heads[h] = start + i + 1;
  }
}

}  // namespace vellumark
