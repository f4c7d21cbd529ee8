#pragma once

#include <string>
#include <vector>

#include "dsp/kernels.h"

namespace quorvel {

// The kernels of one level for every stage while it lives, then those of
// before.
class ScopedKernels {
 public:
  explicit ScopedKernels(const Kernels& table) : before_(kernels()) { setKernels(table); }
  ~ScopedKernels() { setKernels(before_); }
  ScopedKernels(const ScopedKernels&) = delete;
  ScopedKernels& operator=(const ScopedKernels&) = delete;

 private:
  const Kernels& before_;
};

// Every level this processor has, scalar first.
inline std::vector<const Kernels*> availableKernels() {
  std::vector<const Kernels*> tables;
  for (KernelLevel level : availableKernelLevels()) tables.push_back(kernelsAt(level));
  return tables;
}

inline std::string levelName(const Kernels& table) { return std::string(kernelLevelName(table.level)); }

}  // namespace quorvel
