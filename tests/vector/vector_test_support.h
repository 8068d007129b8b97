#pragma once
// Helpers shared by the vector writer tests: PNG and pixel data made with
// libpng, and PPM renders read back.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/test_tools.h"

namespace vellumark::test {

namespace fs = std::filesystem;

using TempDirTest = TScratchDirTest;

// RGB pixels, rows top to bottom, all of one colour.
inline std::vector<uint8_t> SolidPixels(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> pixels(size_t(width) * height * 3);
  for (size_t i = 0; i < pixels.size(); i += 3) {
    pixels[i] = r;
    pixels[i + 1] = g;
    pixels[i + 2] = b;
  }
  return pixels;
}

struct TPngOptions {
  int ColourType = PNG_COLOR_TYPE_RGB;
  int BitDepth = 8;
  bool Interlaced = false;
};

// A PNG file of 8-bit RGB pixels made by libpng, optionally converted to
// another colour type (grey and palette images take the red channel).
inline std::string EncodePngWithLibpng(const std::vector<uint8_t>& rgb, int width, int height,
                                       const TPngOptions& options = {}) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t size) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), size);
      },
      nullptr);
  png_set_IHDR(png, info, width, height, options.BitDepth, options.ColourType,
               options.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette(256);
  for (int i = 0; i < 256; ++i) palette[i] = {png_byte(i), 0, 0};
  if (options.ColourType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette.data(), 1 << options.BitDepth);
  png_write_info(png, info);
  if (options.BitDepth < 8) png_set_packing(png);
  if (options.BitDepth == 16) png_set_swap(png);
  const int channels = options.ColourType == PNG_COLOR_TYPE_RGB         ? 3
                       : options.ColourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                       : options.ColourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                         : 1;
  const int bytes = options.BitDepth == 16 ? 2 : 1;
  std::vector<std::vector<png_byte>> rows(height, std::vector<png_byte>(size_t(width) * channels * bytes));
  const int max_value = (1 << std::min(options.BitDepth, 8)) - 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* px = &rgb[(size_t(y) * width + x) * 3];
      for (int c = 0; c < channels; ++c) {
        uint8_t v = c < 3 && channels >= 3 ? px[c] : c == channels - 1 && (channels == 2 || channels == 4) ? 255 : px[0];
        if (options.BitDepth < 8) v = uint8_t(v * max_value / 255);
        for (int b = 0; b < bytes; ++b) rows[y][(size_t(x) * channels + c) * bytes + b] = v;
      }
    }
  }
  std::vector<png_bytep> row_pointers;
  for (auto& row : rows) row_pointers.push_back(row.data());
  png_write_image(png, row_pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Decodes a PNG with libpng into 8-bit RGB; false when libpng rejects it.
inline bool DecodePngWithLibpng(const std::string& bytes, std::vector<uint8_t>* rgb = nullptr, int* width = nullptr,
                                int* height = nullptr) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  const bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
  if (ok && rgb) *rgb = std::move(pixels);
  if (width) *width = int(image.width);
  if (height) *height = int(image.height);
  png_image_free(&image);
  return ok;
}

// Reads the pixel at (x, y) of a binary PPM (P6) file as written by
// pdftoppm or ImageMagick.
struct TPpm {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Pixels;
  const uint8_t* At(int x, int y) const { return &Pixels[(size_t(y) * Width + x) * 3]; }
};

inline bool ReadPpm(const fs::path& p, TPpm& ppm) {
  const std::string bytes = ReadFile(p);
  size_t pos = 0;
  auto token = [&]() {
    while (pos < bytes.size() && (isspace(static_cast<unsigned char>(bytes[pos])) || bytes[pos] == '#')) {
      if (bytes[pos] == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      } else {
        ++pos;
      }
    }
    const size_t start = pos;
    while (pos < bytes.size() && !isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
    return bytes.substr(start, pos - start);
  };
  if (token() != "P6") return false;
  ppm.Width = std::stoi(token());
  ppm.Height = std::stoi(token());
  if (std::stoi(token()) != 255) return false;
  ++pos;
  if (bytes.size() - pos < size_t(ppm.Width) * ppm.Height * 3) return false;
  ppm.Pixels.assign(bytes.begin() + pos, bytes.begin() + pos + size_t(ppm.Width) * ppm.Height * 3);
  return true;
}

}  // namespace vellumark::test
