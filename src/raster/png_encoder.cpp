#include "raster/png_encoder.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "codec/bitstream.h"
#include "codec/qiv_simple_api.h"
#include "platform/error.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vellumark {

namespace {

// ---------------------------------------------------------------------------
// CRC-32 with tables ("slicing by 16"): T[k][n] is the register after byte n
// and k zero bytes, so the sixteen bytes of one step are looked up
// independently and their entries XORed. One step still waits for the one
// before, so long buffers run three lanes side by side: 3 x kCrcLane bytes at
// a time, the second and third lane from a zero register, joined by moving
// each lane's register over the zero bytes behind it (the register's change
// over zero bytes is linear, so it too is a table lookup per register byte).
// The tables are built at compile time, so they are complete before any code
// (even another file's static initialiser) can encode, and are never written.

constexpr int kCrcSlices = 16;
constexpr uint32_t kCrcLane = 256;

struct TCrc32Tables {
  uint32_t T[kCrcSlices][256];
};

constexpr TCrc32Tables InitCrc32Tables() {
  TCrc32Tables t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t.T[0][n] = c;
  }
  for (int k = 1; k < kCrcSlices; ++k)
    for (uint32_t n = 0; n < 256; ++n) t.T[k][n] = (t.T[k - 1][n] >> 8) ^ t.T[0][t.T[k - 1][n] & 255];
  return t;
}

constexpr TCrc32Tables kCrc = InitCrc32Tables();

// The register after count zero bytes, by register byte: T[j][v] is the
// result for a register holding v in byte j and zeros elsewhere.
struct TCrcZeroTables {
  uint32_t T[4][256];
};

constexpr TCrcZeroTables InitCrcZeroTables(uint32_t count) {
  uint32_t bit_result[32] = {};
  for (int b = 0; b < 32; ++b) {
    uint32_t c = 1u << b;
    for (uint32_t k = 0; k < count; ++k) c = kCrc.T[0][c & 255] ^ (c >> 8);
    bit_result[b] = c;
  }
  TCrcZeroTables z{};
  for (int j = 0; j < 4; ++j) {
    for (uint32_t v = 0; v < 256; ++v) {
      uint32_t c = 0;
      for (int b = 0; b < 8; ++b) {
        if ((v >> b) & 1) c ^= bit_result[8 * j + b];
      }
      z.T[j][v] = c;
    }
  }
  return z;
}

constexpr TCrcZeroTables kCrcOneLaneOfZeros = InitCrcZeroTables(kCrcLane);
constexpr TCrcZeroTables kCrcTwoLanesOfZeros = InitCrcZeroTables(2 * kCrcLane);

inline uint32_t CrcOverZeros(const TCrcZeroTables& z, uint32_t c) {
  return z.T[0][c & 255] ^ z.T[1][(c >> 8) & 255] ^ z.T[2][(c >> 16) & 255] ^ z.T[3][c >> 24];
}

// The contribution of eight bytes (lowest first) to a step that has last - 7
// more bytes after them: byte k is looked up in table last - k.
inline uint32_t CrcSliceStep(uint64_t b, int last) {
  return kCrc.T[last][b & 255] ^ kCrc.T[last - 1][(b >> 8) & 255] ^ kCrc.T[last - 2][(b >> 16) & 255] ^
         kCrc.T[last - 3][(b >> 24) & 255] ^ kCrc.T[last - 4][(b >> 32) & 255] ^ kCrc.T[last - 5][(b >> 40) & 255] ^
         kCrc.T[last - 6][(b >> 48) & 255] ^ kCrc.T[last - 7][b >> 56];
}

// The register after the sixteen bytes at p.
inline uint32_t CrcStep16(uint32_t c, const uint8_t* p) {
  return CrcSliceStep(LoadLE64(p) ^ c, 15) ^ CrcSliceStep(LoadLE64(p + 8), 7);
}

// ---------------------------------------------------------------------------
// Stream helpers

void WriteUInt32BE(TMemoryStream& s, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  s.Write(b, 4);
}

// Appends the CRC-32 of the Length bytes at stream offset Start.
void WritePngChunkCrc(TMemoryStream& s, size_t Start, uint32_t Length) {
  WriteUInt32BE(s, Crc32Update(0, s.Data() + Start, Length));
}

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFFu;  // PNG's limit for a chunk length

// ---------------------------------------------------------------------------
// Row filters. Each writes its filtered row to out and returns its score: the
// sum of the absolute differences before they are reduced modulo 256.

// out[i] = raw[i] - pred[i] (mod 256) for i < count; returns the sum of |raw[i] - pred[i]|.
int64_t DiffRow(const uint8_t* raw, const uint8_t* pred, uint8_t* out, size_t count) {
  int64_t score = 0;
  size_t i = 0;
#if defined(__SSE2__)
  // The sum of absolute differences of unsigned bytes is exactly the score.
  __m128i acc = _mm_setzero_si128();
  for (; i + 16 <= count; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + i));
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pred + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(a, p));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(a, p));
  }
  score = _mm_cvtsi128_si64(acc) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc));
