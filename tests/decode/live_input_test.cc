// quorvel-decode on live inputs: a sound card through the real libasound on
// a PCM that needs no card (a file-type capture PCM over a null one, in an
// ALSA configuration of the test's own, playing a generated recording back
// as fast as it is read), its overruns and failure through the read seam,
// and UDP datagrams on the loopback.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "decode/audio_decode_session.h"
#include "decode/decode_options.h"
#include "input/sound_card_source.h"
#include "support/child_process.h"
#include "support/fakes.h"
#include "support/tool_test.h"

namespace quorvel {

namespace {

const std::string kBin = QUORVEL_BIN_DIR;

class RecordingLines final : public ConsoleLines {
 public:
  std::vector<std::string> lines;
  void line(std::string_view text) override { lines.emplace_back(text); }
};

class LiveInput : public ToolTest {
 protected:
  // Four frames at 48000 Hz, no noise, as raw PCM; the card-less PCMs that
  // play it back.
  void SetUp() override {
    ToolTest::SetUp();
    ASSERT_EQ(run(gen() + " -m 3 --random 4 --seed 21 --rate 48000 --amplitude 0.5 --lead-in 0.1 --silence 0.2"
                          " --raw rec.raw --expect expect.txt"),
              0)
        << errors();
    std::ofstream(path("asound.conf")) << "pcm.card {\n"
                                          "  type file\n"
                                          "  slave.pcm { type null }\n"
                                          "  file \"/dev/null\"\n"
                                          "  infile \"" +
                                              path("rec.raw") +
                                              "\"\n"
                                              "  format \"raw\"\n"
                                              "}\n"
                                              "pcm.ulaw {\n"
                                              "  type mulaw\n"
                                              "  slave { pcm { type null } format S16_LE }\n"
                                              "}\n";
    for (const std::string& line : lines(readFile(path("expect.txt")))) {
      if (line.starts_with(" => ")) sent_.push_back(line);
    }
    ASSERT_EQ(sent_.size(), 4u);
  }

  static std::vector<std::string> lines(const std::string& text) { return textLines(text); }

  // The frame headers of a log, without their time stamps.
  static std::vector<std::string> headers(const std::string& log) {
    std::vector<std::string> out;
    for (const std::string& line : lines(log)) {
      if (line.size() > 8 && line.substr(8, 4) == " => ") out.push_back(line.substr(8));
    }
    return out;
  }

  std::string alsaConfig() const { return "ALSA_CONFIG_PATH=" + path("asound.conf"); }

