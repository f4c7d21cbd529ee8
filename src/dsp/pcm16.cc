/*
 * Hands the conversion of 16-bit PCM bytes to kernels().
 */
#include "dsp/pcm16.h"

#include "dsp/kernels.h"

namespace quorvel {

void pcm16ToFloat(const std::uint8_t* bytes, std::size_t n, float* out) { kernels().pcm16ToFloat(bytes, n, out); }

}  // namespace quorvel
