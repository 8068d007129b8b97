// The compressor's bytes are fixed for a given input and level, while its
// loops are tuned (word-wide compares, a two-queue Huffman build, a quick
// reject in the chain walk, a bulk stored copy). This test keeps a plain,
// deliberately naive model of the same compressor -- one bit at a time, one
// byte at a time, a full scan per Huffman merge, the repeating compare for
// overlapping candidates -- and requires byte-identical output on inputs that
// exercise ties, long chains, the skip rule, length limiting, stored fallback
// and piece boundaries. zlib checks separately that the output is valid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codec/blocks.h"
#include "codec/qiv_simple_api.h"
#include "platform/byte_stream.h"

namespace vellumark {
namespace {

namespace model {

// Smallest match length of each length symbol 257..285; 258 is listed last for symbol 285.
constexpr int kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                              31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
// Smallest distance of each distance code 0..29.
constexpr int kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                               193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
// Order in which a dynamic header sends the 3-bit lengths of the code-length code.
constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Linear scan that stops at index 27, so lengths 227..257 map to 284 and 258 is special-cased to
// 285. Example: for length 12, kLenBase[8] = 11 ≤ 12 and kLenBase[9] = 13 > 12, so s = 8 and the
// symbol is 265.
int LengthSymbol(int length) {
  if (length == 258) return 285;
  int s = 0;
  while (s + 1 < 28 && kLenBase[s + 1] <= length) ++s;
  return 257 + s;
}
// Same scan over distances. Example: 384 gives code 16 and 385 gives code 17, because
// kDistBase[17] = 385.
int DistanceCode(int distance) {
  int c = 0;
  while (c + 1 < 30 && kDistBase[c + 1] <= distance) ++c;
  return c;
}
// Reverses the low n bits. Huffman codes are sent most significant bit first, while Put packs
// least significant first, so codes are stored reversed. Example: Reverse(0b110, 3) = 0b011.
uint32_t Reverse(uint32_t code, int n) {
  uint32_t r = 0;
  for (int k = 0; k < n; ++k) r |= ((code >> k) & 1u) << (n - 1 - k);
  return r;
}

// Bits appended one at a time into little-endian words.
struct Bits {
  // cur is the word being filled, and pos is the number of bits already in it. Bits above pos in
  // that word must be zero, because Put only ORs bits in.
  std::vector<uint32_t> words{0};
  size_t cur = 0;
  uint32_t pos = 0;
  void Put(uint32_t value, int n) {
    for (int k = 0; k < n; ++k) {
      words[cur] |= ((value >> k) & 1u) << pos;
      if (++pos == 32) {
        pos = 0;
        ++cur;
        // Doubling keeps the growth amortised, and resize fills the new words with zero.
        if (cur == words.size()) words.resize(2 * cur, 0u);
        words[cur] = 0;
      }
    }
  }
  void Align() {
    while (pos % 8 != 0) Put(0, 1);
  }
  // pos goes in the high half and the partial word in the low half. Example: after 42 bits, the
  // state is 10 << 32 plus the low 10 bits of the second word.
  uint64_t State() const { return static_cast<uint64_t>(pos) << 32 | words[cur]; }
  // Starts a new output from a saved partial word, so the next block begins mid-word where the
  // previous one ended, and words already handed out are dropped.
  void Restart(uint64_t state) {
    words.assign(1, static_cast<uint32_t>(state));
    cur = 0;
    pos = static_cast<uint32_t>(state >> 32);
  }
  // A non-final output gives only whole words (cur × 4 bytes), and the partial word is carried on
  // through State. A final output adds ceil(pos / 8) bytes. Example: cur = 2 and pos = 10 give 8 +
  // 2 = 10 bytes.
  std::vector<uint8_t> Bytes(bool final_block) const {
    std::vector<uint8_t> out;
    const size_t n = cur * 4 + (final_block ? (pos + 7) / 8 : 0);
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4))));
    return out;
  }
};

struct Code {
  uint32_t code = 0;
  int length = 0;
};

