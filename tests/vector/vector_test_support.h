#pragma once
// Helpers shared by the vector writer tests: pixel data, libpng as the
// outside PNG coder, and PPM renders read back.
#include <gtest/gtest.h>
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

#include "support/libpng_tools.h"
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
