#pragma once
// The unfolding takes indices from the model: faces of a part, corners of a
// line, faces and vertices of an edge, materials of a face. The reader checks
// most of them, but the unfolding must hold on any model, so every index is
// tested with IndexIn right before it is used, and an item whose index fails
// contributes nothing (a material outside the table counts as none).
#include <cstddef>
#include <cstdint>

namespace vellumark {

inline bool IndexIn(int64_t index, size_t count) {
  return index >= 0 && static_cast<uint64_t>(index) < count;
}

}  // namespace vellumark
