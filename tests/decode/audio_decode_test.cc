// quorvel-gen and quorvel-decode through audio, as shipped: generated
// transmissions at several sample rates and receiver tilts, the real
// recordings, and the errors for bad audio input.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"
#include "support/tool_test.h"
#include "support/wav_files.h"

namespace quorvel {

namespace {

std::vector<std::string> lines(const std::string& text) { return textLines(text); }

class AudioDecode : public ToolTest {
 protected:
  // The frames of expect.txt (header lines, without the time) found in the
  // log, in order, each once; and the log's totals line.
  struct Score {
    std::size_t sent = 0;
    std::size_t found = 0;
    std::size_t printed = 0;
    std::string totals;
  };
  Score score(const std::string& log) const {
    Score s;
    std::vector<std::string> sent;
    for (const std::string& line : lines(readFile(path("expect.txt")))) {
      if (line.starts_with(" => ")) sent.push_back(line);
    }
    s.sent = sent.size();
    std::size_t next = 0;
    for (const std::string& line : lines(readFile(path(log)))) {
      if (line.size() > 8 && line.substr(8, 4) == " => ") {
        ++s.printed;
        // A frame's header is its address field and control bytes.
        for (std::size_t i = next; i < sent.size(); ++i) {
          if (line.substr(8) == sent[i]) {
            ++s.found;
            next = i + 1;
            break;
          }
        }
      }
      if (line.find(" total frames received and ") != std::string::npos) s.totals = line;
    }
    return s;
  }
};

TEST_F(AudioDecode, EveryFrameAtAComfortableLevelInEveryModeRateAndTilt) {
  struct Case {
    std::string_view name;
    int mode;
    int rate;
    int tilt;  // dB per octave
    int snrDb;
  };
  const Case kCases[] = {
      {"mode 3, 22050 Hz, flat", 3, 22050, 0, 15},
      {"mode 3, 44100 Hz, de-emphasised", 3, 44100, -6, 15},
      {"mode 3, 48000 Hz, pre-emphasised", 3, 48000, 6, 15},
      {"mode 3, 8000 Hz, de-emphasised", 3, 8000, -6, 15},
      {"mode 2, 11025 Hz, flat", 2, 11025, 0, 15},
      {"mode 2, 96000 Hz, de-emphasised", 2, 96000, -6, 15},
      {"mode 1, 8000 Hz, flat", 1, 8000, 0, 8},
      {"mode 1, 44100 Hz, de-emphasised", 1, 44100, -6, 8},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string m = std::to_string(c.mode);
    ASSERT_EQ(run(gen() + " -m " + m + " --random 8 --info 10-80 --seed 5 --silence 0.2 --rate " +
                  std::to_string(c.rate) + " --tilt " + std::to_string(c.tilt) + " --snr " + std::to_string(c.snrDb) +
                  " --amplitude 0.1 --wav in.wav --expect expect.txt"),
              0)
        << errors();
    std::filesystem::remove(path("run.log"));
    ASSERT_EQ(run(decode() + " -m " + m + " in.wav -o run.log"), 0) << errors();
    const Score s = score("run.log");
    EXPECT_EQ(s.sent, 8u);
    EXPECT_EQ(s.found, 8u);
    EXPECT_EQ(s.printed, 8u);  // each frame once, however many chains decode it
    // Every frame good once; the noise between the frames may leave a
    // buffer that fails its FCS (the tracking sampler keeps a rhythm there).
    EXPECT_NE(s.totals.find(" total frames received and 8 good ones + "), std::string::npos) << s.totals;
  }
}

TEST_F(AudioDecode, MostFramesAtAHardLevelWhateverTheReceiverTilt) {
  // 8 dB in a 3 kHz band is where a receiver's losses begin: the default
  // (one chain that follows the tone balance) must hold flat, de-emphasised
  // and pre-emphasised audio alike, which no single fixed equalisation does.
  for (const char* tilt : {"0", "-6", "6"}) {
    SCOPED_TRACE(::testing::Message() << "tilt " << tilt);
    ASSERT_EQ(run(gen() + " -m 3 --random 40 --info 30-120 --seed 11 --silence 0.1 --tilt " + tilt +
                  " --snr 8 --amplitude 0.05 --wav in.wav --expect expect.txt"),
              0)
        << errors();
    std::filesystem::remove(path("run.log"));
    ASSERT_EQ(run(decode() + " in.wav -o run.log"), 0) << errors();
    const Score s = score("run.log");
    EXPECT_GE(s.found, 34u);
    EXPECT_EQ(s.printed, s.found);  // nothing false, nothing twice
  }
}

// Several chains count each transmission once: on noise sweeps with quiet
// gaps, the frames they pass on (good ones + CRC errors) never outnumber the
// frames sent, in every mode and chain count, every counted frame is printed
// once with -b, and the total stays near one chain's. The gaps are short
// (20 ms): the generator's noise goes on between the bursts, and in longer
// gaps of noise alone each chain finds failed frames of its own, at other
// times than the others', which are not copies of a transmission. For the
// same reason two chains may each keep a different piece of one damaged
// transmission (cut by a false flag), pieces that do not overlap in time:
// hence a margin of two over the frames sent, where counting each chain's
// failures would exceed them by several.
TEST_F(AudioDecode, SeveralChainsCountEachTransmissionOnce) {
  constexpr int kSent = 30;
  struct Totals {
    int total = 0, good = 0, crcErrors = 0;
  };
  auto totals = [](const std::string& line) {
    Totals t;
    EXPECT_EQ(std::sscanf(line.c_str(), "%d total frames received and %d good ones + %d CRC errors", &t.total, &t.good,
                          &t.crcErrors),
              3)
        << line;
    return t;
  };
  for (int mode = 1; mode <= 3; ++mode) {
    for (int snr : {0, 3, 6}) {
      SCOPED_TRACE(::testing::Message() << "mode " << mode << ", " << snr << " dB");
      ASSERT_EQ(run(gen() + " -m " + std::to_string(mode) + " --random " + std::to_string(kSent) + " --seed " +
                    std::to_string(snr + 1) + " --silence 0.02 --snr " + std::to_string(snr) +
                    " --wav in.wav --expect expect.txt"),
                0)
          << errors();
      int oneChainTotal = 0;
      for (const char* chains : {"1", "3", "5", "auto"}) {
        SCOPED_TRACE(::testing::Message() << "chains " << chains);
        std::filesystem::remove(path("run.log"));
        ASSERT_EQ(run(decode() + " -b -m " + std::to_string(mode) + " --chains " + chains + " in.wav -o run.log"), 0)
            << errors();
        const Score s = score("run.log");
        const Totals t = totals(s.totals);
        EXPECT_LE(t.good + t.crcErrors, kSent + 2);
        EXPECT_EQ(s.printed, static_cast<std::size_t>(t.good + t.crcErrors));
        if (std::string_view(chains) == "1") oneChainTotal = t.total;
        EXPECT_LE(t.total, std::max(oneChainTotal, kSent) * 16 / 10);
      }
    }
  }
}

TEST_F(AudioDecode, ReadsStandardInputAndRawPcmAsTheFileItself) {
  ASSERT_EQ(run(gen() + " -m 3 --random 5 --seed 2 --rate 16000 --snr 20 --wav in.wav --raw in.raw"
                        " --expect expect.txt"),
            0)
      << errors();
  for (const char* input :
       {"in.wav", "- < in.wav", "--raw 16000 in.raw", "--raw 16000 - < in.raw", "--channel 1 - < in.wav"}) {
    SCOPED_TRACE(input);
    std::filesystem::remove(path("run.log"));
    ASSERT_EQ(run(decode() + " --clock stream -o run.log " + input), 0) << errors();
    EXPECT_EQ(score("run.log").found, 5u);
  }
  // The stamps are the position in the recording.
  const std::vector<std::string> log = lines(readFile(path("run.log")));
  EXPECT_EQ(log[1], "Started logging on 1970-01-01 at 00:00:00");
  EXPECT_TRUE(log.back().starts_with("Stopped logging on 1970-01-01 at 00:00:0")) << log.back();
}

// 16-bit PCM goes to the front end as int16, other audio as floats: the
// same samples give the same log byte for byte either way, from a WAV
// file, raw PCM and the first channel of a stereo file (a JSON line names
// its channel), with one chain and with three; and in JSON, where each
// frame's level is measured on floats and 16-bit input is read as floats.
TEST_F(AudioDecode, SixteenBitInputDecodesAsTheSameSamplesAsFloats) {
  ASSERT_EQ(run(gen() + " -m 3 --random 8 --seed 4 --silence 0.2 --snr 8 --amplitude 0.1 --rate 22050"
                        " --wav in.wav --raw in.raw"),
            0)
      << errors();
  const std::vector<short> pcm = readShorts(path("in.wav"));
  ASSERT_FALSE(pcm.empty());
  std::vector<float> floats;
  std::vector<short> stereo;
  for (short v : pcm) {
    floats.push_back(static_cast<float>(v) / 32768.0f);
    stereo.push_back(v);
    stereo.push_back(static_cast<short>(-v / 2));
  }
  ASSERT_TRUE(writeWav(path("float.wav"), 22050, 1, SF_FORMAT_FLOAT, floats));
  ASSERT_TRUE(writeWav(path("stereo.wav"), 22050, 2, SF_FORMAT_PCM_16, stereo));
  for (const char* options : {"", "--chains 3", "--format json", "--format json --chains 1"}) {
    SCOPED_TRACE(options);
    const auto log = [&](const std::string& input) {
      std::filesystem::remove(path("run.log"));
      EXPECT_EQ(run(decode() + " --clock stream -o run.log " + options + " " + input), 0) << errors();
      return readFile(path("run.log"));
    };
    const std::string fromFloats = log("float.wav");
    EXPECT_GE(std::count(fromFloats.begin(), fromFloats.end(), '\n'), 6) << fromFloats;
    EXPECT_EQ(log("in.wav"), fromFloats);
    EXPECT_EQ(log("--raw 22050 in.raw"), fromFloats);
    EXPECT_EQ(log("--channel 1 stereo.wav"), fromFloats);
  }
}

TEST_F(AudioDecode, BadAudioInputGivesOneErrorLineAndKeepsTheFramesBefore) {
  ASSERT_EQ(run(gen() + " -m 3 --random 6 --seed 4 --silence 0.3 --snr 20 --wav good.wav"
                        " --expect expect.txt"),
            0)
      << errors();
  const std::string wav = readFile(path("good.wav"));
  auto write = [&](std::string_view name, const std::string& bytes) {
    std::ofstream(path(name), std::ios::binary) << bytes;
  };
  write("cut.wav", wav.substr(0, wav.size() * 6 / 10));
  write("empty.wav", "");
  write("notes.wav", "not sound\n");
  write("odd.raw", std::string(2001, '\x10'));
  std::filesystem::create_directory(path("folder"));
  {
    SF_INFO info{};
    info.samplerate = 4000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* slow = sf_open(path("slow.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(slow, nullptr);
    const short silence[100] = {};
    sf_write_short(slow, silence, 100);
    sf_close(slow);
  }
  struct Case {
    std::string_view name;
    std::string args;
    std::string line;   // the error line on stderr
    bool framesBefore;  // the first frames are in the log
  };
  const Case kCases[] = {
      {"missing file", "missing.wav", "quorvel-decode: missing.wav: cannot open: No such file or directory", false},
      {"directory", "folder", "quorvel-decode: folder: cannot read: Is a directory", false},
      {"empty file", "empty.wav", "quorvel-decode: empty.wav: empty input: no audio in it", false},
      {"not audio", "notes.wav",
       "quorvel-decode: notes.wav: not an audio file that can be read (Format not recognised.)", false},
      {"truncated WAV", "cut.wav", "quorvel-decode: cut.wav: truncated: the header announces", true},
      {"truncated WAV on stdin", "- < cut.wav", "quorvel-decode: standard input: truncated: the header announces",
       true},
      {"raw ends in a sample", "--raw 8000 odd.raw",
       "quorvel-decode: odd.raw: ends in the middle of a sample (an odd number of bytes)", false},
      {"no such channel", "--channel 2 good.wav", "quorvel-decode: good.wav: no channel 2: the file has 1 channel",
       false},
      {"tones past half the sample rate", "--offset 9000 good.wav",
       "quorvel-decode: good.wav: the tones heard (10200 and 11200 Hz) and the band around them reach past half "
       "the sample rate (11025 Hz)",
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path("run.log"));
    EXPECT_EQ(run(decode() + " -o run.log " + c.args), 1);
    const std::vector<std::string> err = lines(errors());
    ASSERT_EQ(err.size(), 1u) << errors();
    EXPECT_TRUE(err[0].starts_with(c.line)) << err[0];
    const std::string log = readFile(path("run.log"));
    // No totals after an error; what was decoded before stays.
    EXPECT_EQ(log.find("total frames received"), std::string::npos);
    EXPECT_EQ(score("run.log").found > 0, c.framesBefore) << log;
  }
  // Rates outside 8000..192000 Hz are refused on the command line for raw
  // input, and from the file's header otherwise.
  EXPECT_EQ(run(decode() + " --raw 7999 odd.raw"), 2);
  EXPECT_EQ(run(decode() + " slow.wav"), 1);
  EXPECT_NE(errors().find("quorvel-decode: slow.wav: unsupported sample rate 4000 Hz"), std::string::npos);
}

// The good frames of a log's totals line.
int goodFrames(const std::string& totals) {
  int total = 0;
  int good = -1;
  std::sscanf(totals.c_str(), "%d total frames received and %d good", &total, &good);
  return good;
}

TEST_F(AudioDecode, TonesOffTheModesDecodeWhenNamed) {
  struct Case {
    std::string_view name;
    int mode;
    int rate;
    std::string genOffset;  // Hz, both tones
    std::string decodeArgs;
  };
  const Case kCases[] = {
      {"HF at 1600/1800 Hz", 1, 22050, "1000", "--tones 1600,1800"},
      {"HF at 1600/1800 Hz, 8000 Hz, the tones either way round", 1, 8000, "1000", "--tones 1800,1600"},
      {"HF 300 Hz low", 1, 11025, "-300", "--offset -300"},
      {"VHF 150 Hz low", 3, 48000, "-150", "--offset -150"},
      {"VHF 200 Hz high, three chains", 3, 44100, "200", "--offset 200 --chains 3"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string m = std::to_string(c.mode);
    ASSERT_EQ(run(gen() + " -m " + m + " --random 8 --seed 3 --silence 0.2 --snr 15 --amplitude 0.1 --rate " +
                  std::to_string(c.rate) + " --offset " + c.genOffset + " --wav in.wav --expect expect.txt"),
              0)
        << errors();
    std::filesystem::remove(path("run.log"));
    ASSERT_EQ(run(decode() + " -m " + m + " " + c.decodeArgs + " in.wav -o run.log"), 0) << errors();
    const Score s = score("run.log");
    EXPECT_EQ(s.found, 8u);
    EXPECT_EQ(s.printed, 8u);
    if (c.mode == 1) {
      // Unshifted, the mode's band-pass hears none of it.
      std::filesystem::remove(path("run.log"));
      ASSERT_EQ(run(decode() + " -m 1 in.wav -o run.log"), 0) << errors();
      EXPECT_EQ(goodFrames(score("run.log").totals), 0);
    }
  }
}

// HF audio made by another program, at the tones most HF stations use:
// its frames get noisier one by one, and the tuned decoder of the same
// package sets the bar.
TEST_F(AudioDecode, HfAudioFromAnotherGeneratorAtLeastAsWellAsItsOwnDecoder) {
  if (std::system("command -v gen_packets >/dev/null 2>&1 && command -v atest >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "gen_packets and atest (Debian direwolf) are not installed";
  }
  ASSERT_EQ(run("gen_packets -B 300 -n 100 -o hf.wav >/dev/null"), 0) << errors();
  ASSERT_EQ(run("atest -B 300 -P D+ hf.wav >atest.txt"), 0) << errors();
  const std::string atest = readFile(path("atest.txt"));
  const std::size_t at = atest.find(" packets decoded in ");
  ASSERT_NE(at, std::string::npos) << atest;
  const int theirs = std::atoi(atest.substr(atest.rfind('\n', at) + 1).c_str());
  ASSERT_GT(theirs, 50) << atest;
  ASSERT_EQ(run(decode() + " -m 1 --tones 1600,1800 hf.wav -o run.log"), 0) << errors();
  EXPECT_GE(goodFrames(score("run.log").totals), theirs);
}

TEST_F(AudioDecode, SeveralInputsAreRunsOfTheirOwnInOneLogAndABadOneIsSkipped) {
  ASSERT_EQ(run(gen() + " --random 2 --seed 1 --snr 20 --wav a.wav"), 0) << errors();
  ASSERT_EQ(run(gen() + " --random 3 --seed 2 --snr 20 --lead-in 4 --wav b.wav"), 0) << errors();
  EXPECT_EQ(run(decode() + " -o run.log a.wav missing.wav b.wav"), 1);
  EXPECT_EQ(errors(), "quorvel-decode: missing.wav: cannot open: No such file or directory\n");
  const std::vector<std::string> log = lines(readFile(path("run.log")));
  ASSERT_EQ(log.size(), 2u * 4 + 2 * 2 + 3 * 2) << readFile(path("run.log"));
  // Each run stamped from its own start: the second input's frames come
  // after four seconds of silence in it, not after the first input.
  EXPECT_EQ(log[0], "");
  EXPECT_EQ(log[1], "Started logging on 1970-01-01 at 00:00:00");
  EXPECT_EQ(log[6], "2 total frames received and 2 good ones + 0 CRC errors");
  EXPECT_EQ(log[8], "");
  EXPECT_EQ(log[9], "Started logging on 1970-01-01 at 00:00:00");
  EXPECT_TRUE(log[10].starts_with("00:00:04 => ")) << log[10];
  // (The noise of the silence leaves buffers in the total.)
  EXPECT_NE(log[16].find(" total frames received and 3 good ones + "), std::string::npos) << log[16];
  EXPECT_TRUE(log[17].starts_with("Stopped logging on 1970-01-01 at 00:00:0")) << log[17];
  // All good: exit 0.
  EXPECT_EQ(run(decode() + " -o run2.log a.wav b.wav"), 0) << errors();
}

TEST_F(AudioDecode, RealRecordingsDecodeAtLeastTheFramesTheirReadmeLists) {
  const std::filesystem::path dir = std::filesystem::path(QUORVEL_SHARED_DIR) / "recordings";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no recordings at " << dir;
  struct Case {
    std::string_view file;
    std::size_t atLeast;  // what the reference decoder gets (the README's DW column)
  };
  const Case kCases[] = {
      {"aprslib_144800MHz_recording.wav", 2},
      {"aprslib_HC12_fox_example.wav", 1},
      {"microaprs_ttwr.wav", 1},
      {"microaprs_static_and_aprs.wav", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    const std::filesystem::path file = dir / c.file;
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "recording missing: " << file;
    std::filesystem::remove(path("run.log"));
    ASSERT_EQ(run(decode() + " -b -o run.log '" + file.string() + "'"), 0) << errors();
    std::size_t good = 0;
    std::size_t bad = 0;
    for (const std::string& line : lines(readFile(path("run.log")))) {
      if (line.size() > 8 && line.substr(8, 4) == " => ") ++good;
      if (line == "^^^ CRC failed !!!") ++bad;
    }
    good -= bad;  // a bad frame's header line is followed by the failure line
    EXPECT_GE(good, c.atLeast);
    // Static gives nothing at all, not even a bad frame.
    if (c.atLeast == 0) {
      EXPECT_EQ(good + bad, 0u);
    }
  }
}

}  // namespace

}  // namespace quorvel
