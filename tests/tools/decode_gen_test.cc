// quorvel-gen and quorvel-decode as shipped: generated transmissions decoded
// through the programs, the log format, and the errors for bad input.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"
#include "support/golden.h"
#include "support/hostile_headers.h"
#include "support/serial_standin.h"
#include "support/temp_dir.h"
#include "support/tool_test.h"

namespace quorvel {

namespace {

namespace fs = std::filesystem;

const std::string kBin = QUORVEL_BIN_DIR;

void writeFile(const std::string& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> lines(const std::string& text, std::string_view end = "\r\n") {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(end, from)) != std::string::npos; from = at + end.size()) {
    out.push_back(text.substr(from, at - from));
  }
  if (from < text.size()) out.push_back(text.substr(from));
  return out;
}

using Tools = ToolTest;

TEST_F(Tools, GeneratedFramesDecodeThroughTheProgramsInEveryMode) {
  for (const char* mode : {"1", "2", "3"}) {
    SCOPED_TRACE(::testing::Message() << "mode " << mode);
    ASSERT_EQ(run(gen() + " -m " + mode + " --random 6 --seed 9 --jitter 10 --intervals iv.txt --expect expect.txt"), 0)
        << errors();
    ASSERT_EQ(run(decode() + " -m " + mode + " --intervals iv.txt -o run.log"), 0) << errors();
    const std::vector<std::string> log = lines(readFile(path("run.log")));
    const std::vector<std::string> expect = lines(readFile(path("expect.txt")));
    // The empty line and the start line, stamped with the position in the
    // input; each frame's lines with its time in front; totals; stop line.
    ASSERT_EQ(log.size(), 2 + expect.size() + 2);
    EXPECT_EQ(log[0], "");
    EXPECT_EQ(log[1], "Started logging on 1970-01-01 at 00:00:00");
    for (std::size_t i = 0; i < expect.size(); ++i) {
      const std::string& line = log[2 + i];
      if (expect[i].starts_with(" => ")) {
        ASSERT_GE(line.size(), 8u);
        EXPECT_EQ(line.substr(0, 6), "00:00:");
        EXPECT_EQ(line.substr(8), expect[i]);
      } else {
        EXPECT_EQ(line, expect[i]);
      }
    }
    EXPECT_EQ(log[log.size() - 2], "6 total frames received and 6 good ones + 0 CRC errors");
    EXPECT_TRUE(log.back().starts_with("Stopped logging on 1970-01-01 at 00:00:"));
    EXPECT_EQ(errors(), "");
    fs::remove(path("run.log"));
  }
}

TEST_F(Tools, FramesFromTextThroughAPipeWithTheWallClock) {
  writeFile(path("frames.txt"),
            "# two frames\n"
            "N0CALL-7>APRS,WIDE2-1:Hello #1\r\n"
            "\n"
            "TEST>CQ:x\n");
  ASSERT_EQ(run(gen() + " frames.txt --intervals - | " + decode() + " --intervals - >out.log"), 0) << errors();
  const std::vector<std::string> log = lines(readFile(path("out.log")));
  ASSERT_EQ(log.size(), 8u);
  EXPECT_TRUE(log[1].starts_with("Started logging on 2"));  // today, not the stream's 1970
  EXPECT_EQ(log[2].substr(8), " => APRS  -0R N0CALL-7  WIDE2 -1    Ctrl:03 Pid:F0");
  EXPECT_EQ(log[3], " Data: Hello ##1");
  EXPECT_EQ(log[4].substr(8), " => CQ    -0R TEST  -0    Ctrl:03 Pid:F0");
  EXPECT_EQ(log[5], " Data: x");
  EXPECT_EQ(log[6], "2 total frames received and 2 good ones + 0 CRC errors");
}

TEST_F(Tools, GoldenLogWithBadFrames) {
  // Byte for byte, stamped with the stream's clock. QUORVEL_UPDATE_GOLDEN=1
  // rewrites the expected file instead.
  const std::string golden = std::string(QUORVEL_GOLDEN_DIR) + "/decode_bad_frames";
  ASSERT_EQ(run(decode() + " -m 3 -b --intervals '" + golden + "/intervals.txt' -o run.log"), 0);
  compareGolden(golden + "/expected.log", readFile(path("run.log")));
}

TEST_F(Tools, TheLogIsAppendedToByTheOpenRule) {
  ASSERT_EQ(run(gen() + " --random 1 --intervals iv.txt"), 0) << errors();
  writeFile(path("run.log"), "earlier\r\n");
  ASSERT_EQ(run(decode() + " --intervals iv.txt -o run.log"), 0);
  ASSERT_EQ(run(decode() + " --intervals iv.txt --log=run.log --clock stream"), 0);
  const std::string log = readFile(path("run.log"));
  EXPECT_TRUE(log.starts_with("earlier\r\n\r\nStarted logging on 1970-01-01 at 00:00:00\r\n"));
  EXPECT_EQ(lines(log).size(), 1u + 2 * (2 + 2 + 2));
}

TEST_F(Tools, BadIntervalInputIsReportedWithFileAndLineAndTheDecodedFramesStay) {
  ASSERT_EQ(run(gen() + " --random 3 --seed 4 --intervals good.txt"), 0) << errors();
  const std::string good = readFile(path("good.txt"));
  const std::size_t goodLines = lines(good, "\n").size();
  struct Case {
    std::string_view name;
    std::string_view badLine;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a word", "abc", "'abc' is not an interval in ticks (a number from 0 to 65535)"},
      {"a negative number", " -5", "'-5' is not an interval in ticks (a number from 0 to 65535)"},
      {"two numbers", "12 34", "'12 34' is not an interval in ticks (a number from 0 to 65535)"},
      {"above 65535", "65536", "65536 is above 65535, the largest interval"},
      {"far above", "99999999999999999999 # big", "99999999999999999999 is above 65535, the largest interval"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path("bad.txt"), good + std::string(c.badLine) + "\n100\n");
    EXPECT_EQ(run(decode() + " --intervals bad.txt -o bad.log"), 1);
    EXPECT_EQ(errors(), "quorvel-decode: bad.txt:" + std::to_string(goodLines + 1) + ": " + c.reason + "\n");
    const std::string log = readFile(path("bad.log"));
    // All three frames (six lines) after the start line; no totals.
    EXPECT_EQ(lines(log).size(), 2u + 6u);
    EXPECT_EQ(log.find("total frames"), std::string::npos);
    fs::remove(path("bad.log"));
  }
  // From stdin the input is named so.
  EXPECT_EQ(run("printf '1\\n2x\\n' | " + decode() + " --intervals - >/dev/null"), 1);
  EXPECT_EQ(errors(), "quorvel-decode: stdin:2: '2x' is not an interval in ticks (a number from 0 to 65535)\n");
}

TEST_F(Tools, UnreadableInputsAndUsageErrors) {
  struct Case {
    std::string args;
    int status;
    std::string error;
  };
  fs::create_directory(path("folder"));
  const std::vector<Case> cases = {
      {"--intervals missing.txt", 1, "quorvel-decode: cannot open missing.txt: No such file or directory\n"},
      {"--intervals folder", 1, "quorvel-decode: cannot read folder: Is a directory\n"},
      {"", 2, "quorvel-decode: no input given (see quorvel-decode --help)\n"},
      {"-m 5 --intervals x", 2, "quorvel-decode: --mode: Value 5 not in range 1 to 4 (see quorvel-decode --help)\n"},
      {"--clock sun --intervals x", 2,
       "quorvel-decode: --clock: sun not in {wall,stream} (see quorvel-decode --help)\n"},
      {"--intervals", 2, "quorvel-decode: --intervals: 1 required TEXT missing (see quorvel-decode --help)\n"},
      {"--chains 2 x.wav", 2, "quorvel-decode: --chains: 2 not in {auto,1,3,5} (see quorvel-decode --help)\n"},
      {"--frobnicate", 2,
       "quorvel-decode: The following argument was not expected: --frobnicate (see quorvel-decode --help)\n"},
      {"--intervals x y.wav", 2, "quorvel-decode: more than one input (see quorvel-decode --help)\n"},
      {"--udp 7355 y.wav", 2, "quorvel-decode: more than one input (see quorvel-decode --help)\n"},
      {"--raw 16000", 2, "quorvel-decode: --raw needs a FILE, - or --udp (see quorvel-decode --help)\n"},
      {"--rate 48000 x.wav", 2,
       "quorvel-decode: --rate is the rate of --audio (--raw gives a raw input's) (see quorvel-decode --help)\n"},
      {"--raw-channels 2 x.wav", 2,
       "quorvel-decode: --raw-channels is for --raw, --udp and --audio input (a file tells its channels) (see "
       "quorvel-decode --help)\n"},
      {"--raw 8000 --channel 3 --raw-channels 2 x.raw", 2,
       "quorvel-decode: --channel 3: the input has 2 channels (--raw-channels) (see quorvel-decode --help)\n"},
      {"--channel 0 x.wav", 2,
       "quorvel-decode: --channel takes all, or channel numbers 1 to 255 separated by commas, not '0' (see "
       "quorvel-decode --help)\n"},
      {"--channel 1,2,1 x.wav", 2, "quorvel-decode: --channel 1,2,1: channel 1 twice (see quorvel-decode --help)\n"},
      {"--tones 1600,1800 --intervals x", 2, "quorvel-decode: --tones needs audio input (see quorvel-decode --help)\n"},
      {"-m 1 --tones 1600,1900 x.wav", 2,
       "quorvel-decode: --tones 1600,1900: the tones are 300 Hz apart, but mode 1 needs them 200 Hz apart (as 600 Hz "
       "and 800 Hz); another mode may fit (see quorvel-decode --help)\n"},
      {"--tones 1600 x.wav", 2,
       "quorvel-decode: --tones takes MARK,SPACE in Hz, e.g. 1600,1800, not '1600' (see quorvel-decode --help)\n"},
      {"-m 1 --offset -500 x.wav", 2,
       "quorvel-decode: --offset -500 Hz: the band around the tones would reach below 0 Hz (see quorvel-decode "
       "--help)\n"},
      {"--tones 1200,2200 --offset 5 x.wav", 2,
       "quorvel-decode: --tones excludes --offset (see quorvel-decode --help)\n"},
      {"--format xml --intervals x", 2,
       "quorvel-decode: --format: xml not in {monitor,tnc2,json} (see quorvel-decode --help)\n"},
      {"--format json --timestamps --intervals x", 2,
       "quorvel-decode: --timestamps needs --format tnc2 (see quorvel-decode --help)\n"},
      {"--pcap '' --intervals x", 2,
       "quorvel-decode: --pcap: the capture file name is empty (see quorvel-decode --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(run(decode() + " -o never.log " + c.args), c.status);
    EXPECT_EQ(errors(), c.error);
    // Nothing was decoded, so no log was even opened.
    EXPECT_FALSE(fs::exists(path("never.log")));
  }
  // A kernel level that is not there, before any input is read.
  EXPECT_EQ(run("QUORVEL_KERNELS=avx " + decode() + " -o never.log --intervals x"), 2);
  EXPECT_EQ(errors(), "quorvel-decode: QUORVEL_KERNELS=avx: not a kernel level (scalar, sse or avx2)\n");
  EXPECT_FALSE(fs::exists(path("never.log")));
  writeFile(path("one.txt"), "1\n");
  EXPECT_EQ(run(decode() + " --intervals one.txt -o nodir/run.log"), 1);
  EXPECT_EQ(errors(), "quorvel-decode: cannot open log nodir/run.log: No such file or directory\n");
}

TEST_F(Tools, GeneratorOutputsAreTheSameToTheByteThroughAPipeAndInAFile) {
  // The sums of what the generator wrote when it held the whole transmission
  // in memory (the intervals' since --silence puts its silence between the
  // bursts); made a frame at a time, the outputs must not change by a bit,
  // nor the seeded draws of frames, jitter, chatter and noise their order.
  struct Case {
    std::string_view name;
    std::string args;
    std::string output;  // "-": stdout, into a pipe
    std::string md5;
  };
  const std::string intervals = " -m 1 --random 3 --seed 5 --silence 0.3 --lead-in 0.2 --jitter 300 --chatter 0.05";
  const std::string raw = " -m 2 --random 3 --seed 6 --fx25 32 --snr 15 --tilt -6 --rate 16000";
  const std::vector<Case> cases = {
      {"intervals into a pipe", intervals + " --intervals -", "-", "994084558a30c7fcb5ffb986fc5b5f15"},
      {"intervals in a file", intervals + " --intervals out --expect -", "out", "994084558a30c7fcb5ffb986fc5b5f15"},
      {"the frames sent", intervals + " --intervals /dev/null --expect out", "out", "da8cced175b3b4a4c197cd8dae7622e1"},
      {"raw audio into a pipe", raw + " --raw -", "-", "b8cb58a0ce892a1baaea04d3b1c01ff4"},
      {"raw audio in a file", raw + " --raw out", "out", "b8cb58a0ce892a1baaea04d3b1c01ff4"},
      {"WAV",
       " -m 3 --random 3 --seed 7 --bit-rate-error 1.5 --start-phase 0.25 --snr 20 --noise-after-tilt --tilt 4"
       " --wav out",
       "out", "cbf1a55e7909e48f9d4e66b364c1c50e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path("out"));
    const std::string sum = c.output == "-" ? " | md5sum >sum" : " >/dev/null && md5sum <out >sum";
    ASSERT_EQ(run(gen() + c.args + sum), 0) << errors();
    EXPECT_EQ(readFile(path("sum")), c.md5 + "  -\n");
  }
}

TEST_F(Tools, GeneratorPutsTheSilenceBetweenTheBursts) {
  // Three bursts, two gaps: half a second more of silence is a second more of
  // 16-bit samples at 22050 Hz.
  ASSERT_EQ(run(gen() + " -m 3 --random 3 --silence 0.5 --raw short.raw"), 0) << errors();
  ASSERT_EQ(run(gen() + " -m 3 --random 3 --silence 1 --raw long.raw"), 0) << errors();
  EXPECT_EQ(fs::file_size(path("long.raw")) - fs::file_size(path("short.raw")), 2u * 22050u);
}

TEST_F(Tools, GeneratorErrors) {
  writeFile(path("frames.txt"), "N0CALL>APRS:ok\nTOOLONGCALL>APRS:x\n");
  EXPECT_EQ(run(gen() + " frames.txt --intervals iv.txt"), 1);
  EXPECT_TRUE(errors().starts_with("quorvel-gen: frames.txt:2: ")) << errors();
  EXPECT_EQ(run(gen() + " missing.txt --intervals iv.txt"), 1);
  EXPECT_EQ(errors(), "quorvel-gen: cannot open missing.txt: No such file or directory\n");
  EXPECT_EQ(run(gen() + " --random 2"), 2);
  EXPECT_EQ(errors(), "quorvel-gen: no output given (--intervals, --wav or --raw) (see quorvel-gen --help)\n");
  EXPECT_EQ(run(gen() + " --jitter lots --intervals x"), 2);
  EXPECT_TRUE(errors().starts_with("quorvel-gen: --jitter: ")) << errors();
  EXPECT_EQ(run(gen() + " --info 9-3 --intervals x"), 2);
  EXPECT_EQ(errors(), "quorvel-gen: --info takes MIN-MAX bytes (0..1000), not '9-3' (see quorvel-gen --help)\n");
  EXPECT_EQ(run("QUORVEL_KERNELS=Scalar " + gen() + " --random 2 --intervals iv.txt"), 2);
  EXPECT_EQ(errors(), "quorvel-gen: QUORVEL_KERNELS=Scalar: not a kernel level (scalar, sse or avx2)\n");
}

TEST_F(Tools, ASignalEndsALiveInputInOrder) {
  ASSERT_EQ(run(gen() + " --random 2 --seed 8 --intervals iv.txt"), 0) << errors();
  ChildProcess p;
  ASSERT_TRUE(p.start({kBin + "/quorvel-decode", "--intervals", "-"}, ChildProcess::Stdio::kPipes));
  ASSERT_TRUE(p.send(readFile(path("iv.txt"))));
  // The input stays open: the frames are printed as they complete.
  ASSERT_TRUE(p.waitFor(" Ctrl:03 Pid:F0\r\n")) << p.output() << p.errors();
  ::usleep(200 * 1000);
  EXPECT_TRUE(p.running());
  p.signal(SIGINT);
  EXPECT_EQ(p.waitExit(), 0) << p.errors();
  EXPECT_NE(p.output().find("2 total frames received and 2 good ones + 0 CRC errors\r\nStopped logging on "),
            std::string::npos)
      << p.output();
}

TEST_F(Tools, ASignalWhileAFifoWaitsForItsWriterEndsInOrder) {
  // The FIFO is opened without waiting for a writer (the outputs are served
  // meanwhile); a stop then ends the run as any live input's: an interval
  // or raw input's log has its start, totals and stop lines, an audio
  // file's was never begun, since its header never came.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  for (const char* input : {"--intervals", "--raw 22050", ""}) {
    SCOPED_TRACE(input);
    ChildProcess p;
    std::vector<std::string> argv = {kBin + "/quorvel-decode", "-o", path("never.log")};
    if (*input != '\0') {
      const std::string option(input);
      const std::size_t space = option.find(' ');
      argv.push_back(option.substr(0, space));
      if (space != std::string::npos) argv.push_back(option.substr(space + 1));
    }
    argv.push_back(path("fifo"));
    ASSERT_TRUE(p.start(argv, ChildProcess::Stdio::kPipes));
    ::usleep(200 * 1000);
    EXPECT_TRUE(p.running());
    p.signal(SIGINT);
    EXPECT_EQ(p.waitExit(), 0);
    EXPECT_EQ(p.errors(), "");
    if (*input == '\0') {
      EXPECT_FALSE(fs::exists(path("never.log")));
    } else {
      const std::string log = readFile(path("never.log"));
      EXPECT_NE(log.find("\r\n0 total frames received and 0 good ones + 0 CRC errors\r\nStopped logging on "),
                std::string::npos)
          << log;
    }
    fs::remove(path("never.log"));
  }
}

// Headers that claim far more than they hold, on a pipe: an error naming
// the input, in bounded time and memory (a regression fails here instead
// of eating the machine).
TEST_F(Tools, HostileHeadersOnAPipeEndWithAnErrorInBoundedTimeAndMemory) {
  // The address sanitizer reserves far more address space than any limit
  // that would catch a leak; its own allocation limit stands in there.
#if defined(__SANITIZE_ADDRESS__)
  const std::string limit = "";
#else
  const std::string limit = "ulimit -v 1000000; ";
#endif
  for (const std::string& header : kHostileHeaders) {
    SCOPED_TRACE(header.substr(0, 4));
    writeFile(path("header"), header);
    EXPECT_EQ(run("(" + limit + "cat header | timeout -s KILL 20 " + decode() + " - >out.log)"), 1);
    EXPECT_EQ(errors().rfind("quorvel-decode: standard input: not an audio file that can be read (", 0), 0u)
        << errors();
  }
}

// A stop ends every state of a run within a bounded time: here a line that
// never ends, from an input that never blocks. SIGHUP ends it as SIGINT and
// SIGTERM do, with the totals written; a FIFO is live, so the end is orderly.
TEST_F(Tools, EveryStopSignalEndsALineThatNeverEnds) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    ChildProcess writer;
    ASSERT_TRUE(writer.start({"/bin/sh", "-c", "exec tr '\\0' ' ' </dev/zero >'" + path("fifo") + "'"},
                             ChildProcess::Stdio::kPipes));
    ChildProcess p;
    ASSERT_TRUE(p.start({kBin + "/quorvel-decode", "--intervals", path("fifo")}, ChildProcess::Stdio::kPipes));
    ASSERT_TRUE(p.waitFor("Started logging on ")) << p.errors();
    ::usleep(100 * 1000);
    p.signal(signal);
    EXPECT_EQ(p.waitExit(), 0) << p.errors();
    EXPECT_NE(p.output().find("0 total frames received"), std::string::npos) << p.output();
  }
}

