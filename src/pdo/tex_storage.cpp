#include "pdo/tex_storage.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "codec/qiv_decoder.h"
#include "platform/error.h"

namespace vellumark {
namespace {

// The most output one input byte of DEFLATE data can stand for: a length-258
// match with one-bit literal/length and distance codes takes two bits.
constexpr uint64_t kMaxInflateRatio = 1032;

// The zlib header in front of the raw DEFLATE data.
constexpr int32_t kZlibHeaderSize = 2;
// The Adler-32 behind it, which is also the storage key.
constexpr int32_t kKeySize = 4;

}  // namespace

uint32_t StreamChecksum(const uint8_t* data, int32_t data_size) {
  const uint8_t* p = data + (data_size - kKeySize);
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

uint64_t TexturePixelsSize(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  return uint64_t(uint32_t(width)) * uint64_t(uint32_t(height)) * 3u;
}

const char* TextureSizeProblem(int32_t data_size, int32_t width, int32_t height) {
  if (data_size < kZlibHeaderSize + kKeySize) return "texture data is too short for a zlib stream";
  if (width < 1 || height < 1) return "texture width or height is below 1";
  const uint64_t deflate_bytes = uint64_t(data_size - kZlibHeaderSize);
  if (TexturePixelsSize(width, height) > deflate_bytes * kMaxInflateRatio)
    return "texture size is larger than its data can hold";
  return nullptr;
}

int32_t TTextureStorage::AddTexture(const uint8_t* data, int32_t data_size, int32_t width, int32_t height) {
  if (const char* problem = TextureSizeProblem(data_size, width, height)) throw TError(problem);
  const uint32_t key = StreamChecksum(data, data_size);
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].Checksum == key) return static_cast<int32_t>(i);

  TTexData item;
  item.Width = width;
  item.Height = height;
  item.Data = data;
  item.DataSize = data_size;
  item.Checksum = key;
  items_.push_back(std::move(item));
  return static_cast<int32_t>(items_.size() - 1);
}

void TTextureStorage::DecodeAll() {
  for (size_t i = 0; i < items_.size(); ++i)
    if (!items_[i].Decoded) DecodeTexture(static_cast<int32_t>(i));
}

const uint8_t* TTextureStorage::DecodedPixels(int32_t index) const {
  const TTexData* item = Entry(index);
  return item != nullptr && item->Decoded ? item->Pixels.get() : nullptr;
}

const uint8_t* TTextureStorage::GetPixels(int32_t index) {
  if (index < 0 || size_t(index) >= items_.size()) return nullptr;
  if (!items_[index].Decoded) DecodeTexture(index);
  return items_[index].Pixels.get();
}

const TTexData* TTextureStorage::Entry(int32_t index) const {
  if (index < 0 || size_t(index) >= items_.size()) return nullptr;
  return &items_[index];
}

void TTextureStorage::DecodeTexture(int32_t index) {
  TTexData& item = items_[index];
  if (item.Pixels == nullptr) {
    const uint64_t size = TexturePixelsSize(item.Width, item.Height);
    // Zero-filled, so bytes that a short stream leaves alone are black
    // (calloc: large buffers come as fresh zero pages, not written twice).
    item.Pixels.reset(static_cast<uint8_t*>(std::calloc(size, 1)));
    if (item.Pixels == nullptr)
      throw TError("Not enough memory to unpack texture " + std::to_string(index));
    item.PixelsSize = size;
  }
  try {
    QivDecodeBuffer(item.Data + kZlibHeaderSize, item.DataSize - kZlibHeaderSize, item.Pixels.get(), item.PixelsSize);
  } catch (const TQivDecodeError& e) {
    throw TError("Texture " + std::to_string(index) + " could not be unpacked: " + e.what());
  }
  item.Decoded = true;
}

}  // namespace vellumark
