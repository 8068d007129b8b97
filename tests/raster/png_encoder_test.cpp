#include "raster/png_encoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/error.h"
#include "support/libpng_tools.h"
#include "support/test_tools.h"

namespace vellumark {
namespace {

using Bytes = std::vector<uint8_t>;

uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

Bytes Encode(const Bytes& pixels, int32_t w, int32_t h) {
  std::unique_ptr<TMemoryStream> s = EncodePng(pixels.data(), w, h);
  EXPECT_EQ(s->Position(), s->Size());
  return s->Bytes();
}

// The filtered image data of a PNG made by EncodePng, after checking the
// chunk layout, every chunk CRC (with zlib's crc32) and the zlib framing
// (inflated with zlib, Adler-32 checked by it).
Bytes CheckLayoutAndInflate(const Bytes& png, int32_t w, int32_t h) {
  static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  EXPECT_GE(png.size(), 63u);
  if (png.size() < 63) return {};
  EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), Bytes(sig, sig + 8));
  EXPECT_EQ(BE32(&png[8]), 13u);
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  EXPECT_EQ(BE32(&png[16]), uint32_t(w));
  EXPECT_EQ(BE32(&png[20]), uint32_t(h));
  EXPECT_EQ(Bytes(png.begin() + 24, png.begin() + 29), (Bytes{8, 2, 0, 0, 0}));
  EXPECT_EQ(BE32(&png[29]), crc32(0, &png[12], 17));
  const uint32_t L = BE32(&png[33]);
  EXPECT_EQ(std::string(png.begin() + 37, png.begin() + 41), "IDAT");
  EXPECT_EQ(png.size(), 57u + L) << "IDAT length field must be the data length";
  if (png.size() != 57u + L) return {};
  EXPECT_EQ(BE32(&png[41 + L]), crc32(0, &png[37], 4 + L));
  const uint8_t iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  EXPECT_EQ(Bytes(png.end() - 12, png.end()), Bytes(iend, iend + 12));
  EXPECT_EQ(png[41], 0x78);
  EXPECT_EQ(png[42], 0xDA);

  Bytes filtered((3 * size_t(w) + 1) * h + 1);
  uLongf outLen = filtered.size();
  EXPECT_EQ(uncompress(filtered.data(), &outLen, &png[41], L), Z_OK) << "zlib rejects the IDAT stream";
  EXPECT_EQ(outLen, filtered.size() - 1);
  filtered.resize(outLen);
  return filtered;
}

// Decodes with libpng's simplified reader; CRC and Adler-32 errors are fatal
// there, and a warning fails the test too.
Bytes DecodeWithLibpng(const Bytes& png, int32_t& w, int32_t& h) {
  test::TLibpngImage image = test::DecodePngWithLibpng(png);
  EXPECT_TRUE(image.Ok) << "libpng: " << image.Message;
  EXPECT_FALSE(image.Warned) << "libpng: " << image.Message;
  w = image.Width;
  h = image.Height;
  return std::move(image.Rgb);
}

TEST(Checksums, Crc32MatchesZlibOnEveryLengthAndOffset) {
  Bytes data((1 << 20) + 64);
  std::mt19937 rng(1);
  for (uint8_t& b : data) b = uint8_t(rng());
  // Short lengths take the byte and 16-byte steps; the longer ones also the
  // three-lane loop over 768-byte stretches, with every kind of rest.
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t len = 0; len < 300; ++len)
      ASSERT_EQ(Crc32Update(0, &data[offset], len), crc32(0, &data[offset], len)) << offset << " " << len;
    for (size_t len : {767, 768, 769, 784, 1535, 1536, 2303 + 16, 4192, (1 << 20) + 37})
      ASSERT_EQ(Crc32Update(0, &data[offset], len), crc32(0, &data[offset], len)) << offset << " " << len;
  }
  // Continuing a CRC over split buffers.
  for (size_t split : {0, 1, 3, 5, 1000}) {
    const uint32_t a = Crc32Update(0, data.data(), split);
    EXPECT_EQ(Crc32Update(a, data.data() + split, 4200 - split), crc32(0, data.data(), 4200)) << split;
  }
  EXPECT_EQ(Crc32Update(0, nullptr, 0), 0u);
  EXPECT_EQ(Crc32Update(0x12345678, nullptr, 99), 0u);
  EXPECT_EQ(Crc32Update(0, reinterpret_cast<const uint8_t*>("IEND"), 4), 0xAE426082u);
}