// Length-limited Huffman codes, exactly as the scan-based description goes.
std::vector<Code> Huffman(std::vector<uint32_t> freq, int limit, int count, bool single_rule) {
  // All three uses are padded to 286 leaves, so internal nodes are always numbered from 286 up.
  freq.resize(286, 0);
  std::vector<Code> codes(286);
  // The first cap is 512. Each round that exceeds the length limit halves it, and the counts are
  // rescaled in place, so later rounds scale already-scaled counts.
  uint32_t cap = 512;
  for (;;) {
    int used = 0, used_symbol = 0;
    // Counts used symbols only among the first 32 and stops at two. That covers the 30-symbol
    // distance code, the one code built with the single rule here.
    for (int s = 0; s < 32 && used < 2; ++s) {
      if (freq[s]) {
        if (!used) used_symbol = s;
        ++used;
      }
    }
    // With at most one used symbol, that symbol, or symbol 0 when none is used, gets a 1-bit code
    // of value 0, and every other length stays 0.
    if (single_rule && used < 2) {
      codes[used_symbol] = Code{0, 1};
    } else {
      uint32_t max = *std::max_element(freq.begin(), freq.end());
      // Float division with nearbyint rounds to nearest, ties to even, under the default rounding
      // mode. Results under 1 become 1 so that used symbols stay used. Example: {1000, 10, 1} with
      // cap 512 gives ratio 1.953125 and counts 512, 5 and 1.
      if (max > cap) {
        const float ratio = static_cast<float>(max) / static_cast<float>(cap);
        for (auto& f : freq) {
          if (!f) continue;
          const float v = std::nearbyint(static_cast<float>(f) / ratio);
          f = v < 1.0f ? 1u : static_cast<uint32_t>(v);
        }
      }
      // Leaves sit at their symbol index, and merged nodes are appended; a weight of zero marks a
      // node that is absent or already merged.
      std::vector<uint32_t> weight(freq.begin(), freq.end());
      std::vector<int> left, right;
      int root = 0;
      for (;;) {
        int a = -1, b = -1;
        for (int n = 0; n < static_cast<int>(weight.size()); ++n) {
          if (!weight[n]) continue;
          // The strict < keeps the lower index on ties, so a leaf beats an internal node of equal
          // weight, and an older internal node beats a newer one. The lightest node a becomes the
          // left child.
          if (a < 0 || weight[n] < weight[a]) {
            b = a;
            a = n;
          } else if (b < 0 || weight[n] < weight[b]) {
            b = n;
          }
        }
        // Fewer than two live nodes means the last merge made the root. Callers without the single
        // rule keep at least two symbols used.
        if (b < 0) break;
        weight.push_back(weight[a] + weight[b]);
        left.push_back(a);
        right.push_back(b);
        weight[a] = weight[b] = 0;
        root = static_cast<int>(weight.size()) - 1;
      }
      // Internal nodes are numbered from 286 and index left and right by node − 286; each leaf
      // takes its depth as its code length.
      std::function<void(int, int)> depths = [&](int depth, int node) {
        if (node >= 286) {
          depths(depth + 1, left[node - 286]);
          depths(depth + 1, right[node - 286]);
        } else {
          codes[node].length = depth;
        }
      };
      depths(0, root);
      // Canonical assignment: within each length, in symbol order, codes are consecutive values,
      // and the shift moves to the next length. Example: lengths {1, 2, 2} give 0, 10 and 11.
      uint32_t next = 0;
      for (int len = 1; len <= 15; ++len) {
        for (int s = 0; s < 286; ++s) {
          if (codes[s].length == len) codes[s].code = next++;
        }
        next <<= 1;
      }
    }
    // Only the first count symbols are checked. Example: Fibonacci counts up to 55 with limit 7
    // stay unscaled and 9 bits deep at caps 512 to 64, and fit only after cap 32 rescales them.
    bool fits = true;
    for (int s = 0; s < count; ++s) fits = fits && codes[s].length <= limit;
    if (fits) break;
    cap /= 2;
  }
  // The reversal comes last, after the canonical values are fixed.
  for (int s = 0; s < count; ++s) codes[s].code = Reverse(codes[s].code, codes[s].length);
  codes.resize(count);
  return codes;
}

