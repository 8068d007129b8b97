#pragma once
// Byte sinks: every writer in the program writes to one of these, so the
// same writer serves memory buffers in tests and files on disk.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellumark {

class TByteSink {
 public:
  virtual ~TByteSink() = default;
  // Appends size bytes; raises TError when the bytes cannot be stored.
  virtual void Write(const void* data, size_t size) = 0;

  void WriteByte(uint8_t b) { Write(&b, 1); }
  void WriteText(std::string_view text) { Write(text.data(), text.size()); }
};

// A growable in-memory byte stream. Writes go to the current position
// (normally the end); reads come from it.
class TMemoryStream : public TByteSink {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  void Write(const void* data, size_t size) override;
  // Copies up to size bytes from the current position; returns how many.
  size_t Read(void* data, size_t size);

  const uint8_t* Data() const { return bytes_.data(); }
  uint8_t* Data() { return bytes_.data(); }
  size_t Size() const { return bytes_.size(); }
  size_t Position() const { return position_; }
  void SetPosition(size_t position) { position_ = position; }
  void Reserve(size_t capacity) { bytes_.reserve(capacity); }
  void Clear() { bytes_.clear(); position_ = 0; }

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  std::vector<uint8_t> TakeBytes() { position_ = 0; return std::move(bytes_); }
  std::string AsString() const { return std::string(bytes_.begin(), bytes_.end()); }

  // Reads a whole file into a new stream positioned at 0; raises TError.
  static TMemoryStream LoadFromFile(const std::string& path);
  // Writes the whole content to a named file through a TSaveSink;
  // raises TError carrying the system's message.
  void SaveToFile(const std::string& path) const;

 private:
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
};

}  // namespace vellumark
