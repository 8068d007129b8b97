// The match finder: the word-wide compares against a byte-by-byte count, and
// the search rules that decide which match a position gets.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/dict_search.h"
#include "platform/error.h"

namespace vellumark {
namespace {

TEST(EncoderSearch, CompareBytesAndCountRunStopAtTheFirstDifferenceOrMaximum) {
  std::mt19937 rng(1);
  for (int maximum : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 258}) {
    for (int differ_at : {0, 1, 6, 7, 8, 9, 31, 257, 300}) {
      // Exact-size heap blocks: the sanitizers catch a read past maximum.
      auto a = std::make_unique<uint8_t[]>(static_cast<size_t>(maximum) + 1);
      auto b = std::make_unique<uint8_t[]>(static_cast<size_t>(maximum) + 1);
      for (int k = 0; k < maximum; ++k) a[k] = b[k] = 0x61;
      if (differ_at < maximum) b[differ_at] = static_cast<uint8_t>(0x61 ^ (1u << (rng() % 8)));
      const int expected = std::min(differ_at, maximum);
      SCOPED_TRACE("maximum " + std::to_string(maximum) + ", differ at " + std::to_string(differ_at));
      EXPECT_EQ(CompareBytes(a.get(), b.get(), maximum), expected);
      EXPECT_EQ(CountRun(b.get(), 0x61, maximum), expected);
    }
  }
}

TEST(EncoderSearch, WindowKeepsThePreviousPieceInFront) {
  TSlidingWindow w;
  std::vector<uint8_t> first(32768), second(32768), third(100);
  for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i), second[i] = static_cast<uint8_t>(i * 3);
  for (size_t i = 0; i < third.size(); ++i) third[i] = static_cast<uint8_t>(i * 5);
  w.Append(first.data(), 32768);
  w.Append(second.data(), 32768);
  EXPECT_EQ(std::vector<uint8_t>(w.Buffer - 32768, w.Buffer), first);
  w.Append(third.data(), 100);
  EXPECT_EQ(std::vector<uint8_t>(w.Buffer - 32768, w.Buffer), second);
  EXPECT_EQ(std::vector<uint8_t>(w.Buffer, w.Buffer + 100), third);
  EXPECT_EQ(w.PreviousLength, 100);
}

struct TMatch {
  uint32_t length, distance;
};

// The searcher over one final piece held in an exact-size buffer.
struct TSearch {
  std::unique_ptr<TMatchSearcher> s = std::make_unique<TMatchSearcher>();
  std::vector<uint8_t> bytes;
  TSearch(const std::string& text, int level) : bytes(text.begin(), text.end()) {
    s->SetLevel(level);
    s->AddChunk(bytes.data(), static_cast<int32_t>(bytes.size()), 0);
  }
  TMatch At(int i) const {
    const uint32_t m = s->FindMatch(i);
    return {MatchLengthOf(m), MatchDistanceOf(m)};
  }
};

