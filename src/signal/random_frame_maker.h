#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

// Deterministic random AX.25 frames for round trips: the same seed gives the
// same frames on every machine (own arithmetic on a 64-bit generator, no
// library distributions, whose results differ between implementations).
class RandomFrameMaker {
 public:
  explicit RandomFrameMaker(std::uint64_t seed) : state_(seed) {}

  // A frame in text form: random callsigns and SSIDs, 0 to maxDigipeaters
  // digipeaters (some marked repeated), info of minInfo..maxInfo printable
  // characters.
  std::string nextText(std::size_t minInfo, std::size_t maxInfo, std::size_t maxDigipeaters = 2);
  // The same as bytes with the FCS, from the text form, with info of any
  // byte value 0..255 instead of printable characters.
  std::vector<std::uint8_t> nextFrame(std::size_t minInfo, std::size_t maxInfo, std::size_t maxDigipeaters = 2);

  // 0 .. bound-1 (bound > 0).
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }

 private:
  std::uint64_t next();
  std::string callsign();
  std::string path(std::size_t maxDigipeaters);

  std::uint64_t state_;
};

}  // namespace quorvel
