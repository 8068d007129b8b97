// A real model through the unfolding and the texture pass: every kept part
// gets a PNG that libpng reads at the size the part records, and the images
// do not depend on how many threads render them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pdo/pdo_format.h"
#include "support/test_tools.h"
#include "support/thread_count.h"
#include "unfold/pdo2yox.h"
#include "unfold_test_util.h"

namespace vellumark {
namespace {

const std::string kSample = test::SamplePath("br_normal_ver1.pdo");

// The PNG files of every kept part, rendered with the given thread count.
std::vector<std::vector<uint8_t>> RenderSample(int32_t threads, size_t& total_parts) {
  TPdoParser parser(false);
  parser.LoadFile(kSample);
  parser.ParseFile();
  test::TRecordingProgress progress;
  PdoToYox2dTransform t(parser.GetStructure(), progress);
  t.Transform();
  {
    const test::TThreadCount thread_count(threads);
    t.RenderTextures(150, true, 100);
  }
  total_parts = parser.GetStructure().Parts.size();
  EXPECT_EQ(progress.done_at_end.back() - progress.done_at_begin.back(), static_cast<int32_t>(t.GetParts().size()));
  std::vector<std::vector<uint8_t>> pngs;
  for (const auto& part : t.GetParts()) {
    EXPECT_TRUE(part->TexturePng) << part->Name;
    if (!part->TexturePng) continue;
    const test::TDecodedPng png = test::DecodePng(*part->TexturePng);
    EXPECT_TRUE(png.Ok) << part->Name << ": " << png.Error;
    EXPECT_EQ(static_cast<int32_t>(png.Width), part->TextureWidth) << part->Name;
    EXPECT_EQ(static_cast<int32_t>(png.Height), part->TextureHeight) << part->Name;
    pngs.push_back(part->TexturePng->Bytes());
  }
  return pngs;
}

TEST(TexturePassSample, EveryPartGetsAReadablePngWhateverTheThreadCount) {
  VM_SKIP_WITHOUT_SAMPLE(kSample);
  size_t total = 0;
  const std::vector<std::vector<uint8_t>> one = RenderSample(1, total);
  ASSERT_FALSE(one.empty());
  EXPECT_LE(one.size(), total);
  const std::vector<std::vector<uint8_t>> eight = RenderSample(8, total);
  ASSERT_EQ(one.size(), eight.size());
  for (size_t i = 0; i < one.size(); ++i) EXPECT_TRUE(one[i] == eight[i]) << "part " << i << " differs";
}

}  // namespace
}  // namespace vellumark
