// The DEFLATE codec against zlib on the same data in one run:
//   Decode/<data>/{qiv,zlib}    raw inflate of zlib's default-level stream
//   Compress/<data>/{qiv,zlib}  level 2, raw DEFLATE
// Data: a 1024x1024 RGB texture-like image, an A4 page at 150 DPI (white with
// lines and a few textured triangles) and text. Counters: MB/s of
// uncompressed bytes and the compressed size in bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/qiv_decoder.h"
#include "codec/qiv_simple_api.h"
#include "platform/byte_stream.h"

namespace {

using vellumark::QivDecodeBuffer;
using vellumark::TLzEncoder;
using vellumark::TMemoryStream;

// Mixes the 32 bits with xor-shifts and multiplies, so nearby inputs give unrelated outputs; every
// data generator below draws its pseudo-random values from this, which makes each data set the
// same on every run.
uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

// A photographic-looking texture: smooth colour fields with grain.
uint8_t TextureByte(int x, int y, int channel) {
  // The smooth part stays between 48 and 208 (128, plus or minus 50, plus or minus 30), so only
  // the grain can push it toward the ends; at x = y = 0 both sines are 0 and v is exactly 128.
  const double v = 128 + 50 * std::sin(x / 37.0 + channel) * std::cos(y / 53.0) + 30 * std::sin((x + 2 * y) / 91.0);
  // Seed y * 4096 + x * 3 + channel is distinct for every pixel and channel while x * 3 + 2 stays
  // below 4096, which holds for both the 1024 and the 1240 wide images; % 13 - 6 gives grain from
  // -6 to +6.
  const int grain = static_cast<int>(Hash(static_cast<uint32_t>(y * 4096 + x * 3 + channel)) % 13) - 6;
  return static_cast<uint8_t>(std::clamp(static_cast<int>(v) + grain, 0, 255));
}

std::vector<uint8_t> TextureImage() {
  const int size = 1024;
  // Interleaved RGB in rows: byte (y * 1024 + x) * 3 + c, 3,145,728 bytes in all.
  std::vector<uint8_t> rgb(static_cast<size_t>(size) * size * 3);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      for (int c = 0; c < 3; ++c) rgb[(static_cast<size_t>(y) * size + x) * 3 + c] = TextureByte(x, y, c);
    }
  }
  return rgb;
}

// An A4 sheet at 150 DPI (1240 x 1754): mostly white, part outlines and fold
// lines in black, and a few triangles filled with texture.
std::vector<uint8_t> A4Page() {
  const int w = 1240, h = 1754;
  // Every byte starts at 255, so the page is white wherever nothing is drawn.
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3, 255);
  auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    // Clips silently, so lines and triangles may run past the page.
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
    p[0] = r;
    p[1] = g;
    p[2] = b;
  };
  struct P {
    double x, y;
  };
  auto triangle = [&](P a, P b, P c) {
    // Scans only the triangle's bounding box, with coordinates truncated to whole pixels.
    const int x0 = static_cast<int>(std::min({a.x, b.x, c.x})), x1 = static_cast<int>(std::max({a.x, b.x, c.x}));
    const int y0 = static_cast<int>(std::min({a.y, b.y, c.y})), y1 = static_cast<int>(std::max({a.y, b.y, c.y}));
    auto edge = [](P p, P q, double x, double y) { return (q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x); };
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const double e0 = edge(a, b, x, y), e1 = edge(b, c, x, y), e2 = edge(c, a, x, y);
        // Inside when all three edge values share a sign, so either winding fills; pixels exactly
        // on an edge (value 0) are drawn too.
        if ((e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0)) {
          put(x, y, TextureByte(x, y, 0), TextureByte(x, y, 1), TextureByte(x, y, 2));
        }
      }
    }
  };
  auto line = [&](P a, P b, uint8_t grey, bool dashed) {
    // Samples the longer axis once per pixel (plus one), so consecutive samples move at most one
    // pixel and the line has no gaps.
    const int steps = static_cast<int>(std::max(std::abs(b.x - a.x), std::abs(b.y - a.y))) + 1;
    for (int k = 0; k <= steps; ++k) {
      // Drops every other run of 8 samples: k 0 to 7 drawn, 8 to 15 skipped, 16 to 23 drawn.
      if (dashed && (k / 8) % 2) continue;
      const double x = a.x + (b.x - a.x) * k / steps, y = a.y + (b.y - a.y) * k / steps;
      put(static_cast<int>(x), static_cast<int>(y), grey, grey, grey);
      // Each sample is drawn two pixels wide.
      put(static_cast<int>(x) + 1, static_cast<int>(y), grey, grey, grey);
    }
  };
  triangle({150, 200}, {520, 260}, {300, 640});
  triangle({700, 900}, {1100, 980}, {820, 1400});
  triangle({200, 1200}, {450, 1150}, {380, 1600});
  for (int k = 0; k < 60; ++k) {
    // One hash gives the start point (low bits and bits from 11) and the offset to the end (bits
    // from 3 and from 17), each offset in -200 to 199.
    const uint32_t r = Hash(static_cast<uint32_t>(k) + 77);
    const P a{static_cast<double>(r % w), static_cast<double>((r >> 11) % h)};
    const P b{a.x + static_cast<int>((r >> 3) % 400) - 200.0, a.y + static_cast<int>((r >> 17) % 400) - 200.0};
    // Two of every three lines are black and the rest grey 96; every fourth line is dashed.
    line(a, b, k % 3 ? 0 : 96, k % 4 == 0);
  }
  return rgb;
}

