// A whole SVG export of a model read from untrusted bytes: reader, unfolding,
// texture pass and vector export into a temporary file. A file that does not
// load, or an export that fails with an error, is fine; a crash, a hang or a
// sanitizer report is not.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/m_export_svg.h"
#include "platform/error.h"
#include "platform/parallel_for.h"
#include "support/quiet_parser.h"

namespace {

// Inputs above this size are the decoder's business; here they only slow the
// run down.
constexpr size_t kMaxInput = 64 * 1024;
// Texture images grow with the square of a part's size: parts of a fuzzed
// model are kept to a few pages, so an image stays a few megabytes.
constexpr double kMaxCoordinate = 400;

bool SmallEnough(const vellumark::TPdoStructure& m) {
  for (const auto& object : m.Objects)
    for (const auto& face : object.Faces)
      for (const auto& v : face.Vertices)
        if (!(std::fabs(v.X) <= kMaxCoordinate && std::fabs(v.Y) <= kMaxCoordinate)) return false;
  return true;
}

std::string TempFile() {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/vm_export_svg_fuzz_" + std::to_string(::getpid()) + ".svg";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vellumark;
  if (size > kMaxInput) return 0;
  static const std::string target = TempFile();
  static const bool once = [] {
    SetParallelThreadCountForTesting(1);
    return true;
  }();
  (void)once;

  test::TQuietParser parser;
  parser.LoadBuffer(data, size);
  try {
    parser.ParseFile();
  } catch (const TError&) {
    return 0;
  }
  const TPdoStructure model = parser.GetStructure();
  if (!SmallEnough(model)) return 0;

  TProgressTracker tracker;
  TExportParams params;
  params.Progress = &tracker;
  params.FileName = target;
  params.Dpi = 100;
  params.MinDpi = 100;
  params.Options = {true, true, true, true, true, true, true};
  try {
    ExportVector(model, params);
    if (tracker.GetState() != TProgressTracker::kFinished) __builtin_trap();
  } catch (const TError&) {
    // A clear failure (no printable area, for one) is an acceptable outcome.
  }
  ::unlink(target.c_str());
  return 0;
}