TEST(Checksums, Adler32MatchesZlibIncludingBlockBoundariesAndWorstCaseBytes) {
  for (uint8_t fill : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x5A)}) {
    Bytes data(300000, fill);
    if (fill == 0x5A) {
      std::mt19937 rng(2);
      for (uint8_t& b : data) b = uint8_t(rng());
    }
    for (size_t len : {0, 1, 2, 4095, 4096, 4097, 5552, 5553, 8192, 65536, 300000}) {
      ASSERT_EQ(Adler32(1, data.data(), len), adler32(1, data.data(), len)) << int(fill) << " " << len;
      // Continued from a value with both halves near the modulus.
      ASSERT_EQ(Adler32(0xFFF0FFF0, data.data(), len), adler32(0xFFF0FFF0, data.data(), len)) << len;
    }
  }
}

TEST(EncodePng, OneRedPixelIsTheExpectedFile) {
  const Bytes png = Encode({255, 0, 0}, 1, 1);
  const Bytes filtered = CheckLayoutAndInflate(png, 1, 1);
  EXPECT_EQ(filtered, (Bytes{0x01, 0xFF, 0x00, 0x00}));  // Sub scores 0, None 255
  ASSERT_EQ(png.size(), 69u);
  EXPECT_EQ(BE32(&png[29]), 0x907753DEu);
  EXPECT_EQ(BE32(&png[33]), 12u);  // 2 + 6 + 4
  EXPECT_EQ(BE32(&png[49]), 0x03050101u);
}

TEST(EncodePng, FilterChoicePerRow) {
  struct Case {
    const char* name;
    int32_t w, h;
    Bytes pixels;
    Bytes filtered;
  } cases[] = {
      {"black/white rows: None then Up",
       2, 2, {0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255},
       {0, 0, 0, 0, 255, 255, 255, 2, 0, 0, 0, 0, 0, 0}},
      {"one pixel wide: always Sub", 1, 3, {9, 200, 3, 250, 1, 7, 0, 0, 0}, {1, 9, 200, 3, 1, 250, 1, 7, 1, 0, 0, 0}},
      {"uniform colour: always Sub", 3, 2, Bytes(18, 77), {1, 77, 77, 77, 0, 0, 0, 0, 0, 0, 1, 77, 77, 77, 0, 0, 0, 0, 0, 0}},
      // Row 0: None (10 + 210) beats Sub (600). Row 1: Sub 600; Up 6, not
      // below the row length 6, so Average (321) and Paeth (6, a tie) are
      // tried too, and Up stays.
      {"earlier type wins a tie", 2, 2, {10, 10, 10, 210, 210, 210, 11, 11, 11, 211, 211, 211},
       {0, 10, 10, 10, 210, 210, 210, 2, 1, 1, 1, 1, 1, 1}},
      // Row 1: Sub scores 3, below the row length 6, so Up (which would
      // score 0) is never tried; None scores 21.
      {"Sub below the row length ends the search", 2, 2, {10, 10, 10, 11, 11, 11, 10, 10, 10, 11, 11, 11},
       {1, 10, 10, 10, 1, 1, 1, 1, 10, 10, 10, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckLayoutAndInflate(Encode(c.pixels, c.w, c.h), c.w, c.h), c.filtered);
  }
}

// Pictures that make every filter type win somewhere: noise, smooth
// gradients, vertical stripes, flat areas and repeated rows.
Bytes TestPicture(int32_t w, int32_t h, uint32_t seed) {
  Bytes px(3 * size_t(w) * h);
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < h; ++y) {
    const int band = (y / 7) % 5;
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[3 * (size_t(y) * w + x)];
      for (int c = 0; c < 3; ++c) {
        switch (band) {
          case 0: p[c] = uint8_t(rng()); break;
          case 1: p[c] = uint8_t(x * (c + 1) + y * 3); break;
          case 2: p[c] = uint8_t((x % 3) * 90 + c); break;
          case 3: p[c] = uint8_t(40 * c); break;
          default: p[c] = uint8_t((x * 7 + y * 5) ^ (x * y)); break;
        }
      }
    }
  }
  return px;
}

