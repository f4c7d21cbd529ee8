#include "hdlc/g3ruh_scrambler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {
namespace {

struct Collect {
  std::string levels;
  void feedLevel(std::uint8_t level) { levels.push_back(level != 0 ? '1' : '0'); }
};

std::string scrambled(std::string_view levels) {
  G3ruhScrambler scrambler;
  std::string out;
  for (char c : levels) out.push_back(scrambler.scramble(c == '1' ? 1 : 0) != 0 ? '1' : '0');
  return out;
}

std::string descrambled(std::string_view levels, std::uint32_t seedLevels = 0) {
  Collect collect;
  G3ruhDescrambler descrambler(collect);
  // A receiver that joins in the middle: its register holds other levels.
  for (int k = 0; k < 17; ++k) descrambler.descramble(static_cast<std::uint8_t>((seedLevels >> k) & 1U));
  for (char c : levels) descrambler.feedLevel(c == '1' ? 1 : 0);
  return collect.levels;
}

// Known outputs worked out by hand from y[n] = x[n] ^ y[n-12] ^ y[n-17]
// with the register clear: a single 1 rings at 0, 12, 17, 24, 34, 36, ...
// (29 cancels: 17 and 12 both reach it).
TEST(G3ruhScrambler, KnownOutputs) {
  struct Case {
    std::string_view name;
    std::string_view in;
    std::string_view out;
  };
  const std::string impulse = "1" + std::string(39, '0');
  std::string ringing(40, '0');
  for (int at : {0, 12, 17, 24, 34, 36}) ringing[static_cast<std::size_t>(at)] = '1';
  const Case kCases[] = {
      {"zeros stay zeros", "00000000000000000000", "00000000000000000000"},
      {"ones until the first tap comes round", "1111111111111", "1111111111110"},
      {"a single one rings", impulse, ringing},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scrambled(c.in), c.out);
    EXPECT_EQ(descrambled(c.out), c.in);
  }
}

TEST(G3ruhScrambler, DescramblingUndoesScramblingAndResyncsWithin17Bits) {
  std::mt19937 random(22);
  std::string data;
  for (int k = 0; k < 2000; ++k) data.push_back((random() & 1U) != 0 ? '1' : '0');
  const std::string line = scrambled(data);
  EXPECT_NE(line, data);
  EXPECT_EQ(descrambled(line), data);
  for (std::uint32_t seed : {1U, 0x10000U, 0x1FFFFU, 0x0A5A5U}) {
    SCOPED_TRACE(seed);
    const std::string out = descrambled(line, seed);
    EXPECT_NE(out.substr(0, 17), data.substr(0, 17));
    EXPECT_EQ(out.substr(17), data.substr(17));
  }
  // Inverted line levels come out inverted: NRZI after it makes that no
  // change at all.
  std::string inverted = line;
  for (char& c : inverted) c = c == '1' ? '0' : '1';
  const std::string out = descrambled(inverted);
  for (std::size_t k = 17; k < out.size(); ++k) ASSERT_NE(out[k], data[k]) << k;
  // One wrong line level spoils exactly three levels: its own, 12 and 17 on.
  std::string hit = line;
  hit[500] = hit[500] == '1' ? '0' : '1';
  const std::string spoiled = descrambled(hit);
  std::vector<std::size_t> wrong;
  for (std::size_t k = 0; k < spoiled.size(); ++k) {
    if (spoiled[k] != data[k]) wrong.push_back(k);
  }
  EXPECT_EQ(wrong, (std::vector<std::size_t>{500, 512, 517}));
}

}  // namespace
}  // namespace quorvel
