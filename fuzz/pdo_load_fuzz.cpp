// The whole load of a model file from untrusted bytes: reader, texture
// storage and decoder, then the verbose listing of whatever was read. Any
// outcome but a clean load or a TError is a bug.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "pdo/pdo_dump.h"
#include "pdo/pdo_format.h"
#include "support/quiet_parser.h"
#include "platform/byte_stream.h"
#include "platform/error.h"

namespace {

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vellumark;
  // Size limit, for speed: the first 64 KiB of the input. Longer inputs (the
  // real model among the seeds is 153 KiB) are cut there, so they still
  // serve as truncated files.
  size = std::min<size_t>(size, 64 * 1024);
  test::TQuietParser parser;
  parser.LoadBuffer(data, size);
  bool loaded = true;
  try {
    parser.ParseFile();
  } catch (const TError&) {
    loaded = false;
  }
  const TPdoStructure m = parser.GetStructure();
  if (loaded) {
    // Every texture of the model is unpacked and its buffer is as large as
    // its entry says.
    for (int32_t i = 0; i < m.Textures->Count(); ++i) {
      const TTexData* e = m.Textures->Entry(i);
      const uint8_t* pixels = m.Textures->DecodedPixels(i);
      if (!e->Decoded || pixels != e->Pixels.get() || e->PixelsSize != TexturePixelsSize(e->Width, e->Height))
        __builtin_trap();
      volatile uint8_t ends = pixels[0] ^ pixels[e->PixelsSize - 1];  // both ends are readable
      (void)ends;
    }
  }
  // The listing of a partly read model must be as safe as that of a whole one.
  TMemoryStream out;
  DumpHeader(m.Header, out);
  DumpObjects(m.Objects, out);
  DumpMaterials(m.Materials, out);
  DumpUnfoldData(m.UnfoldScale, m.PageBoundingBox, out);
  DumpParts(m.Objects, m.Parts, out);
  DumpTextBlocks(m.TextBlocks, out);
  DumpImages(m.Images, out);
  DumpSettings(m.Settings, out);
  return 0;
}
