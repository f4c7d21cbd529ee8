#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "dsp/level_meter.h"

namespace quorvel {

// The level of a channel's recent audio, kept in pieces of a fixed number
// of samples, so that the level of a stretch of it can be told after the
// fact: a frame's own audio once the frame has been decoded. Constant work
// per sample, as LevelMeter; fixed storage, nothing is allocated.
class LevelHistory {
 public:
  // Pieces kept. A piece of one byte's time keeps the longest frame (1025
  // bytes, a stuffed bit in six) twice over: the frame itself, and as long
  // again for the time a failed one may be held back before it is passed on.
  static constexpr std::size_t kPieces = 4096;

  void init(std::int64_t pieceSamples) {
    pieceSamples_ = std::max<std::int64_t>(1, pieceSamples);
    current_.reset();
    done_ = 0;
  }

  void add(const float* samples, std::size_t n) {
    while (n > 0) {
      const auto room = static_cast<std::size_t>(pieceSamples_ - current_.samples());
      const std::size_t count = std::min(n, room);
      current_.add(samples, count);
      samples += count;
      n -= count;
      if (current_.samples() == pieceSamples_) {
        addPiece(current_.peak(), current_.sumSquares());
        current_.reset();
      }
    }
  }

  // A piece measured elsewhere, of pieceSamples() samples, as add() would
  // keep it: its peak magnitude and sum of squares. Not mixed with add()
  // within one piece.
  void addPiece(float peak, double sumSquares) {
    pieces_[done_ % kPieces] = {peak, static_cast<float>(sumSquares)};
    ++done_;
  }
  std::int64_t pieceSamples() const { return pieceSamples_; }

  // The level of the whole pieces that lie within samples [first, end) of
  // the channel (counted from its first sample) and are still kept; no
  // samples when there are none.
  LevelMeter over(std::int64_t first, std::int64_t end) const {
    LevelMeter level;
    const std::int64_t oldest = std::max<std::int64_t>(0, done_ - static_cast<std::int64_t>(kPieces));
    // Rounded in, so that no audio from before or after the stretch counts.
    const std::int64_t from = std::max(oldest, (std::max<std::int64_t>(first, 0) + pieceSamples_ - 1) / pieceSamples_);
    const std::int64_t to = std::min(done_, end / pieceSamples_);
    for (std::int64_t p = from; p < to; ++p) {
      const Piece& piece = pieces_[static_cast<std::size_t>(p) % kPieces];
      level.addSummary(piece.peak, static_cast<double>(piece.sumSquares), pieceSamples_);
    }
    return level;
  }

 private:
  struct Piece {
    float peak = 0.0f;
    float sumSquares = 0.0f;
  };

  std::int64_t pieceSamples_ = 1;
  LevelMeter current_;
  // Pieces completed so far; piece p is at p % kPieces while it is kept.
  std::int64_t done_ = 0;
  std::array<Piece, kPieces> pieces_{};
};

}  // namespace quorvel
