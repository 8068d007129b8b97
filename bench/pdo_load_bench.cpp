// Loading the real sample model (read, parse, unpack its 1024x1024 texture),
// and the texture unpacking alone, beside zlib's inflate of the same streams.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "codec/qiv_decoder.h"
#include "pdo/pdo_format.h"
#include "platform/file_io.h"

namespace {

using namespace vellumark;

// The directory comes from the build as a string literal joined to the path.
const std::string kSample = VM_SHARED_DIR "/samples/br_normal_ver1.pdo";

// Holds the file in memory plus a copy of each texture's compressed stream; a non-empty error
// means loading failed.
struct TSample {
  std::vector<uint8_t> bytes;
  std::vector<std::vector<uint8_t>> streams;  // every texture's zlib stream
  std::vector<size_t> sizes;                  // and its unpacked size
  std::string error;
};

const TSample& Sample() {
  // Loaded once; a TError is caught and kept, so the benchmarks can skip with its message instead
  // of throwing here.
  static const TSample sample = [] {
    TSample s;
    try {
      s.bytes = ReadWholeFile(kSample);
      TPdoParser parser(false);
      parser.LoadBuffer(s.bytes.data(), s.bytes.size());
      parser.ParseFile();
      const TPdoStructure m = parser.GetStructure();
      for (int32_t i = 0; i < m.Textures->Count(); ++i) {
        const TTexData* e = m.Textures->Entry(i);
        // Copied, so the streams stay valid after the parser and structure are destroyed.
        s.streams.emplace_back(e->Data, e->Data + e->DataSize);
        s.sizes.push_back(e->PixelsSize);
      }
    } catch (const TError& e) {
      s.error = e.what();
    }
    return s;
  }();
  return sample;
}

// The sum of the unpacked sizes, used both as the output buffer size and as the bytes processed.
size_t TotalPixels(const TSample& s) {
  size_t total = 0;
  for (size_t n : s.sizes) total += n;
  return total;
}

// Parses from the in-memory copy, so file reading is not timed; bytes processed are unpacked
// texture bytes, which puts the throughput on the same scale as BM_UnpackTextures.
void BM_LoadSample(benchmark::State& state) {
  const TSample& s = Sample();
  if (!s.error.empty()) return state.SkipWithError(("sample not loaded: " + s.error).c_str());
  for (auto _ : state) {
    TPdoParser parser(false);
    parser.LoadBuffer(s.bytes.data(), s.bytes.size());
    parser.ParseFile();
    benchmark::DoNotOptimize(parser.GetStructure().Textures->GetPixels(0));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TotalPixels(s)));
}
BENCHMARK(BM_LoadSample)->Unit(benchmark::kMillisecond);

// Unpacks one zlib stream into size bytes at dst; false when it cannot.
using TUnpack = bool (*)(const std::vector<uint8_t>& stream, uint8_t* dst, size_t size);

bool UnpackOwn(const std::vector<uint8_t>& stream, uint8_t* dst, size_t size) {
  // Past the two-byte zlib header, as the texture storage does.
  QivDecodeBuffer(stream.data() + 2, int32_t(stream.size() - 2), dst, size);
  return true;
}

bool UnpackZlib(const std::vector<uint8_t>& stream, uint8_t* dst, size_t size) {
  // Holds the capacity going in and the number of bytes written coming out.
  uLongf out_size = uLongf(size);
  // uncompress takes the whole zlib stream, header and Adler-32 included, and any result other
  // than Z_OK counts as failure.
  return uncompress(dst, &out_size, stream.data(), uLong(stream.size())) == Z_OK;
}

// Unpacks every texture back to back into one buffer; dst moves on by each texture's size.
void BM_UnpackTextures(benchmark::State& state, TUnpack unpack) {
  const TSample& s = Sample();
  if (!s.error.empty()) return state.SkipWithError(("sample not loaded: " + s.error).c_str());
  std::vector<uint8_t> out(TotalPixels(s));
  for (auto _ : state) {
    uint8_t* dst = out.data();
    for (size_t i = 0; i < s.streams.size(); ++i) {
      if (!unpack(s.streams[i], dst, s.sizes[i])) return state.SkipWithError("the sample's texture does not unpack");
      dst += s.sizes[i];
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
// Both variants run the same loop and differ only in the unpack function passed.
BENCHMARK_CAPTURE(BM_UnpackTextures, own_decoder, UnpackOwn)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UnpackTextures, zlib_inflate, UnpackZlib)->Unit(benchmark::kMillisecond);

}  // namespace

