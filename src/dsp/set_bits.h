#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvel {

// For each byte: the places of its set bits, lowest first (the places past
// the count are 0), and their count; Place is the width a vector of eight
// places is loaded at.
template <typename Place>
struct alignas(16) SetBits {
  std::array<Place, 8> place;
  std::uint32_t count;
};

template <typename Place>
constexpr std::array<SetBits<Place>, 256> makeSetBits() {
  std::array<SetBits<Place>, 256> table{};
  for (std::size_t byte = 0; byte < 256; ++byte) {
    std::uint32_t count = 0;
    for (std::size_t bit = 0; bit < 8; ++bit) {
      if ((byte >> bit) & 1u) table[byte].place[count++] = static_cast<Place>(bit);
    }
    table[byte].count = count;
  }
  return table;
}

}  // namespace quorvel
