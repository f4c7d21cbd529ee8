#include "decode/decode_session.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "capture/lost_transitions.h"
#include "support/fakes.h"

namespace quorvel {

namespace {

class RecordedLines final : public ConsoleLines {
 public:
  void line(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

// A live input whose reads hand over a few intervals (less than a block:
// the capture's ring was found empty) after the capture has lost so many.
class LossySource final : public IntervalSource {
 public:
  std::vector<std::uint64_t> lostAtRead;
  std::size_t read(Tick* out, std::size_t capacity) override {
    if (reads_ == lostAtRead.size() || capacity == 0) return 0;
    lost_ = lostAtRead[reads_++];
    out[0] = 100;
    return 1;
  }
  std::string_view failure() const override { return {}; }
  std::uint64_t lostTransitions() const override { return lost_; }

 private:
  std::size_t reads_ = 0;
  std::uint64_t lost_ = 0;
};

// Transitions lost at the capture's full ring: one console line per
// episode, the count at the end; the log keeps the monitor's format.
TEST(DecodeSession, LostTransitionsAreToldOncePerEpisodeAndCounted) {
  MemoryLogFiles files;
  FixedClock clock;
  RecordedLines console;
  DecodeSession session(files, clock, console);
  LossySource source;
  source.lostAtRead = {0, 4, 6, 6, 6, 9};
  DecodeOptions options;
  options.input = InputKind::kSerial;
  options.logName = "run.log";
  ASSERT_EQ(session.run(options, source), 0);
  const std::string episode = std::string("quorvel-decode: ") + LostTransitions::kEpisodeLine;
  EXPECT_EQ(console.lines,
            (std::vector<std::string>{episode, episode, "quorvel-decode: 9 transitions lost at a full capture ring"}));
  EXPECT_NE(files.file("run.log").text.find("\r\n0 total frames received"), std::string::npos);
}

}  // namespace

}  // namespace quorvel
