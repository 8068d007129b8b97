/*
 * Both reads and writes move the one shared position, so reading back what was just written needs
 * SetPosition first.
 */
#include "platform/byte_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/file_io.h"
#include "platform/save_sink.h"

namespace vellumark {

void TMemoryStream::Write(const void* data, size_t size) {
  if (size == 0) return;
  // A write that ends past the size grows the buffer; a position set beyond the size leaves a
  // zero-filled gap.
  const size_t end = position_ + size;
  if (end > bytes_.size()) bytes_.resize(end);
  std::memcpy(bytes_.data() + position_, data, size);
  position_ = end;
}

size_t TMemoryStream::Read(void* data, size_t size) {
  // At or past the end nothing is copied and 0 is returned.
  if (position_ >= bytes_.size()) return 0;
  const size_t n = std::min(size, bytes_.size() - position_);
  std::memcpy(data, bytes_.data() + position_, n);
  position_ += n;
  return n;
}

TMemoryStream TMemoryStream::LoadFromFile(const std::string& path) {
  return TMemoryStream(ReadWholeFile(path));
}

void TMemoryStream::SaveToFile(const std::string& path) const {
  WriteWholeFile(path, bytes_.data(), bytes_.size());
}

}  // namespace vellumark
