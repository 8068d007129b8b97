/*
 * Tests CheckPngData, the check run on PNG bytes before they reach the PDF writer, by building
 * files byte by byte. U32, Chunk, Ihdr and Zlib assemble signature, chunks and deflated rows. Each
 * parameterised case pairs bytes with the exact reason the check must give, where an empty reason
 * means accepted. Verdict then requires DrawPngImage to succeed on accepted bytes and to throw
 * TError on refused ones. Two further tests take images from EncodePngWithLibpng, covering every
 * colour type and depth as well as random damage. Whatever the check accepts must decode in libpng
 * and must never end the process in the writer.
 */
#include "vector/png_check.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "platform/error.h"
#include "vector/pdf_writer.h"
#include "vector/vector_test_support.h"

namespace vellumark {
namespace {

using namespace vellumark::test;

// Writes the four bytes most significant first, as PNG stores lengths, sizes and CRCs; each char
// keeps only the low 8 bits of its shift, so 0x00000102 becomes 00 00 01 02.
std::string U32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// The CRC covers type and data but not the length, as PNG requires, so every chunk built here is
// valid; cases that want a bad CRC flip a byte afterwards.
std::string Chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
  return U32(uint32_t(data.size())) + body + U32(crc);
}

// IHDR data is 13 bytes: width and height, then one byte each for depth, colour type, compression,
// filter and interlace. The zero defaults are the only compression and filter methods PNG defines,
// and mean no interlace.
std::string Ihdr(uint32_t width, uint32_t height, int depth, int colour, int compression = 0, int filter = 0,
                 int interlace = 0) {
  return Chunk("IHDR", U32(width) + U32(height) + char(depth) + char(colour) + char(compression) + char(filter) +
                           char(interlace));
}

// compressBound gives a buffer that deflate at level 9 always fits into; compress2 sets size to
// the bytes actually written, and resize trims to them.
std::string Zlib(const std::string& raw) {
  uLongf size = compressBound(raw.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
  out.resize(size);
  return out;
}

// Applied to a zlib stream, the last byte belongs to its Adler-32 checksum, so inflating the
// result fails with "incorrect data check".
std::string CorruptLast(std::string s) {
  s.back() ^= 1;
  return s;
}

// The eight-byte PNG signature; BadSignature changes only its last byte.
const std::string kSig = "\x89PNG\r\n\x1A\n";
// IEND has no data, so it is exactly 12 bytes: zero length, type and CRC. CrcWrong depends on this
// count.
const std::string kIend = Chunk("IEND", "");

// Filtered data of an 8-bit RGB image, every row with filter type `filter`.
std::string Rows(int width, int height, char filter = 0) {
  std::string raw;
  // Each row is one filter byte followed by width*3 samples, all equal to y*40. For 2x2 that is 2
  // rows of 7 bytes, 14 in all, which is what an 8-bit RGB 2x2 image needs; Rows(2, 1) is
  // therefore too little and Rows(2, 5) too much.
  for (int y = 0; y < height; ++y) raw += filter + std::string(size_t(width) * 3, char(y * 40));
  return raw;
}

// A hand-built 2x2 RGB image with the given chunks between IHDR and IEND.
std::string Rgb2x2(const std::string& middle) { return kSig + Ihdr(2, 2, 8, 2) + middle + kIend; }

// One hand-made file, its name for the test, and the reason the check must give for it.
struct TPngCase {
  const char* Name;
  std::string Bytes;
  std::string Reason;  // what the check says; empty: accepted
};

// Makes gtest print the case name instead of dumping the raw bytes when a case fails.
void PrintTo(const TPngCase& c, std::ostream* os) { *os << c.Name; }

class PngCheckTest : public ::testing::TestWithParam<TPngCase> {};

// The verdict with its reason, so that each row fails for the fault its name
// says, and libpng's own on the same bytes where libpng is strict; a file the
// check accepts must also load into a PDF.
TEST_P(PngCheckTest, Verdict) {
  const TPngCase& c = GetParam();
  const auto* data = reinterpret_cast<const uint8_t*>(c.Bytes.data());
  EXPECT_EQ(CheckPngData(data, c.Bytes.size()), c.Reason);
  TPdfWriter writer;
  writer.BeginDocument(false);
  writer.NewPage(210, 297);
  // Acceptance must hold in libpng too, so the check cannot pass anything a strict decoder
  // refuses. A refusal must come back from the writer as a TError and not end the process.
  if (c.Reason.empty()) {
    EXPECT_TRUE(DecodePngWithLibpng(c.Bytes).Ok) << "libpng rejects what the check accepts";
    EXPECT_NO_THROW(writer.DrawPngImage(0, 10, 10, 10, data, int32_t(c.Bytes.size())));
  } else {
    EXPECT_THROW(writer.DrawPngImage(0, 10, 10, 10, data, int32_t(c.Bytes.size())), TError);
  }
}

// Shared IDAT holding the 14 filtered bytes of a 2x2 RGB image. Cases with a different IHDR reuse
// it because they are expected to fail on the header first.
const std::string kIdat = Chunk("IDAT", Zlib(Rows(2, 2)));

// EveryFilterType uses a 2x5 image whose rows start with filter bytes 0 to 4.
// ImpossiblyLargeForItsData declares a million-square RGBA image, so its size passes the range
// check; it must then fail on the tiny shared IDAT as too little data.
INSTANTIATE_TEST_SUITE_P(
    HandMade, PngCheckTest,
    ::testing::Values(
        TPngCase{"Plain", Rgb2x2(kIdat), ""},
        TPngCase{"IdatSplitInMany",
                 Rgb2x2([] {
                   // The zlib stream is split into one IDAT per byte, after an empty IDAT. The
                   // check must join data across chunks and accept zero-length ones.
                   const std::string z = Zlib(Rows(2, 2));
                   std::string out = Chunk("IDAT", "");
                   for (char c : z) out += Chunk("IDAT", std::string(1, c));
                   return out;
                 }()),
                 ""},
        TPngCase{"AncillaryChunksAndTrailingBytes",
                 Rgb2x2(Chunk("tEXt", std::string("Comment\0hi", 10)) + kIdat + Chunk("tIME", "1234567")) + "junk",
                 ""},

        TPngCase{"EveryFilterType",
                 kSig + Ihdr(2, 5, 8, 2) +
                     Chunk("IDAT", Zlib(std::string("\0\0\0\0\0\0\0", 7) + "\1abcdef" + "\2abcdef" + "\3abcdef" +
                                        "\4abcdef")) +
                     kIend,
                 ""},
        TPngCase{"Empty", "", "not a PNG file"},
        TPngCase{"SignatureOnly", kSig, "chunk cut off or IEND missing"},
        TPngCase{"BadSignature", "\x89PNG\r\n\x1A\r" + Ihdr(2, 2, 8, 2) + kIdat + kIend, "not a PNG file"},
        TPngCase{"IhdrNotFirst", kSig + Chunk("tEXt", "a") + Ihdr(2, 2, 8, 2) + kIdat + kIend, "IHDR missing"},
        // 12 bytes, one short: every field but the interlace method.
        TPngCase{"IhdrTooShort", kSig + Chunk("IHDR", U32(2) + U32(2) + std::string("\x08\x02\0\0", 4)) + kIdat + kIend,
                 "IHDR has the wrong length"},
        TPngCase{"ZeroWidth", kSig + Ihdr(0, 2, 8, 2) + kIdat + kIend, "image size out of range"},
        TPngCase{"HugeHeight", kSig + Ihdr(2, 0x80000000u, 8, 2) + kIdat + kIend, "image size out of range"},
        TPngCase{"BitDepth3", kSig + Ihdr(2, 2, 3, 2) + kIdat + kIend, "invalid colour type or bit depth"},
        TPngCase{"RgbDepth4", kSig + Ihdr(2, 2, 4, 2) + kIdat + kIend, "invalid colour type or bit depth"},
        TPngCase{"ColourType5", kSig + Ihdr(2, 2, 8, 5) + kIdat + kIend, "invalid colour type or bit depth"},
        TPngCase{"CompressionMethod1", kSig + Ihdr(2, 2, 8, 2, 1) + kIdat + kIend,
                 "unknown compression or filter method"},
        TPngCase{"FilterMethod1", kSig + Ihdr(2, 2, 8, 2, 0, 1) + kIdat + kIend,
                 "unknown compression or filter method"},
        TPngCase{"InterlaceMethod2", kSig + Ihdr(2, 2, 8, 2, 0, 0, 2) + kIdat + kIend, "unknown interlace method"},
        TPngCase{"PaletteMissing", kSig + Ihdr(2, 2, 8, 3) + Chunk("IDAT", Zlib(std::string(6, '\0'))) + kIend,
                 "PLTE missing"},
        TPngCase{"PaletteBadLength",
                 kSig + Ihdr(2, 2, 8, 3) + Chunk("PLTE", "abcd") + Chunk("IDAT", Zlib(std::string(6, '\0'))) + kIend,
                 "invalid PLTE"},
        TPngCase{"PaletteAfterIdat", Rgb2x2(kIdat + Chunk("PLTE", "abc")), "PLTE out of place"},
        TPngCase{"UnknownCriticalChunk", Rgb2x2(Chunk("ABCD", "") + kIdat), "unknown critical chunk ABCD"},
        TPngCase{"InvalidChunkType", Rgb2x2(Chunk("a1cd", "") + kIdat), "invalid chunk type"},
        TPngCase{"IdatRunBroken",
                 Rgb2x2([] {
                   // Puts a tEXt chunk between the two halves of the stream, breaking the rule
                   // that all IDAT chunks sit together.
                   const std::string z = Zlib(Rows(2, 2));
                   return Chunk("IDAT", z.substr(0, 5)) + Chunk("tEXt", "a") + Chunk("IDAT", z.substr(5));
                 }()),
                 "IDAT chunks not in one run"},
        TPngCase{"NoIdat", Rgb2x2(""), "IDAT missing"},
        TPngCase{"NoIend", kSig + Ihdr(2, 2, 8, 2) + kIdat, "chunk cut off or IEND missing"},
        TPngCase{"CrcWrong", [] {
                   std::string png = Rgb2x2(kIdat);
                   // IEND takes the last 12 bytes, so size - 13 is the final CRC byte of the IDAT
                   // just before it.
                   png[png.size() - 13] ^= 1;  // last byte of the IDAT CRC
                   return png;
                 }(), "IDAT chunk CRC error"},
        TPngCase{"ChunkLongerThanTheFile", kSig + Ihdr(2, 2, 8, 2) + U32(1000) + "IDAT" + "xx",
                 "chunk cut off or IEND missing"},
        TPngCase{"IdatNotZlib", Rgb2x2(Chunk("IDAT", "garbage data here")),
                 "image data does not inflate: incorrect header check"},
        TPngCase{"TooLittleImageData", Rgb2x2(Chunk("IDAT", Zlib(Rows(2, 1)))), "not enough image data"},
        TPngCase{"MoreDataThanTheImageNeeds", Rgb2x2(Chunk("IDAT", Zlib(Rows(2, 5)))), "too much image data"},
        TPngCase{"ChecksumWrong", Rgb2x2(Chunk("IDAT", CorruptLast(Zlib(Rows(2, 2))))),
                 "image data does not inflate: incorrect data check"},
        TPngCase{"StreamEndMissing", Rgb2x2(Chunk("IDAT", Zlib(Rows(2, 2)).substr(0, Zlib(Rows(2, 2)).size() - 4))),
                 "image data cut off before its end"},
        TPngCase{"BytesAfterTheStreamEnd", Rgb2x2(Chunk("IDAT", Zlib(Rows(2, 2))) + Chunk("IDAT", "x")),
                 "data after the end of the image data"},
        TPngCase{"Interlaced", kSig + Ihdr(1, 1, 8, 2, 0, 0, 1) + Chunk("IDAT", Zlib(std::string(4, '\0'))) + kIend,
                 "interlaced images are not supported"},
        TPngCase{"BadFilterType", Rgb2x2(Chunk("IDAT", Zlib(Rows(2, 2, 5)))), "invalid row filter type"},
        TPngCase{"PresetDictionary", Rgb2x2(Chunk("IDAT", std::string("\x78\xBB\0\0\0\0", 6) + Zlib(Rows(2, 2)))),
                 "image data does not inflate: corrupt stream"},
        TPngCase{"ImpossiblyLargeForItsData", kSig + Ihdr(1000000, 1000000, 8, 6) + kIdat + kIend,
                 "not enough image data"},
        TPngCase{"NotEnoughRows", kSig + Ihdr(5, 5, 8, 2) + Chunk("IDAT", Zlib(Rows(5, 4))) + kIend,
                 "not enough image data"}),
    [](const auto& info) { return std::string(info.param.Name); });

// libpng-written images of every colour type and depth are accepted and
// load; interlaced ones, which libHaru cannot read, are refused cleanly.
TEST(PngCheckLibpngTest, AcceptsEveryKindOfImageLibpngWrites) {
  // A colour type with the bit depths PNG allows for it.
  struct TKind {
    int Colour;
    std::vector<int> Depths;
  };
  const TKind kinds[] = {{PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}},
                         {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},
                         {PNG_COLOR_TYPE_RGB, {8, 16}},
                         {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},
                         {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}}};
  // The odd widths make sub-byte depths end their rows part-way through a byte.
  const std::pair<int, int> sizes[] = {{1, 1}, {3, 2}, {7, 9}, {33, 17}};
  TPdfWriter writer;
  writer.BeginDocument(false);
  writer.NewPage(210, 297);
  for (const TKind& kind : kinds) {
    for (int depth : kind.Depths) {
      for (bool interlaced : {false, true}) {
        for (const auto& [w, h] : sizes) {
          std::vector<uint8_t> rgb(size_t(w) * h * 3);
          // Multiplying by 37 and wrapping gives a spread of byte values across the image.
          for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 37);
          const std::string png = EncodePngWithLibpng(rgb, w, h, {kind.Colour, depth, interlaced});
          ASSERT_FALSE(png.empty());
          SCOPED_TRACE(testing::Message() << "colour " << kind.Colour << " depth " << depth << " interlaced "
                                          << interlaced << " " << w << "x" << h);
          const auto* data = reinterpret_cast<const uint8_t*>(png.data());
          // libpng writes valid interlaced files, but the check refuses them with its own reason
          // and the writer must throw.
          if (interlaced) {
            EXPECT_EQ(CheckPngData(data, png.size()), "interlaced images are not supported");
            EXPECT_THROW(writer.DrawPngImage(0, 10, 10, 10, data, int32_t(png.size())), TError);
          } else {
            EXPECT_EQ(CheckPngData(data, png.size()), "");
            EXPECT_NO_THROW(writer.DrawPngImage(0, 10, 10, 10, data, int32_t(png.size())));
          }
        }
      }
    }
  }
}

