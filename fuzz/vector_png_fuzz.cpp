// PNG data from anywhere, handed to the PDF writer: it must either load or
// raise TError. libHaru lets libpng end the process on data libpng rejects,
// so anything that gets past the writer's check and still aborts is a bug.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/error.h"
#include "vector/pdf_writer.h"
#include "vector/png_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vellumark;
  // Small inputs keep the decoded images (up to 1032 times the input) small.
  if (size > 4096) return 0;
  CheckPngData(data, size);
  // One document serves a run of inputs, so most of the time goes to the
  // data; a fresh one now and then keeps the loaded images from piling up.
  static std::unique_ptr<TPdfWriter> writer;
  static int uses = 0;
  if (!writer || ++uses % 64 == 0) {
    writer = std::make_unique<TPdfWriter>();
    writer->BeginDocument(false);
    writer->NewPage(210, 297);
  }
  try {
    writer->DrawPngImage(10, 20, 10, 10, data, static_cast<int32_t>(size));
  } catch (const TError&) {
  }
  return 0;
}