struct Rle {
  int symbol, extra;
};
// Zero runs are capped at 137: symbol 18 takes 11 or more zeros, and symbol 17 takes 3 to 10. A
// nonzero length is sent once and then repeated through symbol 16 for 3 to 6 copies. Example: 140
// zeros give 18 (extra 126) and 17 (extra 0); eight 5s give 5, 16 (extra 3) and 5.
std::vector<Rle> RunLengths(const std::vector<Code>& codes) {
  std::vector<Rle> out;
  const int count = static_cast<int>(codes.size());
  int p = 0;
  while (p < count) {
    const int v = codes[p].length;
    if (v == 0) {
      int run = 0;
      while (run < std::min(137, count - p) && codes[p + run].length == 0) ++run;
      if (run >= 11) {
        out.push_back({18, run - 11});
        p += run;
      } else if (run >= 3) {
        out.push_back({17, run - 3});
        p += run;
      } else {
        out.push_back({0, 0});
        ++p;
      }
    } else {
      out.push_back({v, 0});
      int run = 0;
      while (run < std::min(6, count - p - 1) && codes[p + 1 + run].length == v) ++run;
      if (run >= 3) {
        out.push_back({16, run - 3});
        p += 1 + run;
      } else {
        ++p;
      }
    }
  }
  return out;
}

// A length of 0 marks a literal, and distance is then unused.
struct Token {
  int length, distance, literal;
};

// Writes the block body after the three header bits that the caller has already put.
void WriteHuffmanBlock(Bits& bits, int type, const std::vector<Token>& tokens, const std::vector<uint32_t>& lit_freq,
                       const std::vector<uint32_t>& dist_freq) {
  std::vector<Code> lit(288), dist(30);
  if (type == 1) {
    for (int s = 0; s < 288; ++s) {
      // The fixed literal code of the format: 0–143 take 8 bits from 0x30, 144–255 take 9 bits
      // from 0x190, 256–279 take 7 bits from 0, and 280–287 take 8 bits from 0xC0.
      const int len = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
      const uint32_t base = s < 144 ? 0x30 + s : s < 256 ? 0x190 + (s - 144) : s < 280 ? s - 256 : 0xC0 + (s - 280);
      lit[s] = Code{Reverse(base, len), len};
    }
    for (int s = 0; s < 30; ++s) dist[s] = Code{Reverse(s, 5), 5};
  } else {
    std::vector<uint32_t> lf = lit_freq;
    // End-of-block must always have a code, whatever the tokens held.
    lf[256] = 1;
    lit = Huffman(lf, 15, 286, false);
    // Only the distance code takes the single rule, because a block may hold one match distance or
    // none.
    dist = Huffman(dist_freq, 15, 30, true);
    const auto ls = RunLengths(lit);
    const auto ds = RunLengths(dist);
    std::vector<uint32_t> cf(19, 0);
    // The smallest nonzero and the largest code-length symbol used, which bound the trimming of
    // the header below.
    int least = 15, greatest = 0;
    for (const auto* seq : {&ls, &ds}) {
      for (const Rle& e : *seq) {
        ++cf[e.symbol];
        if (e.symbol != 0) least = std::min(least, e.symbol);
        greatest = std::max(greatest, e.symbol);
      }
    }
    const auto cl = Huffman(cf, 7, 19, false);
    // HLIT and HDIST are always 29, declaring 286 literal and 30 distance lengths whether or not
    // the symbols are used.
    bits.Put(29, 5);
    bits.Put(29, 5);
    int c = 19;
    while (c > 5 && (kOrder[c - 1] < least || kOrder[c - 1] > greatest)) --c;
    bits.Put(c - 4, 4);
    for (int k = 0; k < c; ++k) bits.Put(cl[kOrder[k]].length, 3);
    for (const auto* seq : {&ls, &ds}) {
      for (const Rle& e : *seq) {
        bits.Put(cl[e.symbol].code, cl[e.symbol].length);
        if (e.symbol == 16) bits.Put(e.extra, 2);
        if (e.symbol == 17) bits.Put(e.extra, 3);
        if (e.symbol == 18) bits.Put(e.extra, 7);
      }
    }
  }
  for (const Token& t : tokens) {
    if (t.length == 0) {
      bits.Put(lit[t.literal].code, lit[t.literal].length);
      continue;
    }
    const int s = LengthSymbol(t.length);
    bits.Put(lit[s].code, lit[s].length);
    // Symbols 265..284 carry 5 − (284 − s) / 4 extra bits. Symbol 265 has 1 bit and symbol 284 has
    // 5, while 257..264 and 285 have none.
    if (s >= 265 && s <= 284) bits.Put(t.length - kLenBase[s - 257], 5 - (284 - s) / 4);
    const int d = DistanceCode(t.distance);
    bits.Put(dist[d].code, dist[d].length);
    // Codes 4 and up carry d / 2 − 1 extra bits: code 4 has 1 and code 29 has 13.
    if (d >= 4) bits.Put(t.distance - kDistBase[d], d / 2 - 1);
  }
  bits.Put(lit[256].code, lit[256].length);
}

