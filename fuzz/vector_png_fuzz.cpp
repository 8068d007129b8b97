// PNG data from anywhere, handed to the PDF writer: it must either load or
// raise TError. libHaru lets libpng end the process on data libpng rejects,
// so anything that gets past the writer's check and still aborts is a bug.
// Every input is tried as it is and with the CRC of every chunk that frames
// up made right, so mutations reach the image header and data checks
// instead of stopping at the first wrong CRC.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/error.h"
#include "vector/pdf_writer.h"
#include "vector/png_check.h"

namespace {

uint32_t ReadU32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// A copy of data with the CRC of every whole chunk after the signature
// rewritten; false when there was nothing to mend.
bool MendCrcs(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  out.assign(data, data + size);
  bool changed = false;
  for (size_t pos = 8; size >= 12 && pos <= size - 12;) {
    const uint32_t length = ReadU32(&out[pos]);
    if (length > size - pos - 12) break;
    const uint32_t crc = uint32_t(crc32(0, &out[pos + 4], length + 4));
    uint8_t* at = &out[pos + 8 + length];
    if (ReadU32(at) != crc) {
      at[0] = uint8_t(crc >> 24);
      at[1] = uint8_t(crc >> 16);
      at[2] = uint8_t(crc >> 8);
      at[3] = uint8_t(crc);
      changed = true;
    }
    pos += 12 + size_t(length);
  }
  return changed;
}

void Draw(vellumark::TPdfWriter& writer, const uint8_t* data, size_t size) {
  try {
    writer.DrawPngImage(10, 20, 10, 10, data, static_cast<int32_t>(size));
  } catch (const vellumark::TError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vellumark;
  // Small inputs keep the decoded images (up to 1032 times the input) small.
  if (size > 4096) return 0;
  // One document serves a run of inputs, so most of the time goes to the
  // data; a fresh one now and then keeps the loaded images from piling up.
  static std::unique_ptr<TPdfWriter> writer;
  static int uses = 0;
  if (!writer || ++uses % 64 == 0) {
    writer = std::make_unique<TPdfWriter>();
    writer->BeginDocument(false);
    writer->NewPage(210, 297);
  }
  Draw(*writer, data, size);
  static std::vector<uint8_t> mended;
  if (MendCrcs(data, size, mended)) Draw(*writer, mended.data(), mended.size());
  return 0;
}
