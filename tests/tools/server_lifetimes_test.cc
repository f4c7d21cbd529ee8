// The servers of quorvel-decode live for the whole run: they are there
// before the input (before a pipe's header arrives, while a FIFO has no
// writer), stay up across several inputs, and are served while the input is
// quiet. Tested with direwolf's kissutil and aclients and with plain
// sockets where a client must misbehave.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/network_clients.h"
#include "support/tool_test.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace network_clients;

const std::string kBin = QUORVEL_BIN_DIR;
const char* const kKissutil = "/usr/bin/kissutil";
const char* const kAclients = "/usr/bin/aclients";

class ServerLifetimes : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    if (!fs::exists(kKissutil) || !fs::exists(kAclients)) GTEST_SKIP() << "direwolf's clients are not installed";
  }

  // frames text lines N0CALL-<first..>>APRS:<tag> n; as kissutil prints them.
  std::vector<std::string> frames(const std::string& tag, int n, int first = 1) {
    std::vector<std::string> out;
    std::ofstream text(path(tag + ".txt"));
    for (int i = 0; i < n; ++i) {
      const std::string line = "N0CALL-" + std::to_string(first + i) + ">APRS:" + tag + " " + std::to_string(i);
      text << line << "\n";
      out.push_back("[0] " + line + "\n");
    }
    return out;
  }
  // The frames of tag as a WAV file, with a second of silence in front.
  void wav(const std::string& tag) {
    ASSERT_EQ(run(gen() + " --lead-in 0.5 --silence 0.2 --wav " + tag + ".wav " + tag + ".txt"), 0) << errors();
  }

  void startDecoder(ChildProcess& decoder, std::vector<std::string> args, std::string_view ready) {
    args.insert(args.begin(), kBin + "/quorvel-decode");
    ASSERT_TRUE(decoder.start(args, ChildProcess::Stdio::kPipes, dir_.path()));
    ASSERT_TRUE(decoder.waitForErrors(ready)) << decoder.errors();
  }

  static void waitForClients(ChildProcess& decoder, std::size_t n) {
    decoder.waitUntil([&] { return count(decoder.errors(), " connected\n") >= n; });
    ASSERT_EQ(count(decoder.errors(), " connected\n"), n) << decoder.errors();
  }

  // Every frame exactly once, in order.
  static void expectFramesOnce(const ChildProcess& client, const std::vector<std::string>& sent) {
    std::size_t at = 0;
    for (const std::string& frame : sent) {
      const std::size_t found = client.output().find(frame, at);
      ASSERT_NE(found, std::string::npos) << frame << client.output();
      at = found + frame.size();
    }
    EXPECT_EQ(count(client.output(), "[0] "), sent.size()) << client.output();
  }
};

// An AGW version query, answered: the server is served now.
void expectAgwAnswers(std::uint16_t port) {
  Client query(port);
  ASSERT_TRUE(query.connected());
  query.send(agwMessage('R'));
  ASSERT_TRUE(query.receiveAtLeast(36 + 8, 5000)) << "no answer to a version query";
  EXPECT_EQ(agwReplies(query.received()).front().kind, 'R');
}

TEST_F(ServerLifetimes, ClientsConnectBeforeAWavHeaderArrivesOnAPipe) {
  const std::vector<std::string> sent = frames("piped", 5);
  wav("piped");
  const auto kiss = freePort();
  const auto agw = freePort();
  ChildProcess decoder;
  startDecoder(decoder,
               {"--kiss-port", std::to_string(kiss), "--agw-port", std::to_string(agw), "--format", "tnc2", "-o",
                "run.tnc2", "-"},
               "AGW server listening on ");
  // Nothing has come on the pipe yet: the servers accept and answer.
  // An AGW client asking for raw frames, as aclients does (which shows
  // them only now and then, and not at all when the connection ends soon).
  ChildProcess kissutil;
  ASSERT_TRUE(kissutil.start({kKissutil, "-h", "127.0.0.1", "-p", std::to_string(kiss)}, ChildProcess::Stdio::kPipes));
  Client raw(agw);
  raw.send(agwMessage('k'));
  waitForClients(decoder, 2);
  expectAgwAnswers(agw);
  // Half the header, then a pause: still served.
  const std::string audio = readFile(path("piped.wav"));
  ASSERT_TRUE(decoder.send(audio.substr(0, 20)));
  expectAgwAnswers(agw);
  ASSERT_TRUE(decoder.send(audio.substr(20)));
  decoder.closeInput();
  for (const std::string& frame : sent) EXPECT_TRUE(kissutil.waitFor(frame)) << kissutil.output();
  EXPECT_EQ(decoder.waitExit(), 0) << decoder.errors();
  expectFramesOnce(kissutil, sent);
  raw.closedByPeer();
  const std::vector<AgwReply> replies = agwReplies(raw.received());
  ASSERT_EQ(replies.size(), sent.size());
  for (std::size_t i = 0; i < replies.size(); ++i) {
    EXPECT_EQ(replies[i].kind, 'K');
    EXPECT_EQ(replies[i].callFrom, "N0CALL-" + std::to_string(i + 1));
  }
}