#endif
  for (; i < count; ++i) {
    const int d = int(raw[i]) - int(pred[i]);
    out[i] = static_cast<uint8_t>(d);
    score += std::abs(d);
  }
  return score;
}

// As DiffRow against the predictor floor((left[i] + up[i]) / 2).
int64_t DiffRowAverage(const uint8_t* raw, const uint8_t* left, const uint8_t* up, uint8_t* out, size_t count) {
  int64_t score = 0;
  size_t i = 0;
#if defined(__SSE2__)
  __m128i acc = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  for (; i + 16 <= count; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + i));
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + i));
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i));
    // _mm_avg_epu8 rounds halves up; take the odd bit back off to floor.
    const __m128i p = _mm_sub_epi8(_mm_avg_epu8(l, u), _mm_and_si128(_mm_xor_si128(l, u), one));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(a, p));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(a, p));
  }
  score = _mm_cvtsi128_si64(acc) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc));
#endif
  for (; i < count; ++i) {
    const int d = int(raw[i]) - ((int(left[i]) + int(up[i])) >> 1);
    out[i] = static_cast<uint8_t>(d);
    score += std::abs(d);
  }
  return score;
}

// Row lengths are multiples of 3, so a row has either none or all of the
// first 3 bytes, which have no left neighbour.
int64_t FilterSub(const uint8_t* raw, uint8_t* out, size_t n) {
  std::memcpy(out, raw, 3);
  return DiffRow(raw + 3, raw, out + 3, n - 3);
}

int64_t FilterUp(const uint8_t* raw, const uint8_t* up, uint8_t* out, size_t n) { return DiffRow(raw, up, out, n); }

int64_t FilterAverage(const uint8_t* raw, const uint8_t* up, uint8_t* out, size_t n) {
  int64_t score = 0;
  for (size_t x = 0; x < 3; ++x) {
    const int d = int(raw[x]) - int(up[x] >> 1);
    out[x] = static_cast<uint8_t>(d);
    score += std::abs(d);
  }
  return score + DiffRowAverage(raw + 3, raw, up + 3, out + 3, n - 3);
}

inline int PaethPredictor(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

int64_t FilterPaeth(const uint8_t* raw, const uint8_t* up, uint8_t* out, size_t n) {
  int64_t score = 0;
  for (size_t x = 0; x < 3; ++x) {
    const int d = int(raw[x]) - int(up[x]);
    out[x] = static_cast<uint8_t>(d);
    score += std::abs(d);
  }
  for (size_t x = 3; x < n; ++x) {
    const int d = int(raw[x]) - PaethPredictor(raw[x - 3], up[x], up[x - 3]);
    out[x] = static_cast<uint8_t>(d);
    score += std::abs(d);
  }
  return score;
}

// The unfiltered row's score: its first byte, plus every byte that differs
// from the one before it.
int64_t ScoreNone(const uint8_t* raw, size_t n) {
  int64_t score = raw[0];
  for (size_t x = 1; x < n; ++x) score += raw[x] != raw[x - 1] ? raw[x] : 0;
  return score;
}

// The filtered image: per row the chosen filter type and the filtered bytes.
// Sub is tried first; the costlier filters only while the best score is still
// at least the row length; None only when Sub is the best so far. A type wins
// only with a strictly smaller score.
std::unique_ptr<uint8_t[]> FilterScanlines(const uint8_t* pixels, int32_t width, int32_t height) {
  const size_t n = 3 * static_cast<size_t>(width);
  const int64_t row_length = static_cast<int64_t>(n);
  // Every byte of both buffers is written before it is read.
  std::unique_ptr<uint8_t[]> out(new uint8_t[(n + 1) * static_cast<size_t>(height)]);
  std::unique_ptr<uint8_t[]> work(new uint8_t[4 * n]);  // one work row per filter type 1 .. 4
  uint8_t* rows[5] = {nullptr, work.get(), work.get() + n, work.get() + 2 * n, work.get() + 3 * n};
  for (size_t r = 0; r < static_cast<size_t>(height); ++r) {
    const uint8_t* raw = pixels + r * n;
    const uint8_t* up = r > 0 ? raw - n : nullptr;
    int64_t best = std::numeric_limits<int32_t>::max();
    int type = 0;
    auto consider = [&](int t, int64_t score) {
      if (score < best) {
        best = score;
        type = t;
      }
    };
    consider(1, FilterSub(raw, rows[1], n));
    if (up != nullptr) {
      if (best >= row_length) consider(2, FilterUp(raw, up, rows[2], n));
      if (best >= row_length) consider(3, FilterAverage(raw, up, rows[3], n));
      if (best >= row_length) consider(4, FilterPaeth(raw, up, rows[4], n));
    }
    if (type == 1) consider(0, ScoreNone(raw, n));
    uint8_t* dst = out.get() + r * (n + 1);
    dst[0] = static_cast<uint8_t>(type);
    std::memcpy(dst + 1, type == 0 ? raw : rows[type], n);
  }
  return out;
}

void WriteIhdrChunk(TMemoryStream& s, int32_t width, int32_t height) {
  WriteUInt32BE(s, 13);
  const size_t start = s.Position();
  s.WriteText("IHDR");
  WriteUInt32BE(s, static_cast<uint32_t>(width));
  WriteUInt32BE(s, static_cast<uint32_t>(height));
  const uint8_t fields[5] = {8, 2, 0, 0, 0};  // 8-bit, RGB, deflate, adaptive filters, not interlaced
  s.Write(fields, 5);
  WritePngChunkCrc(s, start, static_cast<uint32_t>(s.Position() - start));
}

// zlib stream of the filtered image: header, raw DEFLATE data, Adler-32.
void WritePngImageData(TMemoryStream& s, const uint8_t* pixels, int32_t width, int32_t height) {
  // EncodePng has checked that the size fits a signed 32-bit count.
  const size_t size = (3 * static_cast<size_t>(width) + 1) * static_cast<size_t>(height);
  std::unique_ptr<uint8_t[]> filtered = FilterScanlines(pixels, width, height);
  const uint32_t adler = Adler32(1, filtered.get(), static_cast<uint32_t>(size));
  {
    TLzEncoder encoder(2);
    encoder.EncodeBytesToStream(filtered.get(), static_cast<int32_t>(size), s);
  }
  filtered.reset();
  WriteUInt32BE(s, adler);
}

void WriteIdatChunk(TMemoryStream& s, const uint8_t* pixels, int32_t width, int32_t height) {
  WriteUInt32BE(s, 0);  // length, filled in below
  const size_t start = s.Position();
  s.WriteText("IDAT");
  // Deflate with a 32 KiB window, no dictionary; the level field says
  // "maximum" whatever level was used, and 0x78DA is a multiple of 31.
  const uint8_t zlib_header[2] = {0x78, 0xDA};
  s.Write(zlib_header, 2);
  WritePngImageData(s, pixels, width, height);
  const size_t n = s.Position() - start;
  if (n - 4 > kMaxChunkLength) throw TError("PNG image data is too large for one chunk");
  WritePngChunkCrc(s, start, static_cast<uint32_t>(n));
  const size_t end = s.Position();
  s.SetPosition(start - 4);
  WriteUInt32BE(s, static_cast<uint32_t>(n - 4));
  s.SetPosition(end);
}

void WriteIendChunk(TMemoryStream& s) {
  WriteUInt32BE(s, 0);
  const size_t start = s.Position();
  s.WriteText("IEND");
  WritePngChunkCrc(s, start, 4);
}

}  // namespace