TEST(EncodePng, LibpngDecodesEveryShapeToTheGivenPixels) {
  std::set<int> typesSeen;
  struct Size {
    int32_t w, h;
  } sizes[] = {{1, 1}, {1, 37}, {41, 1}, {2, 2}, {17, 5}, {33, 31}, {255, 129}, {1000, 3}, {3, 700}};
  for (const Size& s : sizes) {
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
    const Bytes px = TestPicture(s.w, s.h, s.w * 131 + s.h);
    const Bytes png = Encode(px, s.w, s.h);
    const Bytes filtered = CheckLayoutAndInflate(png, s.w, s.h);
    ASSERT_EQ(filtered.size(), (3 * size_t(s.w) + 1) * s.h);
    for (int32_t y = 0; y < s.h; ++y) {
      const int type = filtered[y * (3 * size_t(s.w) + 1)];
      typesSeen.insert(type);
      if (y == 0) { EXPECT_LE(type, 1) << "row 0 has no row above"; }
      if (s.w == 1) { EXPECT_EQ(type, 1); }
    }
    int32_t w = 0, h = 0;
    EXPECT_EQ(DecodeWithLibpng(png, w, h), px);
    EXPECT_EQ(w, s.w);
    EXPECT_EQ(h, s.h);
  }
  EXPECT_EQ(typesSeen, (std::set<int>{0, 1, 2, 3, 4}));
}

// The filter type the scoring rule picks for row y, evaluated plainly.
int ReferenceFilterType(const Bytes& px, int32_t w, int32_t y) {
  const long n = 3L * w;
  const uint8_t* raw = &px[y * n];
  const uint8_t* up = y > 0 ? raw - n : nullptr;
  auto left = [&](long x) { return x >= 3 ? int(raw[x - 3]) : 0; };
  auto above = [&](long x) { return int(up[x]); };
  auto upLeft = [&](long x) { return x >= 3 ? int(up[x - 3]) : 0; };
  auto paeth = [](int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
  };
  auto score = [&](int type) {
    long s = 0;
    for (long x = 0; x < n; ++x) {
      int pred = 0;
      if (type == 1) {
        if (x < 3) continue;
        pred = left(x);
      } else if (type == 2) {
        pred = above(x);
      } else if (type == 3) {
        pred = (left(x) + above(x)) / 2;
      } else {
        pred = x < 3 ? above(x) : paeth(left(x), above(x), upLeft(x));
      }
      s += std::abs(int(raw[x]) - pred);
    }
    return s;
  };
  long best = 2147483647;
  int type = 0;
  for (int t = 1; t <= (up ? 4 : 1); ++t) {
    if (t > 1 && best < n) break;
    const long sc = score(t);
    if (sc < best) best = sc, type = t;
  }
  if (type == 1) {
    long none = raw[0];
    for (long x = 1; x < n; ++x) none += raw[x] != raw[x - 1] ? raw[x] : 0;
    if (none < best) type = 0;
  }
  return type;
}

