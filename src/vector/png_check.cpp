#include "vector/png_check.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace vellumark {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// libpng's default limit on either side; larger images are refused there.
constexpr uint32_t kMaxSide = 1000000;
// DEFLATE never packs more than 258 bytes into 2 bits, so no byte of
// compressed data yields more than 1032 bytes.
constexpr uint64_t kMaxInflateRatio = 1032;

uint32_t ReadU32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

struct TChunk {
  uint32_t Length;
  const uint8_t* Type;
  const uint8_t* Data;
  bool Is(const char* name) const { return std::memcmp(Type, name, 4) == 0; }
};

// Walks the chunks after the signature; each call gives the next whole chunk
// with a correct CRC, or sets an error.
class TChunkReader {
 public:
  TChunkReader(const uint8_t* data, size_t size) : data_(data), size_(size), pos_(8) {}

  bool Next(TChunk& chunk, std::string& error) {
    if (size_ - pos_ < 12) {
      error = "chunk cut off or IEND missing";
      return false;
    }
    const uint8_t* p = data_ + pos_;
    chunk.Length = ReadU32(p);
    chunk.Type = p + 4;
    chunk.Data = p + 8;
    if (chunk.Length > 0x7FFFFFFFu || chunk.Length > size_ - pos_ - 12) {
      error = "chunk cut off";
      return false;
    }
    if (!std::all_of(chunk.Type, chunk.Type + 4, IsLetter)) {
      error = "invalid chunk type";
      return false;
    }
    const uLong crc = crc32(crc32(0, nullptr, 0), chunk.Type, chunk.Length + 4);
    if (crc != ReadU32(chunk.Data + chunk.Length)) {
      error = std::string(reinterpret_cast<const char*>(chunk.Type), 4) + " chunk CRC error";
      return false;
    }
    pos_ += size_t(chunk.Length) + 12;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_;
};

struct THeader {
  uint32_t Width = 0, Height = 0;
  uint8_t BitDepth = 0, ColourType = 0, Interlace = 0;
};

int Channels(uint8_t colour_type) {
  switch (colour_type) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
  }
}

