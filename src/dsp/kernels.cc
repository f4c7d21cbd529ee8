/*
 * Decides which kernel table the process calls. A table stored by setKernels() wins on every call
 * to kernels(); without one, the first call picks a table from the QUORVEL_KERNELS setting or the
 * processor's best level, and later calls reuse it. Named levels are resolved through kernelsAt(),
 * which asks processorHas() before it touches a table.
 */
#include "dsp/kernels.h"

#include <array>
#include <atomic>
#include <cstdlib>

#include "dsp/kernel_levels.h"

namespace quorvel {

namespace {

// Indexed by KernelLevel's numeric value, so the order must match the enum; kernelsFromSetting()
// also casts an index here back to a level.
constexpr std::array<std::string_view, 3> kLevelNames = {"scalar", "sse", "avx2"};

bool processorHas(KernelLevel level) {
  switch (level) {
    case KernelLevel::scalar:
    case KernelLevel::sse:  // every x86-64 has SSE2; elsewhere generic vectors
      return true;
    case KernelLevel::avx2:
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
      return __builtin_cpu_supports("avx2");
#else
      // Without the builtin, AVX2 counts as absent whatever the processor has.
      return false;
#endif
  }
  return false;
}

struct Levels {
  std::array<KernelLevel, 3> level{};
  std::size_t count = 0;
};

const Levels& levels() {
  // Built once and alive until exit, so the span availableKernelLevels() returns into it stays
  // valid.
  static const Levels kLevels = [] {
    Levels found;
    for (KernelLevel level : {KernelLevel::scalar, KernelLevel::sse, KernelLevel::avx2}) {
      if (processorHas(level)) found.level[found.count++] = level;
    }
    return found;
  }();
  return kLevels;
}

// The best level the processor has.
const Kernels& bestKernels() {
#if defined(__x86_64__)
  if (processorHas(KernelLevel::avx2)) return kernel_levels::avx2Kernels();
#endif
  return kernel_levels::sseKernels();
}

// Set by setKernels(); until then the table chosen at the first call.
std::atomic<const Kernels*> chosen{nullptr};

const Kernels& startKernels() {
  std::string error;
  const Kernels* table = kernelsFromSetting(std::getenv("QUORVEL_KERNELS"), error);
  // A bad setting stops a program before any stage runs (it asks
  // kernelsFromSetting itself); a test or benchmark runs the best level.
  return table != nullptr ? *table : bestKernels();
}

}  // namespace

std::string_view kernelLevelName(KernelLevel level) { return kLevelNames[static_cast<std::size_t>(level)]; }

std::span<const KernelLevel> availableKernelLevels() {
  const Levels& found = levels();
  return {found.level.data(), found.count};
}

const Kernels* kernelsAt(KernelLevel level) {
  // This test must come first: avx2Kernels() may be called only on a processor known to have AVX2.
  if (!processorHas(level)) return nullptr;
  switch (level) {
    case KernelLevel::scalar:
      return &kernel_levels::scalarKernels();
    case KernelLevel::sse:
      return &kernel_levels::sseKernels();
    case KernelLevel::avx2:
#if defined(__x86_64__)
      return &kernel_levels::avx2Kernels();
#else
      return nullptr;
#endif
  }
  return nullptr;
}

const Kernels* kernelsFromSetting(const char* setting, std::string& error) {
  if (setting == nullptr || *setting == '\0') return &bestKernels();
  const std::string_view name = setting;
  for (std::size_t i = 0; i < kLevelNames.size(); ++i) {
    if (name != kLevelNames[i]) continue;
    const Kernels* table = kernelsAt(static_cast<KernelLevel>(i));
    // On a processor without AVX2, "avx2" yields "QUORVEL_KERNELS=avx2: this processor lacks it
    // (it has scalar sse)" and a null table. On success error is left untouched.
    if (table == nullptr) {
      error = "QUORVEL_KERNELS=" + std::string(name) + ": this processor lacks it (it has";
      for (KernelLevel level : availableKernelLevels()) error += " " + std::string(kernelLevelName(level));
      error += ")";
    }
    return table;
  }
  error = "QUORVEL_KERNELS=" + std::string(name) + ": not a kernel level (scalar, sse or avx2)";
  return nullptr;
}

const Kernels& kernels() {
  // The acquire pairs with the release in setKernels(), so a thread that sees the pointer also
  // sees what was written before it was stored.
  if (const Kernels* table = chosen.load(std::memory_order_acquire)) return *table;
  static const Kernels& kStarted = startKernels();
  return kStarted;
}

// Only the address is kept, so the table must outlive its use. References already obtained from
// kernels() still name the earlier table.
void setKernels(const Kernels& table) { chosen.store(&table, std::memory_order_release); }

}  // namespace quorvel