// States that used to hold off a stop: a container header awaited on a
// pipe, and raw audio that trickles in. A stop ends both at once; a live
// input ends in order with 0. An input that never blocks but holds no
// interval, /dev/zero, ends by itself with an error on its first line.
TEST_F(Tools, AStopEndsAWaitForAudioAndBadEndlessInputEndsAlone) {
  struct Case {
    std::vector<std::string> args;
    std::string sent;
  };
  const Case kCases[] = {
      {{"-"}, std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16)},
      {{"--raw", "22050", "-"}, std::string(1001, '\x01')},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> argv{kBin + "/quorvel-decode"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess p;
    ASSERT_TRUE(p.start(argv, ChildProcess::Stdio::kPipes));
    ASSERT_TRUE(p.send(c.sent));
    ::usleep(200 * 1000);
    ASSERT_TRUE(p.running());
    p.signal(SIGTERM);
    EXPECT_EQ(p.waitExit(), 0) << p.errors();
    EXPECT_EQ(p.errors(), "");
  }
  EXPECT_EQ(run("timeout -s KILL 20 " + decode() + " --intervals /dev/zero >/dev/null"), 1);
  EXPECT_EQ(errors().rfind("quorvel-decode: /dev/zero:1: '", 0), 0u) << errors();
}