TEST(EncodePng, EveryRowGetsTheFilterTheScoringRulePicks) {
  std::mt19937 rng(17);
  std::set<int> typesSeen;
  for (int32_t w : {1, 2, 5, 6, 11, 33, 64, 255}) {
    // The test picture, then low-contrast noise whose scores often land next
    // to the row length, where the search stops early.
    for (int range : {0, 2, 3, 4, 9}) {
      const int32_t h = 40;
      Bytes px = TestPicture(w, h, 1000 + w);
      if (range > 0)
        for (uint8_t& b : px) b = uint8_t(100 + rng() % range);
      const Bytes filtered = CheckLayoutAndInflate(Encode(px, w, h), w, h);
      ASSERT_EQ(filtered.size(), (3 * size_t(w) + 1) * h);
      for (int32_t y = 0; y < h; ++y) {
        const int type = filtered[y * (3 * size_t(w) + 1)];
        typesSeen.insert(type);
        ASSERT_EQ(type, ReferenceFilterType(px, w, y)) << "width " << w << " range " << range << " row " << y;
      }
    }
  }
  EXPECT_EQ(typesSeen, (std::set<int>{0, 1, 2, 3, 4}));
}

TEST(EncodePng, LargestPartImageRoundTrips) {
#ifdef VM_SANITIZED
  const int32_t side = 512;
#else
  const int32_t side = 2048;
#endif
  const Bytes px = TestPicture(side, side, 99);
  const Bytes png = Encode(px, side, side);
  CheckLayoutAndInflate(png, side, side);
  int32_t w = 0, h = 0;
  EXPECT_TRUE(DecodeWithLibpng(png, w, h) == px);
  EXPECT_EQ(w, side);
}

// ImageMagick as a second, independent decoder: it converts the file to raw
// RGB bytes on its standard output.
class EncodePngFiles : public test::TScratchDirTest {};

TEST_F(EncodePngFiles, ImageMagickReadsTheSamePixels) {
  VM_REQUIRE_TOOL("convert");
  const auto path = dir_ / "picture.png";
  struct Size {
    int32_t w, h;
  } sizes[] = {{1, 1}, {7, 1}, {1, 9}, {45, 23}};
  for (const Size& s : sizes) {
    const Bytes px = TestPicture(s.w, s.h, 7 * s.w + s.h);
    const Bytes png = Encode(px, s.w, s.h);
    test::WriteFile(path, std::string(png.begin(), png.end()));
    const test::TCommandResult converted = test::RunCommand("convert " + test::Q(path) + " -depth 8 rgb:- 2>/dev/null");
    EXPECT_EQ(converted.Status, 0);
    EXPECT_EQ(Bytes(converted.Output.begin(), converted.Output.end()), px) << s.w << "x" << s.h;
  }
}

TEST(EncodePng, RefusesSizesItCannotWrite) {
  const uint8_t px[3] = {1, 2, 3};
  struct Case {
    const uint8_t* p;
    int32_t w, h;
  } cases[] = {{px, 0, 1}, {px, 1, 0}, {px, -1, 5}, {px, 5, -1}, {nullptr, 1, 1},
               {px, 30000, 30000}, {px, 715827883, 1}, {px, 1, 2147483647}, {px, 2147483647, 2147483647}};
  for (const Case& c : cases) {
    try {
      EncodePng(c.p, c.w, c.h);
      ADD_FAILURE() << c.w << "x" << c.h << " was accepted";
    } catch (const TError& e) {
      EXPECT_NE(std::string(e.what()).find("PNG image"), std::string::npos) << e.what();
    }
  }
}

// The outside encoder the other tests lean on: what libpng refuses gives an
// empty result by way of libpng's longjmp, which must skip no destructor (the
// sanitized build would report the leak).
TEST(LibpngHelper, RefusedImagesGiveNothing) {
  const std::vector<uint8_t> rgb(12, 7);
  struct Case {
    const char* what;
    int width, height;
    test::TPngOptions options;
  } cases[] = {
      {"zero width", 0, 2, {}},
      {"palette of depth 16", 2, 2, {PNG_COLOR_TYPE_PALETTE, 16, false, -1}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(test::EncodePngWithLibpng(rgb, c.width, c.height, c.options).empty()) << c.what;
  }
  EXPECT_FALSE(test::EncodePngWithLibpng(rgb, 2, 2).empty());
}

}  // namespace
}  // namespace vellumark
