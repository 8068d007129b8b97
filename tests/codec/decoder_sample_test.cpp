// The decoder on a texture stream written by the vendor's own program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "codec/decoder_test_util.h"
#include "support/test_tools.h"

namespace vellumark {
namespace {

using namespace dectest;

struct TZlibStream {
  size_t Offset = 0;
  size_t Length = 0;  // header, data and Adler-32
  Bytes Inflated;
};

// Every complete zlib stream in the file that inflates to more than 1000
// bytes, found by trying zlib at each offset that holds a valid zlib header.
std::vector<TZlibStream> FindZlibStreams(const Bytes& file) {
  std::vector<TZlibStream> found;
  for (size_t i = 0; i + 2 < file.size(); ++i) {
    if (file[i] != 0x78 || ((file[i] << 8) | file[i + 1]) % 31 != 0) continue;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) continue;
    TZlibStream s;
    s.Offset = i;
    z.next_in = const_cast<Bytef*>(file.data() + i);
    z.avail_in = static_cast<uInt>(file.size() - i);
    int rc = Z_OK;
    while (rc == Z_OK && s.Inflated.size() < (64u << 20)) {
      const size_t have = s.Inflated.size();
      s.Inflated.resize(have + (1u << 20));
      z.next_out = s.Inflated.data() + have;
      z.avail_out = 1u << 20;
      rc = inflate(&z, Z_NO_FLUSH);
      s.Inflated.resize(have + (1u << 20) - z.avail_out);
    }
    s.Length = z.total_in;
    inflateEnd(&z);
    if (rc == Z_STREAM_END && s.Inflated.size() > 1000) {
      i += s.Length - 1;
      found.push_back(std::move(s));
    }
  }
  return found;
}

TEST(DecoderSample, TextureStreamOfARealModelDecodesLikeZlib) {
  const std::string path = test::SamplePath("br_normal_ver1.pdo");
  VM_SKIP_WITHOUT_SAMPLE(path);
  std::ifstream in(path, std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  const std::vector<TZlibStream> streams = FindZlibStreams(file);
  ASSERT_FALSE(streams.empty());
  for (const TZlibStream& s : streams) {
    SCOPED_TRACE("stream at offset " + std::to_string(s.Offset));
    // As the texture storage calls it: after the 2-byte header, with the
    // Adler-32 at the end of the range.
    const Bytes body(file.begin() + static_cast<std::ptrdiff_t>(s.Offset + 2),
                     file.begin() + static_cast<std::ptrdiff_t>(s.Offset + s.Length));
    ASSERT_TRUE(DecodesTo(body, s.Inflated));
    const TDecodeResult r = Decode(body, s.Inflated.size());
    const uint8_t* trailer = body.data() + body.size() - 4;
    const uLong key = static_cast<uLong>(trailer[0]) << 24 | trailer[1] << 16 | trailer[2] << 8 | trailer[3];
    EXPECT_EQ(adler32(adler32(0, nullptr, 0), r.Output.data(), static_cast<uInt>(r.Output.size())), key);
  }
}

}  // namespace
}  // namespace vellumark
