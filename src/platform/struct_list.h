#pragma once
// An ordered list of fixed-size records held by value, indexed from 0.
//
// Records are stored by copy: members that are themselves shared (the model's
// TSharedList arrays) are shared with the source, not duplicated, and are
// released when the record leaves the list. An index outside the list raises
// TError "List index (<i>) out of bounds" and leaves the list as it was.
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/error.h"

namespace vellumark {

template <typename T>
class TGenericStructList {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  bool Empty() const { return items_.empty(); }

  T GetItem(int32_t index) const { return items_[Checked(index)]; }
  void SetItem(int32_t index, const T& item) { items_[Checked(index)] = item; }
  // Read-only access without a copy, with the same index check.
  const T& operator[](int32_t index) const { return items_[Checked(index)]; }

  int32_t Add(const T& item) {
    items_.push_back(item);
    return Count() - 1;
  }
  void Delete(int32_t index) { items_.erase(items_.begin() + Checked(index)); }
  void Clear() { items_.clear(); }
  void Reserve(int32_t count) { items_.reserve(count > 0 ? static_cast<size_t>(count) : 0); }
  void Assign(const TGenericStructList& source) { items_ = source.items_; }

  // The first item whose bytes all equal those of item (so +0.0 and -0.0
  // differ, and a record only matches itself field for field), or -1.
  int32_t IndexOf(const T& item) const {
    static_assert(std::is_trivially_copyable_v<T>, "byte-wise comparison needs plain records");
    for (size_t i = 0; i < items_.size(); ++i)
      if (std::memcmp(&items_[i], &item, sizeof(T)) == 0) return static_cast<int32_t>(i);
    return -1;
  }
  // Deletes the item IndexOf finds; returns its index or -1.
  int32_t Remove(const T& item) {
    const int32_t index = IndexOf(item);
    if (index >= 0) Delete(index);
    return index;
  }

  typename std::vector<T>::const_iterator begin() const { return items_.begin(); }
  typename std::vector<T>::const_iterator end() const { return items_.end(); }
  const T* Data() const { return items_.data(); }

 private:
  size_t Checked(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= items_.size())
      throw TError("List index (" + std::to_string(index) + ") out of bounds");
    return static_cast<size_t>(index);
  }

  std::vector<T> items_;
};

}  // namespace vellumark
