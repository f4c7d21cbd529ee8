// What real senders do, through quorvel-gen and quorvel-decode as shipped:
// a clock off nominal, tones off the mode's, a single opening flag, clicks.
// Audio is decoded with tracking by default; interval inputs keep the plain
// chain unless asked.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/tool_test.h"

namespace quorvel {

namespace {

class Tracking : public ToolTest {
 protected:
  // The frames a log holds.
  int frames(const std::string& log) {
    int n = 0;
    for (const std::string& line : textLines(readFile(path(log)))) {
      if (line.size() > 12 && line.substr(8, 4) == " => ") ++n;
    }
    return n;
  }
  int decoded(const std::string& options) {
    EXPECT_EQ(run(decode() + " " + options + " >run.log"), 0) << errors();
    return frames("run.log");
  }
};

// Each case: ten frames made as the sender's fault makes them, decoded with
// the defaults (at least `least`) and with --tracking off (at most `most`,
// which shows the case needs the tracking). A sender whose clock runs off
// moves its tones and its bit rate together: its audio is made at a rate
// that much off and read as 48000 Hz.
TEST_F(Tracking, AudioFromSendersThatGoWrong) {
  struct Case {
    std::string name;
    std::string mode;
    std::string gen;  // quorvel-gen options
    int least;
    int most;
  };
  const std::vector<Case> cases = {
      {"mode 3, clock 3% fast", "3", "--rate 49440 --snr 15", 9, 2},
      {"mode 1, clock 3% slow", "1", "--rate 46560 --snr 15", 9, 2},
      {"mode 3, tones 150 Hz up", "3", "--rate 48000 --snr 12 --offset 150", 9, 3},
      {"mode 3, tones 150 Hz down", "3", "--rate 48000 --snr 12 --offset -150", 9, 5},
      {"mode 1, tones 50 Hz down", "1", "--rate 48000 --snr 12 --offset -50", 8, 4},
      {"mode 1, tones 100 Hz up", "1", "--rate 48000 --snr 12 --offset 100", 7, 1},
      {"mode 3, a single opening flag", "3", "--rate 48000 --snr 20 --preamble 1", 9, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run(gen() + " -m " + c.mode + " --random 10 --seed 7 --info 10-40 --silence 0.2 --amplitude 0.1 " +
                  c.gen + " --raw in.raw"),
              0)
        << errors();
    EXPECT_GE(decoded("-m " + c.mode + " --raw 48000 in.raw"), c.least);
    EXPECT_LE(decoded("-m " + c.mode + " --tracking off --raw 48000 in.raw"), c.most);
  }
}

// Ten clicks a second, each 0.9 of full scale (the tones' peak is 0.1)
// decaying over a tenth of a millisecond: clipped before the band-pass
// filter, a click costs fewer frames.
TEST_F(Tracking, ClicksAreClippedBeforeTheFilter) {
  ASSERT_EQ(run(gen() + " -m 3 --random 20 --seed 7 --info 10-40 --silence 0.2 --amplitude 0.1 --rate 48000"
                        " --snr 15 --raw clean.raw"),
            0)
      << errors();
  std::ifstream in(path("clean.raw"), std::ios::binary);
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> samples(raw.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(raw[2 * i]) |
                                           (static_cast<std::uint8_t>(raw[2 * i + 1]) << 8));
  }
  for (std::size_t at = 2400, k = 0; at + 40 < samples.size(); at += 4800, ++k) {
    for (std::size_t j = 0; j < 40; ++j) {
      const double click = (k % 2 == 0 ? -1.0 : 1.0) * 0.9 * 32767.0 * std::exp(-static_cast<double>(j) / 4.8);
      const double v = std::clamp(samples[at + j] + click, -32768.0, 32767.0);
      samples[at + j] = static_cast<std::int16_t>(v);
    }
  }
  std::ofstream out(path("clicks.raw"), std::ios::binary);
  for (std::int16_t s : samples) {
    const auto u = static_cast<std::uint16_t>(s);
    out.put(static_cast<char>(u & 0xFF));
    out.put(static_cast<char>(u >> 8));
  }
  out.close();
  const int clipped = decoded("--raw 48000 clicks.raw");
  const int plain = decoded("--tracking off --raw 48000 clicks.raw");
  EXPECT_GE(clipped, 5);
  EXPECT_GE(clipped, plain);
}

// An interval stream is the plain chain's unless asked: the default log is
// byte for byte the one of --tracking off, on intervals from a sender whose
// clock runs 2.5% fast, which only --tracking on decodes.
TEST_F(Tracking, IntervalInputsKeepThePlainChainUnlessAsked) {
  ASSERT_EQ(run(gen() + " -m 3 --random 10 --seed 7 --info 10-40 --silence 0.2 --bit-rate-error 2.5 --jitter 20"
                        " --intervals in.txt"),
            0)
      << errors();
  ASSERT_EQ(run(decode() + " --clock stream --intervals in.txt >default.log"), 0) << errors();
  ASSERT_EQ(run(decode() + " --clock stream --tracking off --intervals in.txt >off.log"), 0) << errors();
  EXPECT_EQ(readFile(path("default.log")), readFile(path("off.log")));
  EXPECT_LE(frames("default.log"), 2);
  ASSERT_EQ(run(decode() + " --clock stream --tracking on --intervals in.txt >on.log"), 0) << errors();
  EXPECT_GE(frames("on.log"), 9);
  // The monitor takes the same option; anything but on or off is a usage error.
  EXPECT_EQ(run(bin("quorvel") + " --tracking maybe </dev/null"), 2);
  EXPECT_EQ(run(decode() + " --tracking maybe --intervals in.txt"), 2);
}

}  // namespace

}  // namespace quorvel
