// Every channel of a multi-channel recording decoded in one process: each
// channel's log exactly what a decode of that channel alone writes.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/tool_test.h"
#include "support/wav_files.h"

namespace quorvel {

namespace {

class Channels : public ToolTest {
 protected:
  // Four different transmissions, each as a mono file of the same length
  // (c1.wav ... c4.wav), and all four as the channels of quad.wav.
  void SetUp() override {
    ToolTest::SetUp();
    std::vector<std::vector<short>> mono;
    for (int c = 1; c <= 4; ++c) {
      const std::string name = "g" + std::to_string(c) + ".wav";
      ASSERT_EQ(run(gen() + " --random " + std::to_string(c + 1) + " --seed " + std::to_string(10 + c) +
                    " --snr 20 --lead-in 0." + std::to_string(c) + " --rate 48000 --wav " + name),
                0)
          << errors();
      mono.push_back(readShorts(path(name)));
      ASSERT_FALSE(mono.back().empty());
    }
    std::size_t frames = 0;
    for (const auto& m : mono) frames = std::max(frames, m.size());
    std::vector<short> quad(4 * frames);
    for (std::size_t c = 0; c < 4; ++c) {
      mono[c].resize(frames);
      for (std::size_t i = 0; i < frames; ++i) quad[4 * i + c] = mono[c][i];
      write("c" + std::to_string(c + 1) + ".wav", 1, mono[c]);
    }
    write("quad.wav", 4, quad);
  }

  void write(const std::string& name, int channels, const std::vector<short>& samples) {
    ASSERT_TRUE(writeWav(path(name), 48000, channels, SF_FORMAT_PCM_16, samples));
  }

  // count channels, each made by quorvel-gen with options(c) for c from 0,
  // as mono files c1.wav ... of the same length and as the channels of name.
  template <typename Options>
  void makeChannels(const std::string& name, int count, Options options) {
    std::vector<std::vector<short>> mono;
    std::size_t frames = 0;
    for (int c = 0; c < count; ++c) {
      const std::string file = "o" + std::to_string(c + 1) + ".wav";
      ASSERT_EQ(run(gen() + " " + options(c) + " --rate 48000 --wav " + file), 0) << errors();
      mono.push_back(readShorts(path(file)));
      frames = std::max(frames, mono.back().size());
    }
    const auto n = static_cast<std::size_t>(count);
    std::vector<short> all(n * frames);
    for (std::size_t c = 0; c < n; ++c) {
      mono[c].resize(frames);
      for (std::size_t i = 0; i < frames; ++i) all[n * i + c] = mono[c][i];
      write("c" + std::to_string(c + 1) + ".wav", 1, mono[c]);
    }
    write(name, count, all);
  }