TEST_F(ServerLifetimes, ServersStayUpAcrossThreeInputsAndWhileAFifoHasNoWriter) {
  std::vector<std::string> sent;
  for (const std::string tag : {"a", "b", "c"}) {
    const std::vector<std::string> some = frames(tag, 4, static_cast<int>(sent.size()) + 1);
    sent.insert(sent.end(), some.begin(), some.end());
    wav(tag);
    ASSERT_EQ(::mkfifo(path(tag + ".fifo").c_str(), 0600), 0);
  }
  const auto kiss = freePort();
  const auto agw = freePort();
  const std::string link = path("tnc");
  ChildProcess decoder;
  startDecoder(decoder,
               {"--kiss-port", std::to_string(kiss), "--agw-port", std::to_string(agw), "--kiss-pty", link, "--format",
                "tnc2", "-o", "run.tnc2", "a.fifo", "b.fifo", "c.fifo"},
               "KISS pseudo-terminal ");
  ChildProcess tcp, pty;
  ASSERT_TRUE(tcp.start({kKissutil, "-h", "127.0.0.1", "-p", std::to_string(kiss)}, ChildProcess::Stdio::kPipes));
  ASSERT_TRUE(pty.start({kKissutil, "-p", link}, ChildProcess::Stdio::kPipes));
  waitForClients(decoder, 1);
  // No writer has opened the first FIFO: the servers are served anyway.
  expectAgwAnswers(agw);
  for (const std::string tag : {"a", "b", "c"}) {
    // cat waits until the decoder, done with the input before, opens this one.
    ASSERT_EQ(run("cat " + tag + ".wav > " + tag + ".fifo"), 0);
  }
  EXPECT_TRUE(tcp.waitFor(sent.back())) << tcp.output();
  EXPECT_TRUE(pty.waitFor(sent.back())) << pty.output();
  EXPECT_EQ(decoder.waitExit(), 0) << decoder.errors();
  expectFramesOnce(tcp, sent);
  expectFramesOnce(pty, sent);
  // Each input's totals, named.
  for (const std::string tag : {"a", "b", "c"}) {
    EXPECT_NE(decoder.errors().find("quorvel-decode: " + tag + ".fifo: 4 total frames received and 4 good ones"),
              std::string::npos)
        << decoder.errors();
  }
  EXPECT_EQ(count(decoder.errors(), "KISS server listening on "), 1u) << decoder.errors();
  // Only the client that asked for the version left before the end.
  EXPECT_EQ(count(decoder.errors(), " disconnected"), 1u) << decoder.errors();
  EXPECT_EQ(count(decoder.errors(), "KISS client 127.0.0.1:"), 1u) << decoder.errors();
}

TEST_F(ServerLifetimes, AQuietUdpStreamStillServesTheClients) {
  const auto agw = freePort();
  const auto udp = freePort();
  ChildProcess decoder;
  startDecoder(decoder, {"--udp", std::to_string(udp), "--agw-port", std::to_string(agw), "-o", "run.log"},
               "AGW server listening on ");
  expectAgwAnswers(agw);
  ASSERT_TRUE(decoder.signal(SIGTERM));
  EXPECT_EQ(decoder.waitExit(), 0) << decoder.errors();
}

// What misbehaving clients and signals did to the servers, each through the
// shipped program.
class ServerFaults : public ServerLifetimes {
 protected:
  // Intervals of the frames of tag, which frames() wrote.
  std::string intervals(const std::string& tag) {
    EXPECT_EQ(run(gen() + " --intervals " + tag + ".iv " + tag + ".txt"), 0) << errors();
    return readFile(path(tag + ".iv"));
  }
};