// Random damage to real images, with the CRC of the damaged chunk mended
// half of the time so the deeper checks are reached: whatever the check
// accepts, libpng decodes, and libHaru loads without ending the process.
TEST(PngCheckLibpngTest, RandomDamageNeverSlipsThrough) {
  // The fixed seed makes every run apply the same damage, so a round number in a failure message
  // can be reproduced.
  std::mt19937 random(20240611);
  std::vector<std::string> originals;
  for (const auto& [colour, depth, interlaced] :
       {std::tuple{PNG_COLOR_TYPE_RGB, 8, false}, {PNG_COLOR_TYPE_PALETTE, 4, false}, {PNG_COLOR_TYPE_GRAY, 16, false},
        {PNG_COLOR_TYPE_RGB_ALPHA, 8, false}}) {
    std::vector<uint8_t> rgb(9 * 7 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 13);
    originals.push_back(EncodePngWithLibpng(rgb, 9, 7, {colour, depth, interlaced}));
  }
  TPdfWriter writer;
  writer.BeginDocument(false);
  writer.NewPage(210, 297);
  int accepted = 0;
#ifdef VM_SANITIZED
  // When VM_SANITIZED is defined, the loop runs a quarter of the rounds.
  const int rounds = 1500;
#else
  const int rounds = 6000;
#endif
  for (int round = 0; round < rounds; ++round) {
    // Cycles through the four originals, one per round.
    std::string png = originals[round % originals.size()];
    const int edits = 1 + int(random() % 3);
    for (int e = 0; e < edits; ++e) {
      // Offsets start at 8, so the signature stays intact and the damage lands inside the chunks.
      const size_t at = 8 + random() % (png.size() - 8);
      // Overwriting one byte, deleting 1 to 4 bytes or inserting one byte; deletions and
      // insertions shift the framing of every chunk after them.
      switch (random() % 3) {
        case 0: png[at] = char(random()); break;
        case 1: png.erase(at, 1 + random() % 4); break;
        default: png.insert(at, 1, char(random())); break;
      }
    }
    if (random() % 2) {
      // Mend every chunk's CRC that still frames up.
      for (size_t pos = 8; pos + 12 <= png.size();) {
        const auto* p = reinterpret_cast<const uint8_t*>(png.data() + pos);
        const uint32_t length = uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
        // Stops at the first chunk whose length runs past the data, leaving it and everything
        // after as they are. The loop condition keeps size - pos - 12 from wrapping below zero.
        if (length > png.size() - pos - 12) break;
        // Recomputes the CRC over type and data and writes it over the four bytes that follow the
        // data.
        const std::string crc = U32(crc32(0, p + 4, length + 4));
        png.replace(pos + 8 + length, 4, crc);
        pos += 12 + length;
      }
    }
    const auto* data = reinterpret_cast<const uint8_t*>(png.data());
    // Only files the check accepts are tested further; refused ones need nothing more.
    if (!CheckPngData(data, png.size()).empty()) continue;
    ++accepted;
    const TLibpngImage decoded = DecodePngWithLibpng(png);
    // Stops at the first accepted file that libpng cannot decode and reports its round.
    ASSERT_TRUE(decoded.Ok) << "round " << round << " " << decoded.Message;
    try {
      writer.DrawPngImage(0, 10, 10, 10, data, int32_t(png.size()));
    } catch (const TError&) {
      // libHaru may refuse an image for reasons of its own; it must not abort.
    }
  }
  // With no accepted files, the decode and load assertions would never have run.
  EXPECT_GT(accepted, 0) << "no damaged image got past the check: the test tests nothing";
}

}  // namespace
}  // namespace vellumark
