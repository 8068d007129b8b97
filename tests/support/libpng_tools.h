#pragma once
// libpng as the outside PNG encoder and decoder of the tests and the
// benchmarks. Without GoogleTest, so that the benchmarks can use it too.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vellumark::test {

struct TPngOptions {
  int ColourType = PNG_COLOR_TYPE_RGB;
  int BitDepth = 8;
  bool Interlaced = false;
  int CompressionLevel = -1;  // zlib's level 0 .. 9; -1 keeps libpng's default
};

// libpng's write structures, released on every way out of the encoder.
struct TLibpngWriter {
  png_structp Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop Info = Png != nullptr ? png_create_info_struct(Png) : nullptr;
  TLibpngWriter() = default;
  TLibpngWriter(const TLibpngWriter&) = delete;
  TLibpngWriter& operator=(const TLibpngWriter&) = delete;
  ~TLibpngWriter() { png_destroy_write_struct(&Png, &Info); }
};

// libpng's write callback: appends to the std::string behind the io pointer.
// Nothing may throw through libpng's C frames, so a failed append becomes
// png_error, called once the exception is gone.
inline void AppendPngBytes(png_structp png, png_bytep data, png_size_t size) {
  bool appended = true;
  try {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), size);
  } catch (...) {
    appended = false;
  }
  if (!appended) png_error(png, "no memory for the encoded image");
}

// A PNG file of 8-bit RGB pixels (rows top to bottom) made by libpng,
// optionally converted to another colour type (grey and palette images take
// the red channel, alpha is opaque). Empty when libpng fails.
inline std::string EncodePngWithLibpng(const uint8_t* rgb, int width, int height, const TPngOptions& options = {}) {
  // Everything with a destructor lives before setjmp: a longjmp from libpng
  // back to it must skip no destructor.
  TLibpngWriter writer;
  std::string out;
  std::vector<std::vector<png_byte>> rows;
  std::vector<png_bytep> row_pointers;
  std::vector<png_color> palette(256);
  if (writer.Png == nullptr || writer.Info == nullptr) return {};
  png_structp png = writer.Png;
  png_infop info = writer.Info;
  if (setjmp(png_jmpbuf(png))) return {};
  png_set_write_fn(png, &out, AppendPngBytes, nullptr);
  if (options.CompressionLevel >= 0) png_set_compression_level(png, options.CompressionLevel);
  png_set_IHDR(png, info, width, height, options.BitDepth, options.ColourType,
               options.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  for (int i = 0; i < 256; ++i) palette[i] = {png_byte(i), 0, 0};
  if (options.ColourType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette.data(), 1 << options.BitDepth);
  png_write_info(png, info);
  if (options.BitDepth < 8) png_set_packing(png);
  if (options.BitDepth == 16) png_set_swap(png);
  if (options.ColourType == PNG_COLOR_TYPE_RGB && options.BitDepth == 8) {
    // The pixels as they are: no conversion to time in the benchmarks.
    for (int y = 0; y < height; ++y) row_pointers.push_back(const_cast<png_bytep>(rgb + size_t(y) * width * 3));
  } else {
    const int channels = options.ColourType == PNG_COLOR_TYPE_RGB         ? 3
                         : options.ColourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                         : options.ColourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                           : 1;
    const int bytes = options.BitDepth == 16 ? 2 : 1;
    const int max_value = (1 << std::min(options.BitDepth, 8)) - 1;
    rows.assign(height, std::vector<png_byte>(size_t(width) * channels * bytes));
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const uint8_t* px = &rgb[(size_t(y) * width + x) * 3];
        for (int c = 0; c < channels; ++c) {
          uint8_t v = c < 3 && channels >= 3                              ? px[c]
                      : c == channels - 1 && (channels == 2 || channels == 4) ? 255
                                                                              : px[0];
          if (options.BitDepth < 8) v = uint8_t(v * max_value / 255);
          for (int b = 0; b < bytes; ++b) rows[y][(size_t(x) * channels + c) * bytes + b] = v;
        }
      }
    }
    for (auto& row : rows) row_pointers.push_back(row.data());
  }
  png_write_image(png, row_pointers.data());
  png_write_end(png, nullptr);
  return out;
}

inline std::string EncodePngWithLibpng(const std::vector<uint8_t>& rgb, int width, int height,
                                       const TPngOptions& options = {}) {
  return EncodePngWithLibpng(rgb.data(), width, height, options);
}

// What libpng's simplified reader made of a PNG file.
struct TLibpngImage {
  bool Ok = false;       // the whole image was read
  bool Warned = false;   // libpng warned (a CRC or checksum problem it passed over, for instance)
  std::string Message;   // libpng's message for the error or warning
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Rgb;  // 8-bit RGB, rows top to bottom, when Ok
};

inline TLibpngImage DecodePngWithLibpng(const void* data, size_t size) {
  TLibpngImage result;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, data, size)) {
    image.format = PNG_FORMAT_RGB;
    result.Width = int(image.width);
    result.Height = int(image.height);
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    result.Ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    if (result.Ok) result.Rgb = std::move(pixels);
  }
  result.Warned = result.Ok && image.warning_or_error != 0;
  result.Message = image.message;
  png_image_free(&image);
  return result;
}

inline TLibpngImage DecodePngWithLibpng(const std::string& bytes) {
  return DecodePngWithLibpng(bytes.data(), bytes.size());
}

inline TLibpngImage DecodePngWithLibpng(const std::vector<uint8_t>& bytes) {
  return DecodePngWithLibpng(bytes.data(), bytes.size());
}

}  // namespace vellumark::test
