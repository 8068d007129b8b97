#pragma once
// A fixed-size hash table from 64-bit keys to 32-bit values, for the
// unfolding's searches over the edges of one part or one object. Its size is
// fixed at creation from the number of keys the caller will store at most, so
// it never grows and its memory follows the model's own arrays.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace vellumark {

class TKeyTable {
 public:
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

  // Room for at most max_keys distinct keys.
  explicit TKeyTable(size_t max_keys) {
    int bits = 4;
    while ((size_t{1} << bits) < max_keys * 2) ++bits;
    shift_ = 64 - bits;
    keys_.assign(size_t{1} << bits, 0);
    values_.assign(size_t{1} << bits, kNone);
  }

  // The value stored for key; a new key is stored with value, and added is set.
  uint32_t& Insert(uint64_t key, uint32_t value, bool& added) {
    size_t s = Home(key);
    while (values_[s] != kNone && keys_[s] != key) s = (s + 1) & Mask();
    added = values_[s] == kNone;
    if (added) {
      keys_[s] = key;
      values_[s] = value;
    }
    return values_[s];
  }

  // The value of key, or kNone.
  uint32_t Find(uint64_t key) const {
    for (size_t s = Home(key);; s = (s + 1) & Mask()) {
      if (values_[s] == kNone) return kNone;
      if (keys_[s] == key) return values_[s];
    }
  }

 private:
  // Fibonacci hashing: the top bits of the product pick the slot.
  size_t Home(uint64_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_); }
  size_t Mask() const { return keys_.size() - 1; }

  int shift_ = 0;
  std::vector<uint64_t> keys_;
  // kNone marks a free slot, so kNone itself cannot be stored.
  std::vector<uint32_t> values_;
};

}  // namespace vellumark
