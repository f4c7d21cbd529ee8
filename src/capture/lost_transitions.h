#pragma once

#include <cstdint>

namespace quorvel {

// The transitions a full ring lost, told once per episode: an episode
// begins when the capture's count of lost transitions has grown since the
// run loop last found the ring empty, and ends when it finds the ring empty
// again with nothing more lost. A dropped interval flips the
// discriminator's parity, so what was decoded around it may be wrong.
class LostTransitions {
 public:
  static constexpr const char* kEpisodeLine =
      "Transitions lost: the capture ring was full (output stalled or too slow)";

  void reset() {
    seen_ = 0;
    inEpisode_ = false;
  }
  // Called with the capture's count each time the ring is found empty; true
  // when an episode begins, which is worth one console line.
  bool episodeBegins(std::uint64_t lost) {
    if (lost == seen_) {
      inEpisode_ = false;
      return false;
    }
    seen_ = lost;
    const bool begins = !inEpisode_;
    inEpisode_ = true;
    return begins;
  }
  std::uint64_t total() const { return seen_; }

 private:
  std::uint64_t seen_ = 0;
  bool inEpisode_ = false;
};

}  // namespace quorvel