// A named file broken off by a signal was not read to its end: the totals
// and the stop line are written, and the status says so. A second signal
// ends a stop that is itself stuck (a log nobody reads) at once.
TEST_F(Tools, AFileBrokenOffBySignalsWritesItsTotalsOrEndsAtOnce) {
  // Far more log than a pipe holds; the log is a FIFO that is read only
  // once the decoder waits on it, which is certain once it is full.
  ASSERT_EQ(run(gen() + " --random 1500 --seed 3 --intervals iv.txt"), 0) << errors();
  ASSERT_EQ(::mkfifo(path("log").c_str(), 0600), 0);
  for (const bool twice : {false, true}) {
    SCOPED_TRACE(twice ? "twice" : "once");
    const int log = ::open(path("log").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(log, 0);
    ChildProcess p;
    ASSERT_TRUE(p.start({kBin + "/quorvel-decode", "--intervals", path("iv.txt"), "-o", path("log")},
                        ChildProcess::Stdio::kPipes));
    int queued = 0;
    for (int i = 0; i < 1000 && queued < 60000; ++i) {
      ::usleep(10 * 1000);
      ASSERT_EQ(::ioctl(log, FIONREAD, &queued), 0);
    }
    ASSERT_GE(queued, 60000);
    ::usleep(50 * 1000);
    p.signal(twice ? SIGINT : SIGTERM);
    if (twice) {
      ::usleep(100 * 1000);
      p.signal(SIGINT);
    }
    // Read until the decoder closes the log (at its exit).
    std::string text;
    for (;;) {
      pollfd ready{log, POLLIN, 0};
      if (::poll(&ready, 1, 10000) != 1) break;
      char buffer[65536];
      const ssize_t n = ::read(log, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(log);
    EXPECT_EQ(p.waitExit(), twice ? 130 : 143) << p.errors();
    const std::size_t totals = text.find(" total frames received and ");
    if (twice) {
      EXPECT_EQ(totals, std::string::npos);
    } else {
      ASSERT_NE(totals, std::string::npos);
      EXPECT_NE(text.find("\r\nStopped logging on ", totals), std::string::npos);
      EXPECT_EQ(text.find("1500 total frames"), std::string::npos);
    }
  }
}

TEST_F(Tools, AClosedStandardOutputIsNamedAsSuch) {
  ASSERT_EQ(run(gen() + " --random 1 --intervals iv.txt"), 0) << errors();
  EXPECT_EQ(run(decode() + " --intervals iv.txt >&-"), 1);
  EXPECT_EQ(errors(), "quorvel-decode: cannot write log con (standard output): Bad file descriptor\n");
}

TEST_F(Tools, TheMonitorReceivesFromTheSerialPort) {
  // The interactive program with COM2 replaced by a stand-in that replays a
  // generated transmission in real time as DSR transitions. The stand-in
  // gives the capture each transition's own time, so every frame comes
  // through however busy the machine, in the order sent.
  ASSERT_EQ(run(gen() + " -m 3 --random 3 --seed 12 --intervals schedule.txt --expect expect.txt"), 0) << errors();
  SerialStandin standin;
  standin.schedule = path("schedule.txt");
  standin.report = path("port");
  ChildProcess p;
  p.environment = standin.environment();
  ASSERT_TRUE(p.start(SerialStandin::monitor(), ChildProcess::Stdio::kPipes, dir_.path()));
  p.send("2\n3\nn\nrun.log\n");
  ASSERT_TRUE(p.waitFor("Press RETURN to terminate\r\n")) << p.output() << p.errors();
  // The transmission lasts about a second; then RETURN ends the run.
  // The stand-in's stamps are exact however busy the machine: all three
  // come, perhaps late.
  for (int i = 0; i < 300 && lines(readFile(path("run.log"))).size() < 2 + 6; ++i) ::usleep(100 * 1000);
  p.send("\n");
  EXPECT_EQ(p.waitExit(), 0) << p.errors();
  const std::vector<std::string> log = lines(readFile(path("run.log")));
  const std::vector<std::string> sent = lines(readFile(path("expect.txt")));
  // At least the start and the end, two lines each; frames are checked below.
  ASSERT_GE(log.size(), 2u + 2u) << readFile(path("run.log"));
  // Frame lines in the order sent, each header with its time in front.
  std::size_t next = 0;
  int frames = 0;
  for (std::size_t i = 2; i + 2 < log.size(); ++i) {
    const bool header = log[i].size() > 8 && log[i].substr(8).starts_with(" => ");
    const std::string text = header ? log[i].substr(8) : log[i];
    while (next < sent.size() && sent[next] != text) ++next;
    ASSERT_LT(next, sent.size()) << "not sent: " << log[i];
    if (header) ++frames;
  }
  EXPECT_EQ(frames, 3);
  EXPECT_TRUE(log[log.size() - 2].find(" total frames received and " + std::to_string(frames) + " good ones + ") !=
              std::string::npos)
      << log[log.size() - 2];
}

// Every program answers --help, -h and --version on stdout with exit 0, and
// a usage error with one line on stderr and exit 2.
TEST_F(Tools, HelpVersionAndUsageErrorsOfEveryProgram) {
  for (const char* program : {"quorvel", "quorvel-decode", "quorvel-gen"}) {
    SCOPED_TRACE(program);
    for (const char* flag : {"--help", "-h"}) {
      EXPECT_EQ(run(bin(program) + " " + flag + " </dev/null >out.txt"), 0);
      EXPECT_TRUE(readFile(path("out.txt")).starts_with("Usage: " + std::string(program) + " "))
          << readFile(path("out.txt"));
      EXPECT_EQ(errors(), "");
    }
    EXPECT_EQ(run(bin(program) + " --version </dev/null >out.txt"), 0);
    EXPECT_EQ(readFile(path("out.txt")), std::string(program) + " 1.0.0\n");
    EXPECT_EQ(run(bin(program) + " --no-such-option </dev/null >out.txt"), 2);
    EXPECT_EQ(readFile(path("out.txt")), "");
    EXPECT_EQ(errors(), std::string(program) + ": The following argument was not expected: --no-such-option (see " +
                            program + " --help)\n");
  }
}

}  // namespace

}  // namespace quorvel