// Stored block: header bits, padding to the byte, then LEN and NLEN as little-endian 16-bit
// values, then the bytes. For "hello" from an empty state, this gives 01 05 00 FA FF.
void WriteStored(Bits& bits, bool final_block, const uint8_t* data, int length) {
  bits.Put(final_block ? 1 : 0, 1);
  bits.Put(0, 2);
  bits.Align();
  bits.Put(length, 16);
  bits.Put(length ^ 0xFFFF, 16);
  for (int k = 0; k < length; ++k) bits.Put(data[k], 8);
}

// The whole compressor over a whole buffer; bytes after the input hash as 0.
std::vector<uint8_t> Compress(const std::vector<uint8_t>& input, int level) {
  // kChain is the number of chain steps and kGood is the length that ends the search. Levels above
  // 7 act as 7.
  static constexpr int kChain[8] = {0, 1, 8, 16, 32, 48, 64, 128};
  static constexpr int kGood[8] = {258, 64, 64, 64, 64, 64, 129, 258};
  level = std::min(level, 7);
  const int size = static_cast<int>(input.size());
  // Positions past the end read as 0, so the last two positions can still be hashed.
  auto at = [&](int p) -> int { return p < size ? input[p] : 0; };
  std::vector<uint8_t> out;
  uint64_t saved = 0;
  Bits bits;

  // link holds the previous position with the same hash. The hash (c2 << 10) ^ (c1 << 5) ^ c0 fits
  // in 18 bits, which is the size of head.
  std::vector<int> link(std::max(size, 1), -1);  // per absolute position
  std::vector<int> head(1 << 18, -1);
  std::vector<Token> tokens;
  std::vector<uint32_t> lit_freq(286), dist_freq(30);
  int block_type = 0, pieces = 0, block_start = 0;

  for (int start = 0; start < size; start += 32768) {
    const int length = std::min(32768, size - start);
    const bool last = start + length == size;
    // At level 0, each 32768-byte piece becomes its own stored block, and only the last one is
    // final.
    if (level == 0) {
      bits.Restart(saved);
      WriteStored(bits, last, &input[start], length);
      const auto bytes = bits.Bytes(last);
      out.insert(out.end(), bytes.begin(), bytes.end());
      saved = bits.State();
      continue;
    }
    if (pieces == 0) {
      // The block type is chosen by the length of its first piece: under 200 bytes uses fixed
      // codes, otherwise dynamic.
      block_type = length < 200 ? 1 : 2;
      tokens.clear();
      std::fill(lit_freq.begin(), lit_freq.end(), 0);
      std::fill(dist_freq.begin(), dist_freq.end(), 0);
      block_start = start;
    }
    // The whole piece is hashed before matching, so link[pos + 1] is known for the skip test.
    // Positions in later pieces are not yet chained.
    for (int i = 0; i < length; ++i) {
      const int p = start + i;
      const int h = (at(p + 2) << 10) ^ (at(p + 1) << 5) ^ at(p);
      link[p] = head[h];
      head[h] = p;
    }
    int i = 0;
    while (i < length) {
      const int pos = start + i;
      // Limited to the rest of this piece, so no match crosses a piece boundary.
      const int maximum = std::min(258, length - i);
      int best = 0, distance = 0;
      if (maximum >= 3 && pos != 0) {
        // The first candidate is distance 1: the run of bytes equal to the byte just before pos.
        best = 0;
        while (best < maximum && input[pos + best] == input[pos - 1]) ++best;
        distance = 1;
        const int limit = std::max(pos - 32768, 0);
        // The chain walk is skipped when this position's previous occurrence is more than 16384
        // older than the next position's. Example: link values 100 and 20000 give 100 < 3616, so
        // the walk is skipped.
        const bool skip = link[pos] < (pos + 1 < size ? link[pos + 1] : -1) - 16384;
        if (best < kGood[level] && !skip) {
          int c = link[pos];
          for (int n = 0; n < kChain[level] && c >= limit; ++n) {
            const int d = pos - c;
            int f = 0;
            // A candidate ending before pos is compared directly. An overlapping one is compared
            // against its repeating d-byte pattern, which is what a decoder reproduces.
            if (c + maximum < pos) {
              while (f < maximum && input[c + f] == input[pos + f]) ++f;
            } else {
              while (f < maximum && input[c + f % d] == input[pos + f]) ++f;
            }
            // Strict >, so on equal lengths the distance-1 run or the earlier, closer candidate is
            // kept.
            if (f > best) {
              best = f;
              distance = d;
            }
            if (f >= kGood[level]) break;
            c = link[c];
          }
        }
      }
      if (best >= 3) {
        tokens.push_back({best, distance, 0});
        ++lit_freq[LengthSymbol(best)];
        ++dist_freq[DistanceCode(distance)];
        i += best;
      } else {
        tokens.push_back({0, 0, input[pos]});
        ++lit_freq[input[pos]];
        ++i;
      }
    }
    ++pieces;
    // A block is emitted after more than 4096 tokens, after four pieces, or at the last piece.
    if (static_cast<int>(tokens.size()) > 4096 || pieces == 4 || last) {
      bits.Restart(saved);
      bits.Put(last ? 1 : 0, 1);
      bits.Put(block_type, 2);
      WriteHuffmanBlock(bits, block_type, tokens, lit_freq, dist_freq);
      // The stored fallback applies only to a single-piece, non-final block whose whole words
      // reach the piece length. The rewrite restarts from saved, so nothing of the first attempt
      // remains.
      if (pieces == 1 && !last && static_cast<int>(bits.cur) * 4 >= length) {
        bits.Restart(saved);
        WriteStored(bits, false, &input[block_start], length);
      }
      const auto bytes = bits.Bytes(last);
      out.insert(out.end(), bytes.begin(), bytes.end());
      saved = bits.State();
      pieces = 0;
    }
  }
  return out;
}

}  // namespace model

