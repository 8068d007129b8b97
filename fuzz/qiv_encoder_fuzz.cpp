// Round trip of the DEFLATE compressor: compress, inflate with zlib, compare.
// Byte 0 picks the level (and fixed codes only); byte 1 how often the rest
// is repeated (bits 0-5), whether every other copy is changed (bit 6) and
// how far (bit 7), so that small inputs also reach piece and block boundaries.
// Size limits, for speed: at most 4 KiB of input, repeated up to 4 KiB, or
// with bit 7 up to just past the first piece boundary (32768 bytes), where a
// first piece of more than 4096 tokens closes its own block (or is sent
// stored) and the next block begins.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "codec/qiv_encoder.h"
#include "codec/qiv_simple_api.h"
#include "platform/byte_stream.h"

namespace {

constexpr size_t kMaxInput = 2 + 4096;

std::vector<uint8_t> Compress(const std::vector<uint8_t>& data, int level, bool fixed_only) {
  if (!fixed_only) {
    vellumark::TMemoryStream stream;
    vellumark::TLzEncoder encoder(level);
    const int32_t written = encoder.EncodeBytesToStream(data.data(), static_cast<int32_t>(data.size()), stream);
    if (static_cast<size_t>(written) != stream.Size()) std::abort();
    return stream.TakeBytes();
  }
  vellumark::TQivEncoder encoder(level, true);
  std::vector<uint8_t> out;
  const int32_t size = static_cast<int32_t>(data.size());
  for (int32_t done = 0; done < size; done += vellumark::TQivEncoder::kPieceSize) {
    const int32_t length = std::min(size - done, vellumark::TQivEncoder::kPieceSize);
    if (done + length == size) encoder.SetLastInput();
    const vellumark::TEncodedRun run = encoder.EncodeChunk(data.data() + done, length, size - done - length);
    out.insert(out.end(), run.Data, run.Data + run.Length);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > kMaxInput) return 0;
  const int level = data[0] % 9;
  const bool fixed_only = (data[0] & 0x80) != 0;
  const size_t repeats = 1 + data[1] % 64;
  std::vector<uint8_t> input;
  const size_t cap = (data[1] & 0x80) != 0 ? vellumark::TQivEncoder::kPieceSize + 64 : 4096;
  for (size_t r = 0; r < repeats && input.size() < cap; ++r) {
    for (size_t k = 2; k < size; ++k) input.push_back(static_cast<uint8_t>(data[k] + (((data[1] & 0x40) && (r & 1)) ? 1 : 0)));
  }
  if (input.size() > cap) input.resize(cap);

  const std::vector<uint8_t> packed = Compress(input, level, fixed_only);
  if (input.empty()) {
    if (!packed.empty()) std::abort();
    return 0;
  }
  std::vector<uint8_t> back(input.size() + 1);
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) std::abort();
  std::vector<uint8_t> in = packed;
  z.next_in = in.data();
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = back.data();
  z.avail_out = static_cast<uInt>(back.size());
  const int status = inflate(&z, Z_FINISH);
  const size_t produced = z.total_out;
  const size_t consumed = z.total_in;
  inflateEnd(&z);
  if (status != Z_STREAM_END || produced != input.size() || consumed != packed.size() ||
      !std::equal(input.begin(), input.end(), back.begin())) {
    std::fprintf(stderr, "round trip failed: level %d, fixed %d, %zu bytes, zlib status %d, %zu out, %zu of %zu in\n",
                 level, fixed_only, input.size(), status, produced, consumed, packed.size());
    std::abort();
  }
  return 0;
}
