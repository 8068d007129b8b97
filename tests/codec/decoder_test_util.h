#pragma once
// Helpers for the decoder tests: a bit packer to build DEFLATE streams by
// hand, zlib as the reference compressor, test data, and a decode wrapper.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/qiv_decoder.h"
#include "codec/deflate_tables.h"
#include "codec/vlc.h"

namespace vellumark::dectest {

using Bytes = std::vector<uint8_t>;

// Packs bits least significant first, as DEFLATE sends them.
class TBitPacker {
 public:
  // The low n bits of value, bit 0 first.
  TBitPacker& Bits(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) Bit((value >> i) & 1u);
    return *this;
  }
  // A Huffman code of n bits, most significant bit first.
  TBitPacker& Code(uint32_t code, int n) {
    for (int i = n - 1; i >= 0; --i) Bit((code >> i) & 1u);
    return *this;
  }
  TBitPacker& AlignToByte() {
    while (bit_count_ % 8 != 0) Bit(0);
    return *this;
  }
  TBitPacker& Byte(uint8_t b) { return Bits(b, 8); }
  TBitPacker& Raw(const Bytes& data) {
    for (uint8_t b : data) Byte(b);
    return *this;
  }
  // Block header: BFINAL, then BTYPE.
  TBitPacker& Header(bool final, uint32_t type) { return Bits(final ? 1 : 0, 1).Bits(type, 2); }
  TBitPacker& StoredBlock(bool final, const Bytes& data) {
    Header(final, 0).AlignToByte();
    const uint32_t len = static_cast<uint32_t>(data.size());
    return Bits(len, 16).Bits(len ^ 0xFFFFu, 16).Raw(data);
  }
  // Symbols of the fixed literal/length code.
  TBitPacker& FixedSymbol(uint32_t symbol) {
    if (symbol < 144) return Code(0x30 + symbol, 8);
    if (symbol < 256) return Code(0x190 + symbol - 144, 9);
    if (symbol < 280) return Code(symbol - 256, 7);
    return Code(0xC0 + symbol - 280, 8);
  }
  TBitPacker& FixedLiteral(uint8_t b) { return FixedSymbol(b); }
  TBitPacker& FixedEnd() { return FixedSymbol(256); }
  // A match in a fixed-code block: length symbol and extra bits, distance
  // symbol (5 bits) and extra bits (RFC 1951's tables, as the decoder has them;
  // the zlib tests check those).
  TBitPacker& FixedMatch(uint32_t length, uint32_t distance) {
    int l = 28;
    while (kLengthBase[l] > length) --l;
    FixedSymbol(257 + l).Bits(length - kLengthBase[l], kLengthExtraBits[l]);
    int d = 29;
    while (kDistanceBase[d] > distance) --d;
    return Code(d, 5).Bits(distance - kDistanceBase[d], kDistanceExtraBits[d]);
  }
  // Bytes so far; a partly filled last byte is padded with zeros.
  Bytes Finish() const { return bytes_; }
  size_t BitCount() const { return bit_count_; }

 private:
  void Bit(uint32_t bit) {
    if (bit_count_ % 8 == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<uint8_t>(bit << (bit_count_ % 8));
    ++bit_count_;
  }
  Bytes bytes_;
  size_t bit_count_ = 0;
};

// zlib's compressor: raw DEFLATE (window_bits -15) or a zlib stream (15).
inline Bytes ZlibCompress(const Bytes& data, int level, int strategy, int mem_level = 8, int window_bits = -15) {
  z_stream s{};
  if (deflateInit2(&s, level, Z_DEFLATED, window_bits, mem_level, strategy) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  Bytes out(deflateBound(&s, data.size()) + 64);
  s.next_in = const_cast<Bytef*>(data.data());
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&s, Z_FINISH);
  deflateEnd(&s);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  out.resize(s.total_out);
  return out;
}

struct TDecodeResult {
  size_t Size = 0;
  Bytes Output;  // all capacity bytes of the destination
  std::string Error;  // empty on success
};

// QivDecodeBuffer into a destination prefilled with 0xAA.
inline TDecodeResult Decode(const Bytes& stream, size_t capacity) {
  TDecodeResult r;
  r.Output.assign(capacity, 0xAA);
  try {
    r.Size = QivDecodeBuffer(stream.data(), static_cast<int32_t>(stream.size()), r.Output.data(), capacity);
  } catch (const TQivDecodeError& e) {
    r.Error = e.what();
  }
  return r;
}

// QivDecodeBuffer with room for exactly the expected bytes gives them all.
inline ::testing::AssertionResult DecodesTo(const Bytes& stream, const Bytes& expected) {
  const TDecodeResult r = Decode(stream, expected.size());
  if (!r.Error.empty()) return ::testing::AssertionFailure() << r.Error;
  if (r.Size != expected.size()) {
    return ::testing::AssertionFailure() << "decoded " << r.Size << " bytes, expected " << expected.size();
  }
  const auto diff = std::mismatch(r.Output.begin(), r.Output.end(), expected.begin());
  if (diff.first != r.Output.end()) {
    return ::testing::AssertionFailure() << "first difference at byte " << (diff.first - r.Output.begin());
  }
  return ::testing::AssertionSuccess();
}

// The streaming decoder fed in pieces of the given size; the output is the
// concatenation of every run. Raises TQivDecodeError on a corrupt stream or
// one that ends before its final block, as QivDecodeBuffer does.
inline Bytes DecodeInPieces(const Bytes& stream, size_t piece_size, size_t* max_run = nullptr) {
  Bytes out;
  if (max_run) *max_run = 0;
  const bool finished = QivDecodeInPieces(stream.data(), stream.size(), piece_size, UINT64_MAX, [&](const TQivRun& run) {
    if (max_run) *max_run = std::max(*max_run, static_cast<size_t>(run.Length));
    out.insert(out.end(), run.Data, run.Data + run.Length);
  });
  if (!finished) RaiseQivDecodeError("unexpected end of input");
  return out;
}

inline Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// English-like text: words from a small vocabulary with punctuation.
inline Bytes TextBytes(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"the",   "paper", "model", "fold",   "glue",  "tab",   "edge",   "part",
                                       "cut",   "along", "line",  "valley", "ridge", "sheet", "texture", "a",
                                       "of",    "and",   "to",    "with",   "each",  "face",  "mountain", "page"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    s += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
    const uint32_t r = rng() % 16;
    s += r == 0 ? ".\n" : r == 1 ? ", " : " ";
  }
  return Bytes(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
}

// RGB rows like a texture: gradients with a little noise, some rows repeated.
inline Bytes ImageBytes(int width, int height, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  b.reserve(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    if (y > 0 && rng() % 4 == 0) {
      b.insert(b.end(), b.end() - width * 3, b.end());
      continue;
    }
    for (int x = 0; x < width; ++x) {
      const int n = static_cast<int>(rng() % 5);
      b.push_back(static_cast<uint8_t>(x + n));
      b.push_back(static_cast<uint8_t>(y * 2 + n));
      b.push_back(static_cast<uint8_t>((x ^ y) & 0xF0));
    }
  }
  return b;
}

// Long runs of a few byte values.
inline Bytes RunBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) b.insert(b.end(), std::min<size_t>(n - b.size(), 1 + rng() % 2000), static_cast<uint8_t>(rng() % 3));
  return b;
}

}  // namespace vellumark::dectest
