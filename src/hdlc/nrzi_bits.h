#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorvel {

// The bits NRZI decodes from n (at most 64) line levels of 0 and 1 (the low
// bit of each), after the line at prevLevel: the first in bit n - 1, the
// last in bit 0, as a history of bits holds them. Eight levels at a time,
// packed by one multiply (each byte's low bit to its place, the first byte
// highest).
inline std::uint64_t nrziDecoded(const std::uint8_t* levels, std::size_t n, unsigned prevLevel) {
  std::uint64_t line = 0;
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    std::uint64_t eight = 0;
    std::memcpy(&eight, levels + k, sizeof eight);
    eight &= 0x0101010101010101ULL;
    line = (line << 8) | ((eight * 0x8040201008040201ULL) >> 56);
  }
  if (k < n && n >= 8) {
    // The last levels, as the end of the eight that end with them.
    const std::size_t rest = n - k;
    std::uint64_t eight = 0;
    std::memcpy(&eight, levels + n - 8, sizeof eight);
    eight &= 0x0101010101010101ULL;
    line = (line << rest) | (((eight * 0x8040201008040201ULL) >> 56) & ((1U << rest) - 1));
  } else {
    for (; k < n; ++k) line = (line << 1) | (levels[k] & 1U);
  }
  if (n == 0) return 0;
  const std::uint64_t before = (line >> 1) | (std::uint64_t{prevLevel & 1U} << (n - 1));
  const std::uint64_t mask = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
  return ~(line ^ before) & mask;
}

}  // namespace quorvel
