/*
 * Checks the Base64 encoder against the standard vectors and against coreutils' output. Each case
 * goes through Encode, so each one also checks that AppendBase64 leaves the text already in the
 * string alone and appends exactly Base64Length bytes.
 */
#include "platform/base64.h"

#include <gtest/gtest.h>

#include "vector/vector_test_support.h"

namespace vellumark {
namespace {

using namespace vellumark::test;

// The prefix is 7 characters, so substr(7) is only the appended text; for example, "fo" leaves the
// 4 characters "Zm8=".
std::string Encode(const std::string& bytes) {
  std::string out = "prefix:";
  AppendBase64(out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  EXPECT_EQ(out.substr(0, 7), "prefix:") << "appends, keeps what was there";
  EXPECT_EQ(out.size() - 7, Base64Length(bytes.size()));
  return out.substr(7);
}

TEST(Base64Test, StandardVectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) EXPECT_EQ(Encode(plain), encoded) << plain;
  // 0xFB 0xFF 0xBF split into the 6-bit values 62, 63, 62, 63, which reaches both symbol
  // characters, '+' and '/'.
  EXPECT_EQ(Encode(std::string("\xFB\xFF\xBF", 3)), "+/+/");
}

// coreutils' base64 without line wrapping, on every byte value and on every
// length of the last group.
TEST_F(TempDirTest, AgreesWithCoreutils) {
  VM_REQUIRE_TOOL("base64");
  std::string bytes;
  for (int i = 0; i < 3 * 256 + 2; ++i) bytes += char((i * 7 + i / 256) & 0xFF);
  // There are 770 bytes, so the lengths are 768 (768 % 3 = 0, a full last group), 769 (one byte
  // left over) and 770 (two left over).
  for (size_t length : {bytes.size() - 2, bytes.size() - 1, bytes.size()}) {
    const std::string part = bytes.substr(0, length);
    WriteFile(dir_ / "in", part);
    const auto result = RunCommand("base64 -w 0 " + Q(dir_ / "in"));
    ASSERT_EQ(result.Status, 0);
    EXPECT_EQ(Encode(part), result.Output) << length;
  }
}

}  // namespace
}  // namespace vellumark
