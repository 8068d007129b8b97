// Length-limited canonical Huffman codes for the compressor's dynamic blocks.
//
// Not an optimal length-limiting method: a plain Huffman tree is built, and
// while a code comes out too long the frequencies are capped (rescaled so that
// the largest equals the cap) with the cap halved each time. The bytes of every
// dynamic block depend on the exact codes, so the selection order, the
// rescaling arithmetic and the tie rules below are fixed.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "codec/blocks.h"
#include "platform/error.h"

namespace vellumark {

void THuffmanBuilder::Init() {
  std::memset(Frequencies, 0, sizeof Frequencies);
  std::memset(Nodes, 0, sizeof Nodes);
  std::memset(Codes, 0, sizeof Codes);
  Root = 0;
  NodeCount = kLiteralSymbols;
}

void THuffmanBuilder::ScaleFrequencies(uint32_t cap) {
  uint32_t max = 0;
  for (uint32_t f : Frequencies) max = std::max(max, f);
  if (max <= cap) return;
  // Single precision on purpose: the rounded results decide code lengths.
  const float ratio = static_cast<float>(max) / static_cast<float>(cap);
  for (uint32_t& f : Frequencies) {
    if (f == 0) continue;
    const float scaled = std::nearbyint(static_cast<float>(f) / ratio);  // ties to even
    f = scaled < 1.0f ? 1u : static_cast<uint32_t>(scaled);
  }
}

// Repeatedly merges the lightest and the second lightest node of the pool,
// ordered by weight and then by index. Merged weights never decrease and new
// nodes get ever higher indices, so the internal nodes form a queue already in
// that order; with the leaves sorted the same way, the two lightest are always
// at the heads of the two queues. This picks exactly the pair that a scan of
// the whole pool would pick.
void THuffmanBuilder::BuildTree() {
  NodeCount = kLiteralSymbols;
  uint16_t leaves[kLiteralSymbols];
  int leaf_count = 0;
  for (int s = 0; s < kLiteralSymbols; ++s) {
    Nodes[s].Weight = Frequencies[s];
    if (Frequencies[s] != 0) leaves[leaf_count++] = static_cast<uint16_t>(s);
  }
  std::stable_sort(leaves, leaves + leaf_count,
                   [this](uint16_t a, uint16_t b) { return Nodes[a].Weight < Nodes[b].Weight; });

  int next_leaf = 0;
  int next_inner = kLiteralSymbols;
  // A leaf wins ties against an internal node: its index is lower.
  auto take = [&]() -> int {
    const bool leaf_left = next_leaf < leaf_count;
    const bool inner_left = next_inner < NodeCount;
    if (leaf_left && (!inner_left || Nodes[leaves[next_leaf]].Weight <= Nodes[next_inner].Weight)) {
      return leaves[next_leaf++];
    }
    return next_inner++;
  };

  int pool = leaf_count;
  while (pool >= 2) {
    const int lightest = take();
    const int second = take();
    THuffmanNode& node = Nodes[NodeCount];
    node.Weight = Nodes[lightest].Weight + Nodes[second].Weight;
    node.LeftChild = static_cast<uint16_t>(lightest);
    node.RightChild = static_cast<uint16_t>(second);
    // The children leave the pool; their weight is only read before this.
    Nodes[lightest].Weight = 0;
    Nodes[second].Weight = 0;
    Root = NodeCount;
    ++NodeCount;
    --pool;
  }
}

// Nodes are made after their children, so walking the internal nodes from the
// given one downwards meets every parent before its children.
void THuffmanBuilder::AssignDepths(int32_t depth, int32_t node) {
  if (node < kLiteralSymbols) {
    Codes[node].Length = static_cast<uint8_t>(std::min(depth, 255));
    return;
  }
  int32_t depths[2 * kLiteralSymbols];
  depths[node] = depth;
  for (int32_t n = node; n >= kLiteralSymbols; --n) {
    const int32_t child_depth = std::min(depths[n] + 1, 255);
    for (int32_t child : {static_cast<int32_t>(Nodes[n].LeftChild), static_cast<int32_t>(Nodes[n].RightChild)}) {
      if (child < kLiteralSymbols) {
        Codes[child].Length = static_cast<uint8_t>(child_depth);
      } else {
        depths[child] = child_depth;
      }
    }
  }
}

void THuffmanBuilder::AssignCanonicalCodes() {
  uint32_t count[16] = {};
  for (const TCodeEntry& e : Codes) {
    if (e.Length >= 1 && e.Length <= 15) ++count[e.Length];
  }
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int len = 1; len <= 15; ++len) {
    next[len] = code;
    code = (code + count[len]) << 1;
  }
  for (TCodeEntry& e : Codes) {
    if (e.Length >= 1 && e.Length <= 15) e.Code = static_cast<uint16_t>(next[e.Length]++);
  }
}

void THuffmanBuilder::Build(uint32_t cap) {
  ScaleFrequencies(cap);
  BuildTree();
  if (NodeCount == kLiteralSymbols) {
    // Fewer than two symbols in use: no tree to walk. A one-bit code for the
    // used symbol (or 0) keeps the block decodable; the compressor's own
    // blocks always use at least two symbols here.
    const uint32_t* used = std::find_if(Frequencies, Frequencies + kLiteralSymbols, [](uint32_t f) { return f != 0; });
    Root = used == Frequencies + kLiteralSymbols ? 0 : static_cast<int32_t>(used - Frequencies);
    Codes[Root] = TCodeEntry{0, 1};
    return;
  }
  AssignDepths(0, Root);
  AssignCanonicalCodes();
}

void THuffmanBuilder::BuildAllowSingle(uint32_t cap) {
  int used = 0;
  int symbol = 0;
  for (int s = 0; s < 32 && used < 2; ++s) {
    if (Frequencies[s] != 0) {
      if (used == 0) symbol = s;
      ++used;
    }
  }
  if (used >= 2) {
    Build(cap);
    return;
  }
  Codes[symbol] = TCodeEntry{0, 1};
  Root = symbol;
}

void BuildLengthLimitedCode(THuffmanBuilder& builder, int limit, int count, bool single_symbol_rule) {
  uint32_t cap = 512;
  for (;;) {
    if (single_symbol_rule) {
      builder.BuildAllowSingle(cap);
    } else {
      builder.Build(cap);
    }
    bool fits = true;
    for (int s = 0; s < count; ++s) fits = fits && builder.Codes[s].Length <= limit;
    if (fits) break;
    // At cap 1 every used symbol weighs 1 and the tree is as flat as it gets.
    if (cap <= 1) throw TError("Huffman code builder: too many symbols for the length limit");
    cap /= 2;
  }
  for (int s = 0; s < count; ++s) {
    TCodeEntry& e = builder.Codes[s];
    if (e.Length != 0) e.Code = static_cast<uint16_t>(ReverseBits(e.Code, e.Length));
  }
}

}  // namespace vellumark
