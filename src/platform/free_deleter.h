#pragma once
// The owner's deleter for memory that comes from malloc or calloc, our own
// or a C library's.
#include <cstdlib>

namespace vellumark {

struct TFreeDeleter {
  void operator()(void* block) const noexcept { std::free(block); }
};

}  // namespace vellumark
