// The level of a stretch of past audio: only whole pieces inside the
// stretch count, and only while the ring still keeps them.

#include "dsp/level_history.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quorvel {

namespace {

// Piece p of 10 samples holds the value (p + 1) / 10000 in every sample, so
// a stretch's peak names its last piece and its sample count its width.
TEST(LevelHistory, WholePiecesWithinTheStretchWhileTheyAreKept) {
  constexpr std::int64_t kPiece = 10;
  constexpr auto kPieces = static_cast<std::int64_t>(LevelHistory::kPieces);
  LevelHistory history;
  history.init(kPiece);
  std::vector<float> samples;
  for (std::int64_t p = 0; p < kPieces + 100; ++p) {
    for (std::int64_t i = 0; i < kPiece; ++i) samples.push_back(static_cast<float>(p + 1) / 10000.0f);
  }
  // Fed in odd amounts, as blocks come, and the last piece left unfinished.
  samples.resize(samples.size() - 3);
  for (std::size_t at = 0; at < samples.size(); at += 37) {
    history.add(samples.data() + at, std::min<std::size_t>(37, samples.size() - at));
  }

  struct Case {
    const char* name;
    std::int64_t first, end;
    std::int64_t samples;
    float peak;  // of the last piece counted
  };
  const std::int64_t last = (kPieces + 99) * kPiece;  // the unfinished piece
  const Case cases[] = {
      {"whole pieces", last - 50, last - 20, 30, (kPieces + 97) / 10000.0f},
      {"rounded in at both ends", last - 55, last - 15, 30, (kPieces + 97) / 10000.0f},
      {"the unfinished piece left out", last - 20, last + 7, 20, (kPieces + 99) / 10000.0f},
      {"cut to what is kept", 0, 102 * kPiece, 3 * kPiece, 102 / 10000.0f},
      {"all of it gone", 0, 99 * kPiece, 0, 0.0f},
      {"shorter than a piece", last - 25, last - 11, 0, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LevelMeter level = history.over(c.first, c.end);
    EXPECT_EQ(level.samples(), c.samples);
    EXPECT_FLOAT_EQ(level.peak(), c.peak);
  }
}

}  // namespace

}  // namespace quorvel
