#pragma once
// LSB-first bit streams over 32-bit words.
#include <cstddef>
#include <cstdint>

namespace vellumark {

// ---- Reading side (decoder) ----

// ---- Writing side (compressor) ----

}  // namespace vellumark
