#pragma once

// Between the kernels' translation units only: each level's table and what
// the levels share. kernels_avx2.cc, compiled for AVX2, includes nothing
// else of the project, so no inline function of a shared header is
// compiled there for a target the processor may lack (plain structs and
// declarations only here).

#include <cstddef>
#include <cstdint>

#include "dsp/kernels.h"

namespace quorvel::kernel_levels {

const Kernels& scalarKernels();
const Kernels& sseKernels();
// Only once the processor is known to have AVX2.
const Kernels& avx2Kernels();

// The eight Lagrange basis polynomials on the nodes -3 .. 4 and their
// derivatives at kBasisSteps + 1 points u = i / kBasisSteps between the
// two samples of a change: a polynomial's value and slope there are two
// dot products with the samples.
inline constexpr int kBasisSteps = 128;
struct alignas(32) Basis {
  float value[8];
  float slope[8];
};
struct BasisTable {
  Basis entry[kBasisSteps + 1];
};
extern const BasisTable kBasis;

// For each mask of eight lanes: its set lanes, lowest first (the rest lane
// 0), and their count.
struct alignas(32) SetLanes {
  std::int32_t place[8];
  std::uint32_t count;
};
struct SetLanesTable {
  SetLanes mask[256];
};
extern const SetLanesTable kSetLanes;

// The times of crossings lie after -kEarliest ticks (the filters delay by
// far less), where adding kEarliest makes truncation a floor.
inline constexpr double kEarliest = 1 << 30;

// The scalar kernels the vector levels take for their heads and tails.
void toneMeasureScalar(ToneMeasureState& m, const std::int64_t* ticks, const float* slopes, std::size_t n);
// The tone offset's counts one interval at a time, added to c.
void addToneOffsetCounts(const ToneOffsetWindows& w, const std::uint16_t* intervals, std::size_t n,
                         ToneOffsetCounts& c);

}  // namespace quorvel::kernel_levels