// Runs the real compressor into a memory stream, for comparison with the model.
std::vector<uint8_t> Encode(const std::vector<uint8_t>& input, int level) {
  TMemoryStream stream;
  TLzEncoder encoder(level);
  encoder.EncodeBytesToStream(input.data(), static_cast<int32_t>(input.size()), stream);
  return stream.TakeBytes();
}

struct TInput {
  const char* name;
  std::vector<uint8_t> bytes;
};

std::vector<TInput> Inputs() {
  // One generator is shared by all inputs, so each input depends on the draws made by those added
  // before it.
  std::mt19937 rng(12345);
  std::vector<TInput> inputs;
  auto add = [&](const char* name, size_t n, auto byte_at) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(byte_at(i));
    inputs.push_back({name, std::move(v)});
  };
  // One and three bytes leave no room for a 3-byte match in the piece. The 150-byte input takes
  // fixed codes and the 300-byte input takes dynamic ones, on either side of the 200-byte
  // threshold.
  add("one byte", 1, [](size_t) { return 7; });
  add("three bytes", 3, [](size_t) { return 7; });
  add("fixed block", 150, [](size_t i) { return "abcabcabd"[i % 9]; });
  add("dynamic block", 300, [](size_t i) { return (i * i) % 7; });
  add("random", 40000, [&](size_t) { return rng(); });
  // Few symbols with very skewed counts: the literal code needs length limiting.
  add("skewed", 70000, [&](size_t i) {
    const uint32_t r = rng();
    int s = 0;
    while (s < 30 && (r >> s & 1u)) ++s;
    return (i % 97 == 0) ? static_cast<int>(rng() % 256) : s * 8;
  });
  add("run", 100000, [](size_t) { return 0x55; });
  add("short period", 70000, [](size_t i) { return "xyz"[i % 3]; });
  add("image rows", 3 * 300 * 200, [&](size_t i) {
    const size_t x = (i / 3) % 300, y = i / 900;
    return ((x / 16 + y / 16) % 2 ? 200 : 40) + (i % 3) * 5 + (rng() % 4 == 0);
  });
  add("text", 90000, [&](size_t i) {
    static const std::string words[] = {"paper ", "model ", "fold ", "flap ", "glue ", "edge ", "part ", "the ", "a "};
    static std::string text;
    while (text.size() <= i) text += words[rng() % 9];
    return text[i];
  });
  // Long hash chains of one hash value with differing continuations, and far
  // repeats that the skip rule and the 32 KB limit decide.
  add("chains", 131073, [&](size_t i) {
    if (i % 5000 < 2500) return static_cast<int>((i % 3 == 0) ? 'q' : (rng() % 3) + 'a');
    return static_cast<int>((i * 2654435761u) >> 13) & 255;
  });
  // A 20000-byte period over three pieces plus 5 bytes puts repeats near and beyond the window
  // limit.
  add("far repeat", 3 * 32768 + 5, [](size_t i) { return ((i % 20000) * 7919u >> 3) & 255; });
  return inputs;
}

