#pragma once

#include <cstring>

// Four floats in one register: the compiler's generic vectors (GCC and
// Clang), which become SSE on every x86-64 and NEON on ARM, and plain
// scalar code elsewhere. Loads and stores through memcpy need no alignment.
typedef float Float4 __attribute__((vector_size(16)));

inline Float4 loadFloat4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void storeFloat4(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }
