// The length-limited Huffman code builder: the worked cases of its rules
// (merge order, ties, rescaling, the single-symbol rule) and the properties
// every result must have (a complete prefix code within the limit).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "codec/blocks.h"

namespace vellumark {
namespace {

THuffmanBuilder Built(const std::vector<uint32_t>& freq, int limit, int count, bool single) {
  THuffmanBuilder b;
  b.Init();
  std::copy(freq.begin(), freq.end(), b.Frequencies);
  BuildLengthLimitedCode(b, limit, count, single);
  return b;
}

std::vector<int> Lengths(const THuffmanBuilder& b, int count) {
  std::vector<int> v;
  for (int s = 0; s < count; ++s) v.push_back(b.Codes[s].Length);
  return v;
}

std::vector<int> Codes(const THuffmanBuilder& b, int count) {
  std::vector<int> v;
  for (int s = 0; s < count; ++s) v.push_back(b.Codes[s].Code);
  return v;
}

TEST(EncoderHuffman, ThreeSymbolsMergeLightestFirst) {
  const THuffmanBuilder b = Built({3, 1, 1}, 15, 3, false);
  EXPECT_EQ(b.Nodes[286].LeftChild, 1);
  EXPECT_EQ(b.Nodes[286].RightChild, 2);
  EXPECT_EQ(b.Nodes[287].LeftChild, 286);  // weight 2 before symbol 0's 3
  EXPECT_EQ(b.Nodes[287].RightChild, 0);
  EXPECT_EQ(b.Root, 287);
  EXPECT_EQ(Lengths(b, 3), (std::vector<int>{1, 2, 2}));
  // Canonical 0, 10, 11 sent first bit first: 0, 01, 11.
  EXPECT_EQ(Codes(b, 3), (std::vector<int>{0, 1, 3}));
}

TEST(EncoderHuffman, TiesGoToTheLowerIndex) {
  // Four equal weights: 0+1 first, then 2+3, then the two internal nodes.
  const THuffmanBuilder b = Built({5, 5, 5, 5}, 15, 4, false);
  EXPECT_EQ(b.Nodes[286].LeftChild, 0);
  EXPECT_EQ(b.Nodes[286].RightChild, 1);
  EXPECT_EQ(b.Nodes[287].LeftChild, 2);
  EXPECT_EQ(b.Nodes[287].RightChild, 3);
  EXPECT_EQ(b.Nodes[288].LeftChild, 286);
  EXPECT_EQ(b.Nodes[288].RightChild, 287);
  // A leaf ties with an internal node of the same weight: the leaf goes first.
  const THuffmanBuilder c = Built({1, 1, 2, 9}, 15, 4, false);
  EXPECT_EQ(c.Nodes[287].LeftChild, 2);
  EXPECT_EQ(c.Nodes[287].RightChild, 286);
}

TEST(EncoderHuffman, RescalingRoundsInSinglePrecisionTiesToEven) {
  struct TCase {
    std::vector<uint32_t> in, out;
  };
  const TCase cases[] = {
      {{1000, 10, 1}, {512, 5, 1}},       // ratio 1.953125; 0.512 rounds to 1
      {{1024, 5, 7, 1}, {512, 2, 4, 1}},  // 2.5 -> 2, 3.5 -> 4, 0.5 -> 0 -> 1
      {{512, 3, 0}, {512, 3, 0}},         // nothing above the cap: unchanged
  };
  for (const TCase& c : cases) {
    THuffmanBuilder b;
    b.Init();
    std::copy(c.in.begin(), c.in.end(), b.Frequencies);
    b.ScaleFrequencies(512);
    EXPECT_EQ(std::vector<uint32_t>(b.Frequencies, b.Frequencies + c.out.size()), c.out);
  }
}

TEST(EncoderHuffman, CodeLengthCodeIsLimitedBySuccessiveCaps) {
  // Caps 512 to 64 leave the counts as they are and give 9 bits; cap 32
  // rescales them and the code fits in 7 bits.
  THuffmanBuilder b = Built({1, 1, 2, 3, 5, 8, 13, 21, 34, 55}, 7, 19, false);
  EXPECT_EQ(std::vector<uint32_t>(b.Frequencies, b.Frequencies + 10),
            (std::vector<uint32_t>{1, 1, 1, 2, 3, 5, 8, 12, 20, 32}));
  EXPECT_EQ(Lengths(b, 10), (std::vector<int>{5, 5, 5, 5, 4, 4, 3, 3, 2, 2}));
  // Without the limit the same counts give the plain 9-bit-deep tree.
  b = Built({1, 1, 2, 3, 5, 8, 13, 21, 34, 55}, 15, 19, false);
  EXPECT_EQ(Lengths(b, 10), (std::vector<int>{9, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST(EncoderHuffman, SingleSymbolRule) {
  struct TCase {
    const char* name;
    std::vector<uint32_t> freq;
    int symbol;
  };
  const TCase cases[] = {{"one used symbol", {0, 0, 0, 0, 0, 0, 0, 9}, 7}, {"none used", {}, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const THuffmanBuilder b = Built(c.freq, 15, 30, true);
    for (int s = 0; s < 30; ++s) {
      EXPECT_EQ(b.Codes[s].Length, s == c.symbol ? 1 : 0) << s;
      EXPECT_EQ(b.Codes[s].Code, 0) << s;
    }
  }
  // Two used symbols: an ordinary code.
  const THuffmanBuilder two = Built({0, 4, 0, 1}, 15, 30, true);
  EXPECT_EQ(two.Codes[1].Length, 1);
  EXPECT_EQ(two.Codes[3].Length, 1);
}

// Whatever the counts: a complete prefix code (Kraft sum exactly 1), within
// the limit, with a length for exactly the used symbols, shorter codes for
// more frequent symbols, and codes sent first bit first.
TEST(EncoderHuffman, EveryResultIsACompletePrefixCodeWithinTheLimit) {
  std::mt19937 rng(5);
  struct TUse {
    int count, limit;
  };
  for (int round = 0; round < 200; ++round) {
    for (const TUse use : {TUse{286, 15}, TUse{30, 15}, TUse{19, 7}}) {
      std::vector<uint32_t> freq(use.count);
      const uint32_t spread = 1u << (rng() % 16);
      for (auto& f : freq) f = (rng() % 4 == 0) ? 0 : 1 + rng() % spread;
      freq[0] = std::max(freq[0], 1u);
      freq[1] = std::max(freq[1], 1u);
      if (round % 10 == 0) {  // Fibonacci counts: the deepest trees
        uint32_t a = 1, b = 1;
        for (int s = 0; s < use.count; ++s, b += a, a = b - a) freq[s] = a < 40000 ? a : 0;
      }
      const std::vector<uint32_t> original = freq;
      const THuffmanBuilder built = Built(freq, use.limit, use.count, false);
      double kraft = 0;
      std::vector<std::pair<uint32_t, int>> canonical;  // (code msb-first, length)
      for (int s = 0; s < use.count; ++s) {
        const int len = built.Codes[s].Length;
        ASSERT_EQ(len > 0, original[s] > 0) << "symbol " << s;
        ASSERT_LE(len, use.limit);
        if (len == 0) continue;
        kraft += 1.0 / (1u << len);
        canonical.emplace_back(ReverseBits(built.Codes[s].Code, len), len);
      }
      ASSERT_DOUBLE_EQ(kraft, 1.0);
      // Prefix-free: no code is a prefix of another.
      for (const auto& [c1, l1] : canonical) {
        for (const auto& [c2, l2] : canonical) {
          if (&c1 != &c2 && l1 <= l2) {
            ASSERT_NE(c2 >> (l2 - l1), c1);
          }
        }
      }
      // A more frequent symbol (after rescaling) never gets a longer code.
      const uint32_t* scaled = built.Frequencies;
      for (int s = 0; s < use.count; ++s) {
        for (int t = 0; t < use.count; ++t) {
          if (scaled[t] > 0 && scaled[s] > scaled[t]) {
            ASSERT_LE(built.Codes[s].Length, built.Codes[t].Length);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vellumark
