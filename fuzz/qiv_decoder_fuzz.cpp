// Fuzz target for the DEFLATE decoder, checked against zlib's inflate.
//
// Input: two bytes giving the destination capacity (little-endian, times 4),
// then the raw DEFLATE stream. The decoder must never crash, and must agree
// with zlib:
//  - where zlib produces at least capacity bytes, the decoder fills the
//    destination with the same bytes and reports no error (it stops there);
//  - where zlib reaches the end of the stream first, the decoder gives the
//    same bytes and count, and zeros behind them;
//  - where zlib fails first, the decoder fails too, leaving a prefix of
//    zlib's output followed by zeros. (zlib also rejects a stored block whose
//    length check word is wrong; the decoder ignores that word, so such a
//    stream is not compared.)
// Every stream is also decoded in small pieces through the streaming decoder,
// which must give the same result as the whole-buffer call. Size limit, for
// speed: streams of at most 8 KiB; the small pieces take every stream across
// many piece boundaries, and the output (up to 256 KiB) still spans several
// output runs.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/qiv_decoder.h"

using vellumark::QivDecodeBuffer;
using vellumark::TQivDecodeError;
using vellumark::TQivRun;

namespace {

constexpr size_t kMaxInput = 2 + 8192;

void Check(bool condition) {
  if (!condition) std::abort();
}

struct TResult {
  bool Ok = false;
  size_t Size = 0;
  std::vector<uint8_t> Output;
};

TResult DecodeWhole(const uint8_t* stream, size_t length, size_t capacity) {
  TResult r;
  r.Output.assign(capacity, 0xAA);
  try {
    r.Size = QivDecodeBuffer(stream, static_cast<int32_t>(length), r.Output.data(), capacity);
    r.Ok = true;
  } catch (const TQivDecodeError&) {
  }
  return r;
}

// The streaming decoder in pieces of piece_size bytes, output limited to capacity.
TResult DecodeStreaming(const uint8_t* stream, size_t length, size_t capacity, size_t piece_size) {
  TResult r;
  try {
    r.Ok = vellumark::QivDecodeInPieces(stream, length, piece_size, capacity, [&](const TQivRun& run) {
      r.Output.insert(r.Output.end(), run.Data, run.Data + run.Length);
    });
  } catch (const TQivDecodeError&) {
  }
  if (r.Output.size() > capacity) r.Output.resize(capacity);
  r.Size = r.Output.size();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > kMaxInput) return 0;
  const size_t capacity = (static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8) * 4;
  const uint8_t* stream = data + 2;
  const size_t length = size - 2;

  const TResult ours = DecodeWhole(stream, length, capacity);

  std::vector<uint8_t> reference(capacity + 1);
  z_stream z{};
  Check(inflateInit2(&z, -15) == Z_OK);
  z.next_in = const_cast<Bytef*>(stream);
  z.avail_in = static_cast<uInt>(length);
  z.next_out = reference.data();
  z.avail_out = static_cast<uInt>(reference.size());
  const int rc = inflate(&z, Z_FINISH);
  const size_t produced = z.total_out;
  const bool stored_length_check = z.msg != nullptr && std::strcmp(z.msg, "invalid stored block lengths") == 0;
  inflateEnd(&z);

  if (produced >= capacity) {
    Check(ours.Ok);
    Check(ours.Size == capacity);
    Check(std::equal(ours.Output.begin(), ours.Output.end(), reference.begin()));
  } else if (rc == Z_STREAM_END) {
    Check(ours.Ok);
    Check(ours.Size == produced);
    Check(std::equal(reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(produced), ours.Output.begin()));
    Check(std::all_of(ours.Output.begin() + static_cast<std::ptrdiff_t>(produced), ours.Output.end(),
                      [](uint8_t b) { return b == 0; }));
  } else if (!stored_length_check) {
    Check(!ours.Ok);
    size_t same = 0;
    while (same < produced && ours.Output[same] == reference[same]) ++same;
    Check(std::all_of(ours.Output.begin() + static_cast<std::ptrdiff_t>(same), ours.Output.end(),
                      [](uint8_t b) { return b == 0; }));
  }

  const size_t piece = 1 + data[0] % 61;
  const TResult streamed = DecodeStreaming(stream, length, capacity, piece);
  Check(streamed.Ok == ours.Ok);
  if (ours.Ok) {
    Check(streamed.Size == ours.Size);
    Check(std::equal(streamed.Output.begin(), streamed.Output.end(), ours.Output.begin()));
  }
  return 0;
}