TEST_F(ServerFaults, AClientThatOnlyStopsSendingGoesOnGettingFrames) {
  const std::vector<std::string> sent = frames("half", 3);
  const std::string iv = intervals("half");
  const auto kiss = freePort();
  const auto agw = freePort();
  ChildProcess decoder;
  startDecoder(
      decoder,
      {"--intervals", "-", "-o", "run.log", "--kiss-port", std::to_string(kiss), "--agw-port", std::to_string(agw)},
      "AGW server listening on ");
  // As `nc host port </dev/null` watches a KISS port; and an AGW client
  // that asked for raw frames, then stopped sending.
  Client watcher(kiss);
  Client agwWatcher(agw);
  agwWatcher.send(agwMessage('k'));
  waitForClients(decoder, 2);
  watcher.shutdownSending();
  agwWatcher.shutdownSending();
  ::usleep(100 * 1000);
  ASSERT_TRUE(decoder.send(iv));
  EXPECT_TRUE(watcher.receiveAtLeast(3 * 20)) << watcher.received().size();
  EXPECT_EQ(count(std::string(watcher.received().begin(), watcher.received().end()), std::string("\xC0\x00", 2)), 3u);
  EXPECT_TRUE(agwWatcher.receiveAtLeast(3 * (36 + 21))) << agwWatcher.received().size();
  EXPECT_EQ(agwReplies(agwWatcher.received()).size(), 3u);
  // Once it closes for good it is let go, without waiting for a frame.
  Client closer(kiss);
  waitForClients(decoder, 3);
  closer.shutdownSending();
  closer.close();
  EXPECT_TRUE(decoder.waitForErrors(" disconnected")) << decoder.errors();
  decoder.closeInput();
  EXPECT_EQ(decoder.waitExit(), 0) << decoder.errors();
}

TEST_F(ServerFaults, IdleAgwClientsCannotHoldEverySlot) {
  const auto agw = freePort();
  ChildProcess decoder;
  startDecoder(decoder, {"--intervals", "-", "-o", "run.log", "--agw-port", std::to_string(agw), "--idle-timeout", "1"},
               "AGW server listening on ");
  Client subscriber(agw);
  subscriber.send(agwMessage('m'));
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 31; ++i) idle.push_back(std::make_unique<Client>(agw));
  // Answered in a wake that also took in every connection made before.
  subscriber.send(agwMessage('R'));
  ASSERT_TRUE(subscriber.receiveAtLeast(36 + 8)) << decoder.errors();
  // Every slot was taken; once the idle ones are let go a new client is
  // served.
  EXPECT_TRUE(
      decoder.waitUntil([&] { return count(decoder.errors(), "let go: it asked for no frames in 1 s") > 0; }, 5000))
      << decoder.errors();
  Client late(agw);
  late.send(agwMessage('R'));
  EXPECT_TRUE(late.receiveAtLeast(36 + 8)) << decoder.errors();
  for (const auto& c : idle) EXPECT_TRUE(c->closedByPeer());
  // The one that asked for frames stays, and gets them.
  const std::string iv = (frames("idle", 1), intervals("idle"));
  ASSERT_TRUE(decoder.send(iv));
  EXPECT_TRUE(subscriber.receiveAtLeast(36 + 8 + 36 + 10)) << decoder.errors();
  decoder.closeInput();
  EXPECT_EQ(decoder.waitExit(), 0) << decoder.errors();
  // 32 connections and 31 idle ones let go: a line for the first few of
  // each, then one with the count of the rest.
  EXPECT_LT(count(decoder.errors(), "\n"), 50u) << decoder.errors();
  EXPECT_NE(decoder.errors().find("more lines like this one left out: AGW client 127.0.0.1:"), std::string::npos)
      << decoder.errors();
}

TEST_F(ServerFaults, OutOfDescriptorsTheServerRestsAndSaysSoOnce) {
  const auto kiss = freePort();
  ChildProcess decoder;
  // Room for a few clients only.
  ASSERT_TRUE(decoder.start({"/bin/sh", "-c",
                             "ulimit -n 12 && exec " + kBin +
                                 "/quorvel-decode --intervals - -o run.log "
                                 "--kiss-port " +
                                 std::to_string(kiss)},
                            ChildProcess::Stdio::kPipes, dir_.path()));
  ASSERT_TRUE(decoder.waitForErrors("KISS server listening on ")) << decoder.errors();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 12; ++i) clients.push_back(std::make_unique<Client>(kiss));
  EXPECT_TRUE(
      decoder.waitForErrors("KISS server: cannot accept clients now (Too many open files); trying again every 1 s"))
      << decoder.errors();
  // One line for the episode, however often the rest ends in the same way.
  decoder.waitForErrors("never", 1500);
  EXPECT_EQ(count(decoder.errors(), "cannot accept clients now"), 1u) << decoder.errors();
  // Room again: the waiting ones come in.
  clients.resize(2);
  const std::size_t before = count(decoder.errors(), " connected\n");
  EXPECT_TRUE(decoder.waitUntil([&] { return count(decoder.errors(), " connected\n") > before; }, 5000))
      << decoder.errors();
  decoder.closeInput();
  EXPECT_EQ(decoder.waitExit(), 0) << decoder.errors();
  // It rested rather than spun for the second and a half.
  EXPECT_LT(decoder.cpuMs(), 750) << decoder.errors();
}

