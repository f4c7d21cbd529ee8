#pragma once

#include <bit>
#include <cstring>

namespace quorvel {

// Four floats in one register: the compiler's generic vectors (GCC and
// Clang), which become SSE on every x86-64 and NEON on ARM, and plain
// scalar code elsewhere. Loads and stores through memcpy need no alignment.
// For the baseline target only: the kernels that run wider are in
// kernels_avx2.cc, chosen at start-up (dsp/kernels.h).
typedef float Float4 __attribute__((vector_size(16)));

inline Float4 loadFloat4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void storeFloat4(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }

// Lane masks from comparisons of Float4s: all ones where true.
typedef int Int4 __attribute__((vector_size(16)));

// a where mask is set, b elsewhere.
inline Float4 selectFloat4(Int4 mask, Float4 a, Float4 b) {
  return std::bit_cast<Float4>((std::bit_cast<Int4>(a) & mask) | (std::bit_cast<Int4>(b) & ~mask));
}

}  // namespace quorvel
