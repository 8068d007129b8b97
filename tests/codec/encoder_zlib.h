#pragma once
// zlib as the independent oracle for the compressor's tests: raw inflate, and
// a walk over the blocks of a raw DEFLATE stream.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/qiv_simple_api.h"
#include "platform/byte_stream.h"

namespace vellumark::test {

// The input compressed by a fresh TLzEncoder at the given level.
inline std::vector<uint8_t> Compress(const std::vector<uint8_t>& input, int level) {
  TMemoryStream stream;
  TLzEncoder encoder(level);
  encoder.EncodeBytesToStream(input.data(), static_cast<int32_t>(input.size()), stream);
  return stream.TakeBytes();
}

struct TInflated {
  bool ok = false;  // zlib reached the end of the final block
  std::string error;
  std::vector<uint8_t> bytes;
  size_t consumed = 0;  // input bytes zlib read
};

// Raw inflate of the whole stream with zlib; expected_size is only a hint.
inline TInflated ZlibInflate(const std::vector<uint8_t>& stream, size_t expected_size) {
  TInflated r;
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return r;
  std::vector<uint8_t> in = stream;
  r.bytes.resize(expected_size + 1024);
  z.next_in = in.data();
  z.avail_in = static_cast<uInt>(in.size());
  int status = Z_OK;
  while (status == Z_OK) {
    if (z.total_out == r.bytes.size()) r.bytes.resize(r.bytes.size() * 2);
    z.next_out = r.bytes.data() + z.total_out;
    z.avail_out = static_cast<uInt>(r.bytes.size() - z.total_out);
    status = inflate(&z, Z_NO_FLUSH);
    if (status == Z_BUF_ERROR && z.avail_in == 0) break;  // stream ended early
    if (status == Z_BUF_ERROR) status = Z_OK;
  }
  r.ok = status == Z_STREAM_END;
  if (!r.ok) r.error = z.msg ? z.msg : "stream not finished (status " + std::to_string(status) + ")";
  r.bytes.resize(z.total_out);
  r.consumed = z.total_in;
  inflateEnd(&z);
  return r;
}

struct TBlockInfo {
  int type;       // 0 stored, 1 fixed codes, 2 dynamic codes
  bool final;
  size_t output;  // bytes the block decodes to
};

// The blocks of a raw DEFLATE stream as zlib sees them: zlib stops at every
// block boundary (Z_BLOCK) and tells how many bits of the last byte it read
// are still unused, which locates the next block header.
inline std::vector<TBlockInfo> ZlibBlocks(const std::vector<uint8_t>& stream, size_t expected_size) {
  std::vector<TBlockInfo> blocks;
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return blocks;
  std::vector<uint8_t> in = stream;
  std::vector<uint8_t> out(expected_size + 1024);
  z.next_in = in.data();
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  size_t header_bit = 0;
  for (;;) {
    if (header_bit + 3 > in.size() * 8) break;
    auto bit = [&](size_t k) { return (in[k / 8] >> (k % 8)) & 1; };
    const bool final = bit(header_bit) != 0;
    const int type = bit(header_bit + 1) | bit(header_bit + 2) << 1;
    const size_t before = z.total_out;
    const int status = inflate(&z, Z_BLOCK);
    if (status != Z_OK && status != Z_STREAM_END) break;
    blocks.push_back({type, final, z.total_out - before});
    // zlib stops once more after the final block, before it notes the end.
    if (final || status == Z_STREAM_END || !(z.data_type & 128)) break;
    header_bit = z.total_in * 8 - static_cast<size_t>(z.data_type & 7);
  }
  inflateEnd(&z);
  return blocks;
}

}  // namespace vellumark::test