TEST_F(ServerFaults, ThePseudoTerminalsLastFrameIsReadBeforeItCloses) {
  const std::vector<std::string> sent = frames("last", 1);
  const std::string iv = intervals("last");
  const std::string link = path("tnc");
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ChildProcess decoder;
    startDecoder(decoder, {"--intervals", "-", "-o", "run.log", "--kiss-pty", link}, "KISS pseudo-terminal ");
    ChildProcess pty;
    ASSERT_TRUE(pty.start({kKissutil, "-p", link}, ChildProcess::Stdio::kPipes));
    ::usleep(300 * 1000);
    // The frame and the end of the input at once.
    ASSERT_TRUE(decoder.send(iv));
    decoder.closeInput();
    EXPECT_EQ(decoder.waitExit(), 0) << decoder.errors();
    EXPECT_TRUE(pty.waitFor(sent.back(), 2000)) << pty.output();
  }
}

TEST_F(ServerFaults, ASecondStopSignalLeavesAnotherProgramsFileAtTheLink) {
  const std::vector<std::string> sent = frames("stop", 3);
  const std::string iv = intervals("stop");
  const std::string link = path("tnc");
  ChildProcess decoder;
  startDecoder(decoder, {"--intervals", "-", "-o", "run.log", "--kiss-pty", link}, "KISS pseudo-terminal ");
  // Nobody reads the terminal: the end waits for the frames to be read.
  ASSERT_TRUE(decoder.send(iv));
  ASSERT_TRUE(decoder.waitUntil([&] { return readFile(path("run.log")).find("stop 2") != std::string::npos; }));
  fs::remove(link);
  std::ofstream(link) << "someone else's\n";
  // The second once the first has been taken: the run has ended and the
  // end waits for the terminal's reader.
  ASSERT_TRUE(decoder.signal(SIGTERM));
  ASSERT_TRUE(
      decoder.waitUntil([&] { return readFile(path("run.log")).find("Stopped logging") != std::string::npos; }));
  ASSERT_TRUE(decoder.signal(SIGTERM));
  EXPECT_EQ(decoder.waitExit(), 128 + SIGTERM) << decoder.errors();
  EXPECT_EQ(readFile(link), "someone else's\n");
}

TEST_F(ServerLifetimes, ARecordingPlayedInRealTimeToTheFirstClient) {
  const std::vector<std::string> sent = frames("paced", 4);
  ASSERT_EQ(run(gen() + " --lead-in 0.3 --silence 0.4 --wav paced.wav paced.txt"), 0) << errors();
  const auto kiss = freePort();
  ChildProcess decoder;
  const auto started = std::chrono::steady_clock::now();
  startDecoder(decoder,
               {"--realtime", "--wait-client", "--kiss-port", std::to_string(kiss), "--format", "json", "-o",
                "run.json", "paced.wav"},
               "waiting for the first KISS or AGW client before decoding");
  // Nothing is decoded before the client is there.
  ::usleep(300 * 1000);
  EXPECT_TRUE(decoder.running());
  EXPECT_EQ(readFile(path("run.json")), "");
  ChildProcess kissutil;
  ASSERT_TRUE(kissutil.start({kKissutil, "-h", "127.0.0.1", "-p", std::to_string(kiss)}, ChildProcess::Stdio::kPipes));
  EXPECT_TRUE(kissutil.waitFor(sent.back(), 10000)) << kissutil.output();
  EXPECT_EQ(decoder.waitExit(10000), 0) << decoder.errors();
  expectFramesOnce(kissutil, sent);
  // Read at its own pace: no sooner than the recording lasts (some 2 s),
  // and the frames stamped with the time of day.
  const std::string json = readFile(path("run.json"));
  EXPECT_EQ(textLines(json).size(), 4u) << json;
  EXPECT_EQ(json.find("\"time\":\"1970-"), std::string::npos) << json;
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
  EXPECT_EQ(run(decode() + " --wait-client x.wav"), 2);
  EXPECT_EQ(errors(), "quorvel-decode: --wait-client needs --kiss-port or --agw-port (see quorvel-decode --help)\n");
  EXPECT_EQ(run(decode() + " --realtime --udp 7355"), 2);
}

}  // namespace
}  // namespace quorvel
