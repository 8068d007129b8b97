#pragma once
// A structural check of PNG data before it is handed to a PNG decoder that
// cannot recover from errors: libHaru lets libpng end the whole process on
// data that libpng rejects, so the PDF writer refuses such data first.
#include <cstddef>
#include <cstdint>
#include <string>

namespace vellumark {

// Empty when the size bytes at data form a PNG file that libHaru can load:
// signature, IHDR first and valid, not interlaced, every chunk whole with a
// correct CRC, no unknown critical chunk, PLTE where the colour type needs
// it, IDAT chunks in one run, IEND, and image data that inflates to exactly
// the image's size, with a valid filter type on every row and a complete
// zlib stream. Otherwise a short reason. Works in constant memory whatever
// the image size.
std::string CheckPngData(const uint8_t* data, size_t size);

}  // namespace vellumark
