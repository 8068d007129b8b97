#pragma once
// Where the unfolding and the texture pass report how far they are. The
// export job's tracker implements it; the window polls the tracker.
#include <cstdint>

namespace vellumark {

class TPartProgressLog {
 public:
  virtual ~TPartProgressLog() = default;
  // A pass over count parts begins; no PartDone of it has run yet.
  virtual void BeginParts(int32_t count) = 0;
  // One part of the current pass is finished. Called from several threads at
  // once.
  virtual void PartDone() = 0;
  // Every PartDone of the pass has returned.
  virtual void EndParts() = 0;
};

}  // namespace vellumark