TEST(EncoderSearch, MatchRules) {
  struct TCase {
    const char* name;
    std::string text;
    int level, at;
    uint32_t length, distance;  // length below 3: no match wanted
  };
  const std::string run(300, 'a');
  // Two earlier copies of "abcdef": the latest gives 5 bytes, the older 6.
  const std::string two_copies = "abcdefXXXabcdeYYYabcdefZZ";
  auto skip_case = [](bool later_rst) {
    std::string t = "QRSTU";
    while (t.size() < 20010) t += static_cast<char>('0' + (t.size() * 7) % 10);
    if (later_rst) t.replace(20000, 3, "RST");
    t += "QRSTU!";
    return t;
  };
  const TCase cases[] = {
      {"first byte of the stream", "aaaaaaaaaa", 2, 0, 0, 0},
      {"run: distance 1", "aaaaaaaaaa", 2, 1, 9, 1},
      {"run capped at 258", run, 2, 1, 258, 1},
      {"match ends at the piece end", "abcdabcd", 2, 4, 4, 4},
      {"last two bytes start no match", "abcabcab", 2, 6, 0, 0},
      {"nearest of equal candidates", "xyzQxyzRxyzS", 2, 8, 3, 4},
      {"level 1: latest candidate only", two_copies, 1, 17, 5, 8},
      {"level 2: longest of the chain", two_copies, 2, 17, 6, 17},
      // "QRSTU" at 0 and at 20010; "RST" also at 20000. Position 20010's own
      // hash was last seen far (> 16384) before the next position's: no walk.
      {"skip rule", skip_case(true), 2, 20010, 0, 0},
      {"no skip without the later RST", skip_case(false), 2, 20010, 5, 20010},
      {"overlapping candidate", "abcabcabcabcX", 2, 3, 9, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TSearch search(c.text, c.level);
    const TMatch m = search.At(c.at);
    if (c.length < 3) {
      EXPECT_LT(m.length, 3u);
    } else {
      EXPECT_EQ(m.length, c.length);
      EXPECT_EQ(m.distance, c.distance);
    }
  }
}

// A run of one value and a chain candidate of the same length: distance 1
// wins because it is tried first.
TEST(EncoderSearch, RunBeatsAnEqualChainCandidate) {
  const TSearch search("bbbbbbXbbbbbbbY", 2);
  // From 8, "bbbbbbY": the run gives 6 at distance 1, the candidate at 0
  // ("bbbbbbX") 6 at distance 8.
  const TMatch m = search.At(8);
  EXPECT_EQ(m.length, 6u);
  EXPECT_EQ(m.distance, 1u);
}

// Candidates more than 32768 bytes back are out of reach, even when the chain
// leads to them.
TEST(EncoderSearch, NothingFurtherBackThan32768) {
  std::mt19937 rng(4);
  std::vector<uint8_t> data(2 * 32768);
  for (auto& b : data) b = static_cast<uint8_t>('a' + rng() % 26);
  const std::string probe = "MATCHME!";
  std::copy(probe.begin(), probe.end(), data.begin() + 10);
  std::copy(probe.begin(), probe.end(), data.begin() + 32768 + 11);  // 32769 back
  std::copy(probe.begin(), probe.end(), data.begin() + 32768 + 500);
  TMatchSearcher s;
  s.SetLevel(7);
  s.AddChunk(data.data(), 32768, 32768);
  s.AddChunk(data.data() + 32768, 32768, 0);
  const uint32_t far = s.FindMatch(11);
  EXPECT_LT(MatchLengthOf(far), 3u) << "the copy at 10 lies 32769 bytes back";
  const uint32_t near = s.FindMatch(500);
  EXPECT_EQ(MatchLengthOf(near), 8u);
  EXPECT_EQ(MatchDistanceOf(near), 489u);
}

TEST(EncoderSearch, MatchesReachIntoThePreviousPiece) {
  std::vector<uint8_t> data(32768 + 40, 'z');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 7919) >> 5);
  const std::string probe = "across-the-boundary";
  std::copy(probe.begin(), probe.end(), data.begin() + 32768 - 100);
  std::copy(probe.begin(), probe.end(), data.begin() + 32768 + 3);
  TMatchSearcher s;
  s.SetLevel(2);
  s.AddChunk(data.data(), 32768, 40);
  s.AddChunk(data.data() + 32768, 40, 0);
  const uint32_t m = s.FindMatch(3);
  EXPECT_EQ(MatchLengthOf(m), probe.size());
  EXPECT_EQ(MatchDistanceOf(m), 103u);
}

TEST(EncoderSearch, PiecesOfAWrongSizeAreRefused) {
  std::vector<uint8_t> data(40000, 1);
  TMatchSearcher s;
  EXPECT_THROW(s.AddChunk(data.data(), 0, 0), TError);
  EXPECT_THROW(s.AddChunk(data.data(), 32769, 0), TError);
  s.AddChunk(data.data(), 100, 0);
  EXPECT_THROW(s.AddChunk(data.data(), 100, 0), TError) << "a piece after a short one";
}

}  // namespace
}  // namespace vellumark