TEST(EncoderReference, BytesMatchThePlainModelAtEveryLevel) {
  for (const TInput& in : Inputs()) {
    // Levels 7 and 9 are both clamped to 7, and level 0 takes the stored path.
    for (int level : {0, 1, 2, 3, 5, 6, 7, 9}) {
      SCOPED_TRACE(std::string(in.name) + " at level " + std::to_string(level));
      const auto expected = model::Compress(in.bytes, level);
      const auto actual = Encode(in.bytes, level);
      // The sizes are compared first, so that the mismatch scan never reads past the end of the
      // expected bytes.
      ASSERT_EQ(actual.size(), expected.size());
      const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin());
      ASSERT_TRUE(diff.first == actual.end()) << "first differing byte at " << (diff.first - actual.begin());
    }
  }
}

// The builder on its own, with frequency tables that force one or more rounds
// of rescaling for each of the three codes and tie-heavy tables.
TEST(EncoderReference, HuffmanCodesMatchThePlainModel) {
  std::mt19937 rng(99);
  struct TUse {
    int count, limit;
    bool single;
  };
  const TUse uses[] = {{286, 15, false}, {30, 15, true}, {19, 7, false}};
  for (int round = 0; round < 60; ++round) {
    for (const TUse& use : uses) {
      std::vector<uint32_t> freq(use.count, 0);
      switch (round % 4) {
        case 0:  // Fibonacci counts: the deepest tree for the total
          // Fibonacci values go to random symbols, and later values may overwrite earlier ones;
          // the loop stops once a value reaches 40000.
          for (int s = 0, a = 1, b = 1; s < use.count && a < 40000; ++s, b += a, a = b - a) freq[rng() % use.count] = a;
          break;
        case 1:  // geometric counts over a random subset
          for (int s = 0; s < use.count; ++s) freq[s] = (rng() % 3 == 0) ? 0 : (30000u >> (rng() % 16));
          break;
        case 2:  // many equal weights
          for (int s = 0; s < use.count; ++s) freq[s] = 1 + rng() % 3;
          break;
        default:  // sparse: zero, one or two used symbols
          // Rounds 3, 7 and 11 of the default branch give k = 0, 1 and 2, and so on in a repeating
          // cycle.
          for (int k = round % 3; k > 0; --k) freq[rng() % use.count] = 1 + rng() % 1000;
          break;
      }
      if (!use.single) {
        // The literal and code-length codes always hold two symbols at least.
        freq[0] += 1;
        // Adding one to the first and last symbols guarantees two used symbols for the codes built
        // without the single rule.
        freq[use.count - 1] += 1;
      }
      SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(use.count) + " symbols");
      THuffmanBuilder builder;
      builder.Init();
      std::copy(freq.begin(), freq.end(), builder.Frequencies);
      BuildLengthLimitedCode(builder, use.limit, use.count, use.single);
      // The model takes freq by value, so the builder and the model each rescale their own copy.
      const auto expected = model::Huffman(freq, use.limit, use.count, use.single);
      for (int s = 0; s < use.count; ++s) {
        ASSERT_EQ(builder.Codes[s].Length, expected[s].length) << "symbol " << s;
        ASSERT_EQ(builder.Codes[s].Code, expected[s].code) << "symbol " << s;
      }
    }
  }
}

}  // namespace
}  // namespace vellumark
