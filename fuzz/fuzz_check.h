#pragma once

#include <cstdlib>

// A property every input must keep. Not assert(): the fuzz and replay
// builds keep NDEBUG.
inline void check(bool condition) {
  if (!condition) std::abort();
}