bool DepthAllowed(uint8_t colour_type, uint8_t depth) {
  switch (colour_type) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2: case 4: case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

std::string ParseHeader(const TChunk& chunk, THeader& h) {
  if (chunk.Length != 13) return "IHDR has the wrong length";
  h.Width = ReadU32(chunk.Data);
  h.Height = ReadU32(chunk.Data + 4);
  h.BitDepth = chunk.Data[8];
  h.ColourType = chunk.Data[9];
  h.Interlace = chunk.Data[12];
  if (h.Width == 0 || h.Height == 0 || h.Width > kMaxSide || h.Height > kMaxSide) return "image size out of range";
  if (!DepthAllowed(h.ColourType, h.BitDepth)) return "invalid colour type or bit depth";
  if (chunk.Data[10] != 0 || chunk.Data[11] != 0) return "unknown compression or filter method";
  if (h.Interlace > 1) return "unknown interlace method";
  // libHaru 2.3.0 cannot read interlaced images and fails on them unsafely.
  if (h.Interlace != 0) return "interlaced images are not supported";
  return {};
}

// The rows of the filtered image data, so the filter type byte at the start
// of every row can be checked while the data streams by.
class TRowWalker {
 public:
  explicit TRowWalker(const THeader& h)
      : row_bytes_((uint64_t(h.Width) * Channels(h.ColourType) * h.BitDepth + 7) / 8), rows_left_(h.Height) {}

  // Total bytes of filtered data the decoder reads.
  uint64_t TotalBytes() const { return rows_left_ * (1 + row_bytes_); }

  // False when a row starts with a filter type above 4.
  bool Consume(const uint8_t* data, size_t size) {
    while (size > 0) {
      if (row_left_ == 0) {
        if (rows_left_ == 0 || *data > 4) return false;
        row_left_ = row_bytes_;
        --rows_left_;
        ++data;
        --size;
        continue;
      }
      const uint64_t n = std::min<uint64_t>(row_left_, size);
      row_left_ -= n;
      data += n;
      size -= n;
    }
    return true;
  }

 private:
  uint64_t row_bytes_;
  uint64_t rows_left_;
  uint64_t row_left_ = 0;
};

// Inflates the whole IDAT run: exactly the image's filtered rows, each with a
// valid filter type, then the end of the zlib stream with its checksum, and
// nothing after it.
std::string CheckImageData(const uint8_t* data, size_t size, const THeader& header, uint64_t idat_bytes) {
  TRowWalker rows(header);
  uint64_t remaining = rows.TotalBytes();
  if (remaining > idat_bytes * kMaxInflateRatio + kMaxInflateRatio) return "not enough image data";

  z_stream z{};
  // Window size 0: take it from the stream header, as libpng does.
  if (inflateInit2(&z, 0) != Z_OK) return "cannot start the image data check";
  struct TEnd {
    z_stream& z;
    ~TEnd() { inflateEnd(&z); }
  } end{z};

  uint8_t out[1 << 16];
  TChunkReader reader(data, size);
  TChunk chunk{};
  std::string error;
  bool in_run = false, stream_ended = false;
  for (;;) {
    if (z.avail_in == 0) {
      // The chunks were checked before: all are whole and the IDATs touch.
      if (!reader.Next(chunk, error)) return error;
      if (!chunk.Is("IDAT")) {
        if (!in_run) continue;
        break;
      }
      in_run = true;
      z.next_in = const_cast<Bytef*>(chunk.Data);
      z.avail_in = chunk.Length;
      continue;
    }
    if (stream_ended) return "data after the end of the image data";
    z.next_out = out;
    z.avail_out = sizeof out;
    const int status = inflate(&z, Z_NO_FLUSH);
    const size_t produced = sizeof out - z.avail_out;
    if (produced > remaining) return "too much image data";
    if (!rows.Consume(out, produced)) return "invalid row filter type";
    remaining -= produced;
    if (status == Z_STREAM_END) {
      if (remaining > 0) return "not enough image data";
      stream_ended = true;
      continue;
    }
    if (status == Z_BUF_ERROR && z.avail_in == 0) continue;  // wants the next IDAT
    if (status != Z_OK) return std::string("image data does not inflate: ") + (z.msg ? z.msg : "corrupt stream");
  }
  if (remaining > 0) return "not enough image data";
  if (!stream_ended) return "image data cut off before its end";
  return {};
}

}  // namespace

std::string CheckPngData(const uint8_t* data, size_t size) {
  if (data == nullptr || size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0) {
    return "not a PNG file";
  }
  TChunkReader reader(data, size);
  TChunk chunk{};
  std::string error;
  THeader header;
  bool have_header = false, have_palette = false, idat_done = false, in_idat = false;
  uint64_t idat_bytes = 0;
  for (;;) {
    if (!reader.Next(chunk, error)) return error;
    if (!have_header) {
      if (!chunk.Is("IHDR")) return "IHDR missing";
      error = ParseHeader(chunk, header);
      if (!error.empty()) return error;
      have_header = true;
      continue;
    }
    if (in_idat && !chunk.Is("IDAT")) {
      in_idat = false;
      idat_done = true;
    }
    if (chunk.Is("IEND")) break;
    if (chunk.Is("IHDR")) return "IHDR repeated";
    if (chunk.Is("PLTE")) {
      if (have_palette || in_idat || idat_done) return "PLTE out of place";
      if (header.ColourType == 0 || header.ColourType == 4) return "PLTE in a grey image";
      if (chunk.Length == 0 || chunk.Length > 768 || chunk.Length % 3 != 0) return "invalid PLTE";
      have_palette = true;
    } else if (chunk.Is("IDAT")) {
      if (idat_done) return "IDAT chunks not in one run";
      if (header.ColourType == 3 && !have_palette) return "PLTE missing";
      in_idat = true;
      idat_bytes += chunk.Length;
    } else if (chunk.Type[0] >= 'A' && chunk.Type[0] <= 'Z') {
      return "unknown critical chunk " + std::string(reinterpret_cast<const char*>(chunk.Type), 4);
    }
  }
  if (!in_idat && !idat_done) return "IDAT missing";
  return CheckImageData(data, size, header, idat_bytes);
}

}  // namespace vellumark
