#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel {

// Signed 16-bit little-endian samples (raw PCM from a pipe, a sound card or
// a network stream) to floats scaled by 2^-15: every int16 is exact as a
// float and the scale a power of two, so the result does not depend on how
// the conversion is done (the kernels' pcm16ToFloat). The bytes need not be
// aligned.
void pcm16ToFloat(const std::uint8_t* bytes, std::size_t samples, float* out);

}  // namespace quorvel