  // The log of channel c's mono file decoded alone.
  std::string alone(int c, const std::string& options = "") {
    const std::string log = "alone" + std::to_string(c) + ".log";
    std::filesystem::remove(path(log));
    EXPECT_EQ(run(decode() + " " + options + " -o " + log + " c" + std::to_string(c) + ".wav"), 0) << errors();
    return readFile(path(log));
  }
};

TEST_F(Channels, EveryChannelGetsItsOwnLogExactlyAsAloneAndOneChannelStaysAsToday) {
  ASSERT_EQ(run(decode() + " --channel all -o hf.log quad.wav"), 0) << errors();
  for (int c = 1; c <= 4; ++c) {
    SCOPED_TRACE(c);
    const std::string log = readFile(path("hf-" + std::to_string(c) + ".log"));
    EXPECT_NE(log.find(std::to_string(c + 1) + " good ones + 0 CRC errors"), std::string::npos) << log;
    EXPECT_EQ(log, alone(c));
  }
  EXPECT_FALSE(std::filesystem::exists(path("hf.log")));
  EXPECT_EQ(errors(), "");

  // A list, in any order, other chain counts and bad frames too.
  ASSERT_EQ(run(decode() + " --channel 4,2 --chains 3 -b -o sel quad.wav"), 0) << errors();
  EXPECT_EQ(readFile(path("sel-2")), alone(2, "--chains 3 -b"));
  EXPECT_EQ(readFile(path("sel-4")), alone(4, "--chains 3 -b"));
  EXPECT_FALSE(std::filesystem::exists(path("sel-1")));

  // One channel chosen: the log named as given, its lines as today.
  ASSERT_EQ(run(decode() + " --channel 3 -o one.log quad.wav"), 0) << errors();
  EXPECT_EQ(readFile(path("one.log")), alone(3));
}

TEST_F(Channels, TonesOffTheModesAreFollowedInEachChannelAsAlone) {
  // Six channels, so each read holds fewer frames than a mono file's; the
  // tones of some so far off that only a shift finds their frames.
  constexpr int kChannels = 6;
  const int offsets[kChannels] = {140, 0, -130, 60, 140, -130};
  makeChannels("six.wav", kChannels, [&](int c) {
    return "--random " + std::to_string(c + 2) + " --seed " + std::to_string(30 + c) + " --snr 12 --offset " +
           std::to_string(offsets[c]);
  });
  ASSERT_EQ(run(decode() + " --channel all -o six.log six.wav"), 0) << errors();
  for (int c = 1; c <= kChannels; ++c) {
    SCOPED_TRACE(c);
    const std::string log = readFile(path("six-" + std::to_string(c) + ".log"));
    EXPECT_NE(log.find(std::to_string(c + 1) + " good ones"), std::string::npos) << log;
    EXPECT_EQ(log, alone(c));
  }
}

// Without the lanes (chains side by side, one channel chosen), a read of
// six channels holds fewer frames than a mono file's: they are gathered to
// a mono file's blocks first, or the clipper and the shift, which move once
// a block, would move elsewhere (here, near the threshold, a frame won or
// lost in three of the channels).
TEST_F(Channels, ReadsOfManyChannelsAreFedInTheBlocksOfAMonoFile) {
  constexpr int kChannels = 6;
  makeChannels("six.wav", kChannels, [](int c) {
    return "--random 20 --seed " + std::to_string(31 + c) + " --snr 8 --offset " + std::to_string(c * 30 - 60);
  });
  ASSERT_EQ(run(decode() + " --channel all --chains 3 -o three.log six.wav"), 0) << errors();
  for (int c = 1; c <= kChannels; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(readFile(path("three-" + std::to_string(c) + ".log")), alone(c, "--chains 3"));
  }
  ASSERT_EQ(run(decode() + " --channel 1 -o one.log six.wav"), 0) << errors();
  EXPECT_EQ(readFile(path("one.log")), alone(1));
}

TEST_F(Channels, OnStandardOutputEachLineSaysItsChannel) {
  ASSERT_EQ(run(decode() + " --channel 1,3 quad.wav >out.txt"), 0) << errors();
  const std::string out = readFile(path("out.txt"));
  std::string one;
  std::string three;
  for (std::size_t from = 0; from < out.size();) {
    const std::size_t end = out.find('\n', from) + 1;
    ASSERT_NE(end, 0u) << out;
    const std::string line = out.substr(from, end - from);
    if (line.starts_with("[1] ")) {
      one += line.substr(4);
    } else {
      ASSERT_TRUE(line.starts_with("[3] ")) << line;
      three += line.substr(4);
    }
    from = end;
  }
  EXPECT_EQ(one, alone(1));
  EXPECT_EQ(three, alone(3));
}

TEST_F(Channels, InJsonOneLogSaysEachFramesChannelAndTheTotalsGoToStderr) {
  // Each channel's totals as its decode alone tells them.
  std::string totals;
  for (int c = 1; c <= 4; ++c) {
    ASSERT_EQ(run(decode() + " --format json -o alone.json c" + std::to_string(c) + ".wav"), 0);
    // The channel after the program's name, the file's own name after it.
    std::string alone = errors();
    const std::string program = "quorvel-decode: ";
    ASSERT_EQ(alone.rfind(program + "c" + std::to_string(c) + ".wav: ", 0), 0u) << alone;
    totals += program + "[" + std::to_string(c) + "] quad.wav: " + alone.substr(program.size() + 8);
  }
  ASSERT_EQ(run(decode() + " --channel all --format json -o all.json quad.wav"), 0) << errors();
  int frames[5] = {};
  for (const std::string& line : textLines(readFile(path("all.json")))) {
    const std::size_t at = line.find("\"channel\":");
    ASSERT_NE(at, std::string::npos) << line;
    ++frames[std::atoi(line.c_str() + at + 10)];
  }
  // Channel c carries c + 1 frames.
  EXPECT_EQ(frames[1], 2);
  EXPECT_EQ(frames[2], 3);
  EXPECT_EQ(frames[3], 4);
  EXPECT_EQ(frames[4], 5);
  EXPECT_EQ(errors(), totals);
  EXPECT_NE(totals.find("[4] "), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(path("all-1.json")));
}

TEST_F(Channels, InTnc2EachLineStartsWithItsChannelWhenThereAreSeveral) {
  // Stripped of "[N] ", each channel's lines are those of its decode alone,
  // time stamps and comment lines alike.
  const std::string options = " --format tnc2 --timestamps -b";
  ASSERT_EQ(run(decode() + options + " --channel all quad.wav >all.tnc2"), 0) << errors();
  std::string byChannel[5];
  for (const std::string& line : textLines(readFile(path("all.tnc2")))) {
    ASSERT_TRUE(line.size() > 4 && line[0] == '[' && line[1] >= '1' && line[1] <= '4' && line[2] == ']' &&
                line[3] == ' ')
        << line;
    byChannel[line[1] - '0'] += line.substr(4) + "\n";
  }
  for (int c = 1; c <= 4; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(byChannel[c], alone(c, options));
    EXPECT_EQ(textLines(byChannel[c]).size(), static_cast<std::size_t>(c + 1));
  }
  // One channel chosen: the lines as today.
  ASSERT_EQ(run(decode() + options + " --channel 2 quad.wav >two.tnc2"), 0) << errors();
  EXPECT_EQ(readFile(path("two.tnc2")), alone(2, options));
}

TEST_F(Channels, MoreChannelsThanTheInputHas) {
  EXPECT_EQ(run(decode() + " --channel 2,5 -o never.log quad.wav"), 1);
  EXPECT_EQ(errors(), "quorvel-decode: quad.wav: no channel 5: the file has 4 channels\n");
  EXPECT_FALSE(std::filesystem::exists(path("never-2.log")));
  // All of a mono file is its one channel: the log as named.
  ASSERT_EQ(run(decode() + " --channel all -o mono.log c1.wav"), 0) << errors();
  EXPECT_EQ(readFile(path("mono.log")), alone(1));
}

TEST_F(Channels, ALogThatIsNoRegularFileTakesNoLogsBesideIt) {
  // The null device takes every channel's log; nothing is made or written
  // beside it (files of that name left by something else stay as they are).
  const auto beside = [] {
    std::string seen;
    for (int c = 1; c <= 4; ++c) {
      struct stat info {};
      const std::string name = "/dev/null-" + std::to_string(c);
      seen += ::stat(name.c_str(), &info) == 0 ? name + " " + std::to_string(info.st_size) + "\n" : "";
    }
    return seen;
  };
  const std::string before = beside();
  ASSERT_EQ(run(decode() + " --channel all -o /dev/null quad.wav"), 0) << errors();
  EXPECT_EQ(beside(), before);
  EXPECT_EQ(errors(), "");
  // Standard output holds them all, each line with its channel.
  ASSERT_EQ(run(decode() + " --channel 1,2 -o - quad.wav >all.log"), 0) << errors();
  EXPECT_NE(readFile(path("all.log")).find("[2] Stopped logging on "), std::string::npos);
  // Another file that is not a regular one: an error naming it.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  EXPECT_EQ(run(decode() + " --channel all -o fifo quad.wav"), 1);
  EXPECT_EQ(errors().rfind("quorvel-decode: fifo: not a regular file, so no log of each channel can go beside it", 0),
            0u)
      << errors();
  EXPECT_FALSE(std::filesystem::exists(path("fifo-1")));
}

}  // namespace

}  // namespace quorvel