std::vector<uint8_t> Text() {
  static const char* words[] = {
      "paper", "model",  "fold",   "flap",  "glue",   "edge",  "part",  "page",   "the",  "of",   "and",  "to",
      "a",     "in",     "is",     "that",  "with",   "cut",   "along", "line",   "each", "face", "mountain",
      "valley", "texture", "print", "sheet", "build", "score", "tab",  "number", "join", "before", "after"};
  const size_t count = sizeof words / sizeof words[0];
  std::string text;
  uint32_t state = 1;
  // Stops at the first word that takes the text to 2 MiB (2,097,152 bytes) or more, so it ends a
  // little past that.
  while (text.size() < (2u << 20)) {
    state = Hash(state + 1);
    text += words[state % count];
    // Bits from 8 choose the separator: a full stop and newline when divisible by 11, otherwise a
    // comma when divisible by 7, otherwise a space.
    text += (state >> 8) % 11 == 0 ? ".\n" : (state >> 8) % 7 == 0 ? ", " : " ";
  }
  return std::vector<uint8_t>(text.begin(), text.end());
}

struct TDataSet {
  const char* name;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> zlib_stream;  // raw DEFLATE, zlib's default level
};

std::vector<uint8_t> ZlibDeflate(const std::vector<uint8_t>& data, int level) {
  z_stream z{};
  // Window bits of -15 make zlib write raw DEFLATE, with no zlib header or Adler-32 trailer.
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound is large enough for the whole input, so the single Z_FINISH call below can finish
  // the stream in one pass.
  std::vector<uint8_t> out(deflateBound(&z, data.size()));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::vector<TDataSet>& DataSets() {
  // Built once, on the first call, and shared by every benchmark; the order of the sets is the
  // index the registrations pass.
  static std::vector<TDataSet> sets = [] {
    std::vector<TDataSet> s;
    s.push_back({"texture_1024x1024_rgb", TextureImage(), {}});
    s.push_back({"a4_page_150dpi_rgb", A4Page(), {}});
    s.push_back({"text", Text(), {}});
    for (TDataSet& d : s) {
      d.zlib_stream = ZlibDeflate(d.bytes, Z_DEFAULT_COMPRESSION);
      // The decoder never reads the last byte of its range (in a texture it
      // is part of the Adler-32): four bytes stand in for that trailer.
      d.zlib_stream.resize(d.zlib_stream.size() + 4, 0);
    }
    return s;
  }();
  return sets;
}

void SetCounters(benchmark::State& state, size_t raw, size_t packed) {
  // kIsIterationInvariantRate multiplies the value by the iterations and divides by the time, so
  // "MB" reads as megabytes of uncompressed data per second.
  state.counters["MB"] = benchmark::Counter(static_cast<double>(raw) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["size"] = static_cast<double>(packed);
}

void DecodeQiv(benchmark::State& state, size_t index) {
  const TDataSet& d = DataSets()[index];
  std::vector<uint8_t> out(d.bytes.size());
  for (auto _ : state) {
    // Decodes into the same buffer on every iteration; its content is checked once, after timing.
    const size_t n = QivDecodeBuffer(d.zlib_stream.data(), static_cast<int32_t>(d.zlib_stream.size()), out.data(), out.size());
    benchmark::DoNotOptimize(n);
  }
  if (out != d.bytes) state.SkipWithError("decoded bytes differ from the input");
  // Minus 4 removes the padding bytes, so "size" is the true compressed size.
  SetCounters(state, d.bytes.size(), d.zlib_stream.size() - 4);
}

void DecodeZlib(benchmark::State& state, size_t index) {
  const TDataSet& d = DataSets()[index];
  std::vector<uint8_t> out(d.bytes.size());
  z_stream z{};
  inflateInit2(&z, -15);
  for (auto _ : state) {
    // Resetting keeps zlib's allocations, so only the inflate itself is timed; raw inflate stops
    // at the final block and leaves the padding unread.
    inflateReset(&z);
    z.next_in = const_cast<Bytef*>(d.zlib_stream.data());
    z.avail_in = static_cast<uInt>(d.zlib_stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    benchmark::DoNotOptimize(inflate(&z, Z_FINISH));
  }
  inflateEnd(&z);
  if (out != d.bytes) state.SkipWithError("inflated bytes differ from the input");
  SetCounters(state, d.bytes.size(), d.zlib_stream.size() - 4);
}

void CompressQiv(benchmark::State& state, size_t index) {
  const TDataSet& d = DataSets()[index];
  TMemoryStream stream;
  // Room for the input plus an eighth plus 1024 bytes is reserved once, before timing starts.
  stream.Reserve(d.bytes.size() + d.bytes.size() / 8 + 1024);
  for (auto _ : state) {
    stream.Clear();
    // Built afresh on every iteration, so the encoder's set-up counts in the time; 2 matches
    // zlib's level in CompressZlib.
    TLzEncoder encoder(2);
    encoder.EncodeBytesToStream(d.bytes.data(), static_cast<int32_t>(d.bytes.size()), stream);
    benchmark::DoNotOptimize(stream.Data());
  }
  // The size is that of the last iteration's output; the compressed bytes are not checked against
  // the input.
  SetCounters(state, d.bytes.size(), stream.Size());
}

void CompressZlib(benchmark::State& state, size_t index) {
  const TDataSet& d = DataSets()[index];
  z_stream z{};
  deflateInit2(&z, 2, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(deflateBound(&z, d.bytes.size()));
  size_t size = 0;
  for (auto _ : state) {
    deflateReset(&z);
    z.next_in = const_cast<Bytef*>(d.bytes.data());
    z.avail_in = static_cast<uInt>(d.bytes.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    benchmark::DoNotOptimize(deflate(&z, Z_FINISH));
    // Kept from the last iteration for the "size" counter.
    size = z.total_out;
  }
  deflateEnd(&z);
  SetCounters(state, d.bytes.size(), size);
}

// Runs during static initialisation, before main calls benchmark::Initialize; index i must name
// the same set as DataSets()[i].
const bool kRegistered = [] {
  const char* names[] = {"texture_1024x1024_rgb", "a4_page_150dpi_rgb", "text"};
  for (size_t i = 0; i < 3; ++i) {
    const std::string n = names[i];
    // Decode pairs are registered first, so each qiv run sits next to its zlib run in the output.
    benchmark::RegisterBenchmark(("Decode/" + n + "/qiv").c_str(), DecodeQiv, i)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Decode/" + n + "/zlib").c_str(), DecodeZlib, i)->Unit(benchmark::kMillisecond);
  }
  for (size_t i = 0; i < 3; ++i) {
    const std::string n = names[i];
    benchmark::RegisterBenchmark(("Compress/" + n + "/qiv").c_str(), CompressQiv, i)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Compress/" + n + "/zlib").c_str(), CompressZlib, i)->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

