// The unfolding of a model read from untrusted bytes: every model the reader
// accepts goes through the transform, and small ones through the texture pass
// at a low resolution. Any outcome but success or a TError is a bug.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "pdo/pdo_format.h"
#include "support/quiet_parser.h"
#include "platform/error.h"
#include "platform/parallel_for.h"
#include "unfold/pdo2yox.h"

namespace {

class TCountingProgress : public vellumark::TPartProgressLog {
 public:
  void BeginParts(int32_t count) override { total = count; done = 0; }
  void PartDone() override { ++done; }
  void EndParts() override {
    if (done > total) __builtin_trap();
  }
  int32_t total = 0;
  int32_t done = 0;
};

// Rendering costs up to a 2048 x 2048 image per part; models with more parts
// than this only go through the transform, so each input stays quick.
constexpr size_t kMaxRenderedParts = 4;

// Size limit, for speed: the first 64 KiB of the input, as the reader's own
// target takes. A model many megabytes long spends its time in the reader and
// the texture decoder (fuzzed on their own), not in the unfolding; cut here,
// it costs no more than a short file.
constexpr size_t kMaxInput = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vellumark;
  SetParallelThreadCountForTesting(1);
  size = std::min(size, kMaxInput);
  test::TQuietParser parser;
  parser.LoadBuffer(data, size);
  try {
    parser.ParseFile();
  } catch (const TError&) {
    return 0;
  }
  TCountingProgress progress;
  PdoToYox2dTransform transform(parser.GetStructure(), progress);
  try {
    transform.Transform();
    if (transform.GetParts().size() <= kMaxRenderedParts) {
      transform.RenderTextures(2, false, 1);
      for (const auto& part : transform.GetParts())
        if (!part->TexturePng || part->TextureWidth < 1 || part->TextureHeight < 1) __builtin_trap();
    }
  } catch (const TError&) {
  }
  return 0;
}