  std::vector<std::string> sent_;
};

TEST_F(LiveInput, ASoundCardThroughTheRealLibraryDecodesEveryFrameAndStopsInOrder) {
  ChildProcess p;
  p.environment = {alsaConfig()};
  ASSERT_TRUE(p.start({kBin + "/quorvel-decode", "--audio", "card"}, ChildProcess::Stdio::kPipes, dir_.path()));
  ASSERT_TRUE(p.waitFor(sent_.back())) << p.output() << p.errors();
  ASSERT_TRUE(p.waitForErrors("-inf/-inf\n")) << p.errors();
  p.signal(SIGINT);
  EXPECT_EQ(p.waitExit(), 0) << p.errors();
  EXPECT_EQ(headers(p.output()), sent_);
  EXPECT_NE(p.output().find("\r\n4 total frames received and 4 good ones + 0 CRC errors\r\nStopped logging on "),
            std::string::npos)
      << p.output();
  // The device's rate, then the level of each five seconds: the recording's
  // peak of half full scale, then the silence the PCM gives after it.
  const std::vector<std::string> err = lines(p.errors());
  ASSERT_GE(err.size(), 3u) << p.errors();
  EXPECT_EQ(err[0], "quorvel-decode: card: 48000 Hz, 1 channel");
  EXPECT_TRUE(err[1].starts_with("quorvel-decode: card: audio level, peak/RMS dBFS: -6.0/-")) << err[1];
  EXPECT_EQ(err[2], "quorvel-decode: card: audio level, peak/RMS dBFS: -inf/-inf");
}

// The read seam: an overrun at the second read, the device gone at the
// fortieth (long after the recording).
int readCalls = 0;
long overrunThenFailure(void* pcm, void* buffer, unsigned long frames) {
  ++readCalls;
  if (readCalls == 2) return -EPIPE;
  if (readCalls == 40) return -EIO;
  return AlsaCapture::readFromDevice(pcm, buffer, frames);
}

TEST_F(LiveInput, AnOverrunIsRecoveredAndToldAndADeviceThatFailsEndsTheRunKeepingItsFrames) {
  ASSERT_EQ(::setenv("ALSA_CONFIG_PATH", path("asound.conf").c_str(), 1), 0);
  const char* args[] = {"quorvel-decode", "--audio", "card"};
  const DecodeCommand command = parseDecodeArgs(3, args);
  ASSERT_EQ(command.line.action, CommandLine::Action::kRun) << command.line.text;
  SoundCardSource card;
  ASSERT_TRUE(card.open("card", 0, 1, false)) << card.error();
  readCalls = 0;
  card.capture().setReadCall(overrunThenFailure);
  MemoryLogFiles files;
  FixedClock clock;
  RecordingLines console;
  AudioDecodeSession session(files, clock, console);
  EXPECT_EQ(session.run(command.options, card, false), 1);
  EXPECT_EQ(readCalls, 40);
  const std::vector<std::string> expected = {
      "quorvel-decode: card: 48000 Hz, 1 channel",
      "quorvel-decode: card: overrun: the sound device dropped audio while the decoder fell behind, the capture "
      "goes on (1 overrun so far)",
      "quorvel-decode: card: cannot read from the sound device: Input/output error",
  };
  EXPECT_EQ(console.lines, expected);
  // Every frame before the failure is in the log; no totals after it.
  EXPECT_EQ(headers(files.consoleFile.text), sent_);
  EXPECT_EQ(files.consoleFile.text.find("total frames"), std::string::npos);
}

TEST_F(LiveInput, BadSoundDevicesAreNamedWithTheReason) {
  struct Case {
    std::string_view name;
    std::vector<std::string> args;
    std::string line;
  };
  const Case kCases[] = {
      {"missing",
       {"--audio", "nosuch"},
       "quorvel-decode: nosuch: cannot open the sound device: No such file or directory"},
      {"no S16_LE",
       {"--audio", "ulaw"},
       "quorvel-decode: ulaw: the sound device cannot deliver signed 16-bit little-endian samples (S16_LE; a plughw: "
       "device converts)"},
      {"fewer channels than asked for",
       {"--audio", "card", "--raw-channels", "2", "--channel", "3"},
       "quorvel-decode: card: no channel 3: the input has 2 channels"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ChildProcess p;
    p.environment = {alsaConfig()};
    std::vector<std::string> argv = {kBin + "/quorvel-decode", "-o", path("never.log")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ASSERT_TRUE(p.start(argv, ChildProcess::Stdio::kPipes, dir_.path()));
    EXPECT_EQ(p.waitExit(), 1);
    EXPECT_EQ(p.errors(), c.line + "\n");
    EXPECT_FALSE(std::filesystem::exists(path("never.log")));
  }
}

class Udp {
 public:
  Udp() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {}
  ~Udp() { ::close(fd_); }
  // Bound to a free port of the loopback; its number.
  int bindAny() {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return -1;
    socklen_t length = sizeof at;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length);
    return ntohs(at.sin_port);
  }
  void send(int port, const void* data, std::size_t size) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd_, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

 private:
  int fd_;
};

TEST_F(LiveInput, UdpDatagramsOnTheLoopbackWithAGapAndDatagramsThatAreNotWholeFrames) {
  // Stereo, the recording on the right channel, silence on the left.
  const std::string mono = readFile(path("rec.raw"));
  std::string stereo;
  for (std::size_t i = 0; i + 1 < mono.size(); i += 2) stereo += std::string(2, '\0') + mono.substr(i, 2);
  ChildProcess p;
  // Port 0: a free one, which the first line names.
  ASSERT_TRUE(p.start({kBin + "/quorvel-decode", "--udp", "0", "--raw-channels", "2", "--channel", "2"},
                      ChildProcess::Stdio::kPipes, dir_.path()));
  ASSERT_TRUE(p.waitForErrors("Hz, 2 channels\n")) << p.errors();
  const std::string first = p.errors();
  ASSERT_TRUE(first.starts_with("quorvel-decode: UDP 127.0.0.1:")) << first;
  const int port = std::atoi(first.c_str() + first.find(':', 20) + 1);
  ASSERT_GT(port, 0) << first;
  Udp sender;
  auto sendAll = [&] {
    // 512 frames a datagram, a little faster than real time.
    for (std::size_t at = 0; at < stereo.size(); at += 2048) {
      sender.send(port, stereo.data() + at, std::min<std::size_t>(2048, stereo.size() - at));
      ::usleep(2000);
    }
  };
  sendAll();
  sender.send(port, stereo.data(), 1001);
  sender.send(port, stereo.data(), 6);
  ASSERT_TRUE(p.waitForErrors("gap: no datagram for ")) << p.errors();
  sendAll();
  // The second copy's last frame.
  EXPECT_TRUE(p.waitUntil([&] { return headers(p.output()).size() >= 8; })) << p.output();
  p.signal(SIGTERM);
  EXPECT_EQ(p.waitExit(), 0) << p.errors();
  std::vector<std::string> expected = sent_;
  expected.insert(expected.end(), sent_.begin(), sent_.end());
  EXPECT_EQ(headers(p.output()), expected);
  EXPECT_NE(p.output().find("\r\n8 total frames received and 8 good ones + 0 CRC errors\r\n"), std::string::npos)
      << p.output();
  const std::string name = "quorvel-decode: UDP 127.0.0.1:" + std::to_string(port) + ": ";
  for (const std::string& line : {
           name + "datagram of 1001 bytes dropped: an odd length, not whole 16-bit samples\n",
           name + "datagram of 6 bytes dropped: not whole frames of 2 channels\n",
           name + "gap: no datagram for 0.",
           name + "audio again after ",
       }) {
    EXPECT_NE(p.errors().find(line), std::string::npos) << line << "\nin\n" << p.errors();
  }
}

TEST_F(LiveInput, AUdpPortInUse) {
  Udp taken;
  const int port = taken.bindAny();
  ASSERT_GT(port, 0);
  EXPECT_EQ(run(decode() + " -o never.log --udp " + std::to_string(port)), 1);
  EXPECT_EQ(errors(), "quorvel-decode: UDP 127.0.0.1:" + std::to_string(port) +
                          ": cannot bind to the port: Address already in use\n");
  EXPECT_FALSE(std::filesystem::exists(path("never.log")));
}

}  // namespace

}  // namespace quorvel
