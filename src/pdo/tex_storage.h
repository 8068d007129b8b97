#pragma once
// The model's distinct textures, keyed by the last four bytes of their zlib
// stream (the Adler-32 of the unpacked data), unpacked to RGB pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/free_deleter.h"

namespace vellumark {

// A pixel buffer from std::calloc.
using TPixelBuffer = std::unique_ptr<uint8_t[], TFreeDeleter>;

// One distinct texture. Width, Height and PixelsSize describe the buffer the
// storage actually allocated: consumers take pixel sizes from here, never from
// a material or picture that registered the same key with other sizes.
struct TTexData {
  int32_t Width = 0;
  int32_t Height = 0;
  const uint8_t* Data = nullptr;  // zlib stream of the first registration, borrowed
  int32_t DataSize = 0;
  TPixelBuffer Pixels;            // Width * Height * 3 bytes; null until unpacked
  size_t PixelsSize = 0;          // bytes in Pixels
  uint32_t Checksum = 0;
  bool Decoded = false;
};

// The four bytes at offset DataSize - 4 as a big-endian number.
uint32_t StreamChecksum(const uint8_t* data, int32_t data_size);

// Why a texture of these sizes cannot be stored, or null when it can: the
// stream must hold a zlib header and the 4-byte key (6 bytes at least), width
// and height must be positive, and width * height * 3 must be a size that
// data_size bytes of DEFLATE data can yield (at most 1032 output bytes per
// input byte), so a hostile file never makes the storage allocate far more
// than the file itself holds.
const char* TextureSizeProblem(int32_t data_size, int32_t width, int32_t height);

// Bytes of pixels a texture of this size unpacks to (64-bit, no overflow for
// any pair of int32 sizes).
uint64_t TexturePixelsSize(int32_t width, int32_t height);

class TTextureStorage {
 public:
  TTextureStorage() = default;
  virtual ~TTextureStorage() = default;
  TTextureStorage(const TTextureStorage&) = delete;
  TTextureStorage& operator=(const TTextureStorage&) = delete;

  // Index of the entry for this stream (an existing one with the same key, or
  // a new one). Raises TError when TextureSizeProblem() finds one. Only the
  // key is compared: a later stream with the same last four bytes maps to the
  // first entry, whose sizes stay those of the first registration.
  int32_t AddTexture(const uint8_t* data, int32_t data_size, int32_t width, int32_t height);
  // Unpacks every entry not unpacked yet; raises TError on a stream that does
  // not decode (the entries before it stay unpacked).
  void DecodeAll();
  // The entry's RGB buffer, or null for an index outside the storage or an
  // entry not unpacked. Never unpacks anything, so readers on several threads
  // (the exports) can share the storage once DecodeAll has run.
  const uint8_t* DecodedPixels(int32_t index) const;
  // The entry's RGB buffer, unpacking it first if needed (raises TError when
  // it does not decode). Null for an index outside the storage. Unpacking
  // writes to the storage, so this is only for a storage that no other thread
  // reads, or one DecodeAll has unpacked whole (then it only reads). The OBJ
  // export uses it, on the window's thread.
  const uint8_t* GetPixels(int32_t index);

  // The entry, or null for an index outside the storage.
  const TTexData* Entry(int32_t index) const;
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }

 private:
  void DecodeTexture(int32_t index);

  std::vector<TTexData> items_;
};

}  // namespace vellumark
