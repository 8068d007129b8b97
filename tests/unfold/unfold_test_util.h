#pragma once
// Helpers of the unfolding tests: a progress sink that records what it is
// told, and libpng's reading of a part's PNG.
#include <png.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/byte_stream.h"
#include "platform/error.h"
#include "unfold/progress_report.h"

namespace vellumark::test {

// Counts the calls of each pass; PartDone can be made to fail on its n-th
// call (counted over every thread).
class TRecordingProgress : public TPartProgressLog {
 public:
  void BeginParts(int32_t count) override {
    std::lock_guard<std::mutex> hold(lock_);
    totals.push_back(count);
    done_at_begin.push_back(done.load());
  }
  void PartDone() override {
    const int32_t n = done.fetch_add(1) + 1;
    if (n == fail_at) throw TError("progress refused part " + std::to_string(n));
  }
  void EndParts() override {
    std::lock_guard<std::mutex> hold(lock_);
    done_at_end.push_back(done.load());
  }

  std::vector<int32_t> totals;         // one per BeginParts
  std::vector<int32_t> done_at_begin;  // PartDone calls before each BeginParts
  std::vector<int32_t> done_at_end;    // PartDone calls before each EndParts
  std::atomic<int32_t> done{0};
  int32_t fail_at = 0;                 // 0: never fail

 private:
  std::mutex lock_;
};

// A PNG as libpng decodes it into 8-bit RGB; Ok false when libpng refuses it.
struct TDecodedPng {
  bool Ok = false;
  std::string Error;
  uint32_t Width = 0;
  uint32_t Height = 0;
  std::vector<uint8_t> Rgb;
};

inline TDecodedPng DecodePng(const TMemoryStream& png) {
  TDecodedPng out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.Data(), png.Size())) {
    out.Error = image.message;
    return out;
  }
  image.format = PNG_FORMAT_RGB;
  out.Rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.Rgb.data(), 0, nullptr)) {
    out.Error = image.message;
    png_image_free(&image);
    return out;
  }
  out.Ok = true;
  out.Width = image.width;
  out.Height = image.height;
  return out;
}

}  // namespace vellumark::test