uint32_t Crc32Update(uint32_t crc, const uint8_t* buffer, uint32_t length) {
  if (buffer == nullptr) return 0;
  uint32_t c = ~crc;
  const uint8_t* p = buffer;
  while (length >= 3 * kCrcLane) {
    uint32_t second = 0, third = 0;
    for (uint32_t k = 0; k < kCrcLane; k += 16) {
      c = CrcStep16(c, p + k);
      second = CrcStep16(second, p + kCrcLane + k);
      third = CrcStep16(third, p + 2 * kCrcLane + k);
    }
    c = CrcOverZeros(kCrcTwoLanesOfZeros, c) ^ CrcOverZeros(kCrcOneLaneOfZeros, second) ^ third;
    p += 3 * kCrcLane;
    length -= 3 * kCrcLane;
  }
  while (length >= 16) {
    c = CrcStep16(c, p);
    p += 16;
    length -= 16;
  }
  while (length-- > 0) c = kCrc.T[0][(c ^ *p++) & 255] ^ (c >> 8);
  return ~c;
}

uint32_t Adler32(uint32_t adler, const uint8_t* buffer, uint32_t length) {
  constexpr uint32_t kBase = 65521;
  constexpr uint32_t kBlock = 4096;  // small enough that the 32-bit sums cannot overflow
  uint32_t s1 = adler & 65535, s2 = adler >> 16;
  const uint8_t* p = buffer;
  while (length > 0) {
    const uint32_t k = length < kBlock ? length : kBlock;
    for (uint32_t i = 0; i < k; ++i) {
      s1 += p[i];
      s2 += s1;
    }
    p += k;
    length -= k;
    s1 %= kBase;
    s2 %= kBase;
  }
  return ((s2 % kBase) << 16) + (s1 % kBase);
}

std::unique_ptr<TMemoryStream> EncodePng(const uint8_t* pixels, int32_t width, int32_t height) {
  if (pixels == nullptr) throw TError("PNG image has no pixels");
  if (width < 1 || height < 1)
    throw TError("PNG image size " + std::to_string(width) + " x " + std::to_string(height) + " is below 1 x 1");
  const uint64_t filtered_size = (3 * uint64_t(width) + 1) * uint64_t(height);
  if (filtered_size > uint64_t(std::numeric_limits<int32_t>::max()))
    throw TError("PNG image size " + std::to_string(width) + " x " + std::to_string(height) + " is too large");

  auto s = std::make_unique<TMemoryStream>();
  s->Write(kSignature, sizeof kSignature);
  WriteIhdrChunk(*s, width, height);
  WriteIdatChunk(*s, pixels, width, height);
  WriteIendChunk(*s);
  return s;
}

}  // namespace vellumark
