// 9600-baud G3RUH (mode 4) through the shipped programs: generated audio
// with what radios and data ports do to it, direwolf's generator and
// decoder both ways, and the error for a rate too low.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"
#include "support/tool_test.h"
#include "support/wav_files.h"

namespace quorvel {
namespace {

class Baseband : public ToolTest {
 protected:
  // Frames as text lines, which the TNC2 log gives back as they were.
  std::string writeFrames(int count) {
    std::string text;
    for (int k = 1; k <= count; ++k) {
      text += "N0CALL-" + std::to_string(k % 16) + ">APRS,WIDE1-1:frame " + std::to_string(k) +
              " of the 9600 baud table, a line long enough to span some hundreds of bits\n";
    }
    writeText("frames.txt", text);
    return text;
  }
  void writeText(const std::string& name, const std::string& text) {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  static bool haveDirewolf() {
    return std::system("command -v gen_packets >/dev/null 2>&1 && command -v atest >/dev/null 2>&1") == 0;
  }
  // The count atest prints: "N packets decoded in ...".
  int atestFrames(const std::string& arguments) {
    if (run("atest " + arguments + " >atest.txt") != 0) return -1;
    const std::string out = readFile(path("atest.txt"));
    const std::size_t at = out.find(" packets decoded in ");
    if (at == std::string::npos) return -1;
    return std::atoi(out.substr(out.rfind('\n', at) + 1).c_str());
  }
};

// Every frame once, in order, and nothing else, whatever the path between
// the modem and the sound card did (each row at a signal a little noisy,
// the bursts short and apart so that each is found from silence).
TEST_F(Baseband, EveryFrameThroughEachImpairment) {
  const std::string frames = writeFrames(12);
  struct Case {
    std::string_view name;
    std::string_view gen;
    int rate;
  };
  const Case kCases[] = {
      {"48 kHz", "--snr 20", 48000},
      {"44.1 kHz, noisier", "--snr 14", 44100},
      {"96 kHz, the discriminator inverted", "--snr 20 --invert", 96000},
      {"the least rate", "--snr 20", 38400},
      {"a DC offset beyond the signal's peak", "--snr 20 --amplitude 0.3 --dc -0.45", 48000},
      {"the DC level wandering", "--snr 20 --wander 0.2,3", 48000},
      {"an AC-coupled data port", "--snr 20 --ac-coupling 100", 48000},
      {"a narrow IF filter", "--snr 20 --if-filter 3500", 48000},
      {"faint: some 16 steps of 16-bit PCM", "--snr 20 --amplitude 0.0005", 48000},
      {"near full scale", "--snr 20 --amplitude 0.9", 48000},
      {"the bit rate half a percent fast", "--snr 20 --bit-rate-error 0.5", 48000},
      // Plain AX.25 loses 8 of these 12 frames.
      {"FX.25 in noise", "--snr 10 --fx25 32", 48000},
      {"all of it at once", "--snr 18 --dc 0.2 --ac-coupling 50 --if-filter 5000 --invert", 44100},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string rate = std::to_string(c.rate);
    ASSERT_EQ(run(gen() + " -m 4 frames.txt --preamble 12 --silence 0.05 --seed 4 --rate " + rate + " " +
                  std::string(c.gen) + " --raw - | " + decode() + " -m 4 --raw " + rate + " - --format tnc2 >out.txt"),
              0)
        << errors();
    EXPECT_EQ(readFile(path("out.txt")), frames);
  }
}

TEST_F(Baseband, EveryChannelOfAFileAndTheMonitorLog) {
  const std::string frames = writeFrames(4);
  ASSERT_EQ(run(gen() + " -m 4 frames.txt --snr 20 --wav one.wav --expect expect.txt"), 0) << errors();
  ASSERT_EQ(run(gen() + " -m 4 frames.txt --snr 20 --invert --dc 0.1 --seed 2 --wav two.wav"), 0) << errors();
  const std::vector<short> one = readShorts(path("one.wav"));
  const std::vector<short> two = readShorts(path("two.wav"));
  ASSERT_EQ(one.size(), two.size());
  std::vector<short> both;
  for (std::size_t i = 0; i < one.size(); ++i) {
    both.push_back(one[i]);
    both.push_back(two[i]);
  }
  ASSERT_TRUE(writeWav(path("both.wav"), 48000, 2, SF_FORMAT_PCM_16, both));
  ASSERT_EQ(run(decode() + " -m 4 --channel all -o log both.wav"), 0) << errors();
  for (const char* log : {"log-1", "log-2"}) {
    SCOPED_TRACE(log);
    const std::vector<std::string> lines = textLines(readFile(path(log)));
    ASSERT_EQ(lines.size(), 2 + 2 * 4 + 2u);
    // (The noise after the frames leaves buffers, and may leave a failed
    // one, in the totals.)
    EXPECT_NE(lines[lines.size() - 2].find(" total frames received and 4 good ones + "), std::string::npos)
        << lines[lines.size() - 2];
  }
  // The monitor's lines as the generator expects them, behind the time.
  const std::vector<std::string> expect = textLines(readFile(path("expect.txt")));
  const std::vector<std::string> lines = textLines(readFile(path("log-1")));
  ASSERT_EQ(expect.size(), 2 * 4u);
  for (std::size_t i = 0; i < expect.size(); ++i) {
    if (expect[i].starts_with(" => ")) {
      EXPECT_EQ(lines[2 + i].substr(8), expect[i]);
    } else {
      EXPECT_EQ(lines[2 + i], expect[i]);
    }
  }
}

TEST_F(Baseband, DirewolfDecodesTheGeneratorAndQuorvelDecodesDirewolf) {
  if (!haveDirewolf()) GTEST_SKIP() << "gen_packets and atest (Debian direwolf) are not installed";
  writeFrames(20);
  for (const char* rate : {"44100", "48000", "96000"}) {
    SCOPED_TRACE(rate);
    ASSERT_EQ(run(gen() + " -m 4 frames.txt --snr 20 --rate " + std::string(rate) + " --wav ours.wav"), 0) << errors();
    EXPECT_EQ(atestFrames("-B 9600 ours.wav"), 20);
    ASSERT_EQ(run("gen_packets -B 9600 -r " + std::string(rate) + " -o theirs.wav >/dev/null"), 0) << errors();
    ASSERT_EQ(run(decode() + " -m 4 --format tnc2 theirs.wav >out.txt"), 0) << errors();
    const std::vector<std::string> lines = textLines(readFile(path("out.txt")));
    ASSERT_EQ(lines.size(), 4u) << readFile(path("out.txt"));
    for (const std::string& line : lines) EXPECT_TRUE(line.starts_with("WB2OSZ-15>TEST:,The quick brown fox")) << line;
  }
}

// direwolf's own noise sweep, its frames noisier one by one: at least as
// many as the best of its profiles.
TEST_F(Baseband, DirewolfsSweepAtLeastAsWellAsItsBestProfile) {
  if (!haveDirewolf()) GTEST_SKIP() << "gen_packets and atest (Debian direwolf) are not installed";
  ASSERT_EQ(run("gen_packets -B 9600 -n 100 -r 48000 -o sweep.wav >/dev/null"), 0) << errors();
  int theirs = 0;
  for (const char* profile : {"", "-P + ", "-D 1 "})
    theirs = std::max(theirs, atestFrames("-B 9600 " + std::string(profile) + "sweep.wav"));
  ASSERT_GT(theirs, 50);
  ASSERT_EQ(run(decode() + " -m 4 --format tnc2 sweep.wav >out.txt"), 0) << errors();
  EXPECT_GE(static_cast<int>(textLines(readFile(path("out.txt"))).size()), theirs);
}

TEST_F(Baseband, ARateBelowTheLeastIsAClearError) {
  writeFrames(1);
  ASSERT_EQ(run(gen() + " -m 4 frames.txt --rate 32000 --wav low.wav"), 0) << errors();
  EXPECT_EQ(run(decode() + " -m 4 low.wav -o log"), 1);
  EXPECT_EQ(errors(), "quorvel-decode: low.wav: mode 4 (9600 baud) needs audio at 38400 Hz or more, not 32000 Hz\n");
  EXPECT_EQ(run(decode() + " -m 4 --tones 1200,2200 low.wav"), 2);
  EXPECT_NE(errors().find("--tones is for the modes with tones"), std::string::npos) << errors();
  EXPECT_EQ(run(gen() + " -m 4 frames.txt --intervals -"), 2);
  EXPECT_EQ(run(decode() + " --help | grep -q 'VHF/UHF 9600 baud G3RUH' && " + gen() +
                " --help | grep -q 'VHF/UHF 9600 baud G3RUH'"),
            0);
}

}  // namespace
}  // namespace quorvel
