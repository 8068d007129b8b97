// Encodes fuzzed RGB images and reads every file back with the program's own
// inflater and a plain PNG unfilter: the chunks, checksums and pixels must
// all come back exactly.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/qiv_decoder.h"
#include "raster/png_encoder.h"

using namespace vellumark;

namespace {

uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

int Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Size limit: two sizes and at most the pixels of the largest image.
  if (size > 8 + 3 * 48 * 48) return 0;
  FuzzedDataProvider in(data, size);
  const int32_t w = in.ConsumeIntegralInRange<int32_t>(1, 48);
  const int32_t h = in.ConsumeIntegralInRange<int32_t>(1, 48);
  const size_t n = 3 * size_t(w);
  std::vector<uint8_t> pixels = in.ConsumeRemainingBytes<uint8_t>();
  // Short inputs repeat, so that rows resemble each other as in real images.
  const size_t given = pixels.size();
  pixels.resize(n * h);
  for (size_t i = given; i < pixels.size(); ++i) pixels[i] = given ? pixels[i % given] : uint8_t(i / 7);

  const std::unique_ptr<TMemoryStream> s = EncodePng(pixels.data(), w, h);
  const uint8_t* png = s->Data();
  Check(s->Position() == s->Size() && s->Size() >= 63);
  Check(BE32(png + 16) == uint32_t(w) && BE32(png + 20) == uint32_t(h));
  Check(BE32(png + 29) == Crc32Update(0, png + 12, 17));
  const uint32_t L = BE32(png + 33);
  Check(s->Size() == 57 + size_t(L));
  Check(BE32(png + 41 + L) == Crc32Update(0, png + 37, 4 + L));
  Check(png[41] == 0x78 && png[42] == 0xDA);

  std::vector<uint8_t> filtered((n + 1) * h);
  Check(QivDecodeBuffer(png + 43, int32_t(L - 6), filtered.data(), filtered.size()) == filtered.size());
  Check(BE32(png + 37 + L) == Adler32(1, filtered.data(), uint32_t(filtered.size())));

  std::vector<uint8_t> out(n * h);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t type = filtered[y * (n + 1)];
    const uint8_t* f = &filtered[y * (n + 1) + 1];
    uint8_t* row = &out[y * n];
    const uint8_t* up = y > 0 ? row - n : nullptr;
    Check(type <= 4 && (y > 0 || type <= 1));
    for (size_t x = 0; x < n; ++x) {
      const int a = x >= 3 ? row[x - 3] : 0, b = up ? up[x] : 0, c = up && x >= 3 ? up[x - 3] : 0;
      const int pred = type == 0 ? 0 : type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : Paeth(a, b, c);
      row[x] = uint8_t(f[x] + pred);
    }
  }
  Check(out == pixels);
  return 0;
}
