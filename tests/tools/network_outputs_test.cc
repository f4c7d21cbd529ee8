// The network outputs of the shipped programs with real clients: direwolf's
// kissutil on the KISS port and on the pseudo-terminal, its aclients on the
// AGW port, and plain sockets where a client must misbehave. Every decoder
// reads a live input (intervals on a pipe) that the test writes only once
// the clients are connected, so no frame can go out before they are there.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"
#include "support/network_clients.h"
#include "support/serial_standin.h"
#include "support/tool_test.h"

namespace quorvel {

namespace {

namespace fs = std::filesystem;
using namespace network_clients;

const std::string kBin = QUORVEL_BIN_DIR;
const std::string kGolden = QUORVEL_GOLDEN_DIR;
const char* const kKissutil = "/usr/bin/kissutil";
const char* const kAclients = "/usr/bin/aclients";

class NetworkOutputs : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    if (!fs::exists(kKissutil) || !fs::exists(kAclients)) GTEST_SKIP() << "direwolf's clients are not installed";
  }

  // The intervals of frames given as text lines.
  std::string intervals(const std::string& frames, const std::string& options = "") {
    std::ofstream(path("frames.txt"), std::ios::binary) << frames;
    EXPECT_EQ(run(gen() + " " + options + " --intervals iv.txt" + (frames.empty() ? "" : " frames.txt")), 0)
        << errors();
    return readFile(path("iv.txt"));
  }

  // quorvel-decode on intervals from a pipe, with the outputs given.
  void startDecoder(ChildProcess& decoder, const std::vector<std::string>& outputs, std::string_view ready) {
    std::vector<std::string> argv{kBin + "/quorvel-decode", "--intervals", "-", "-b", "-o", path("run.log")};
    argv.insert(argv.end(), outputs.begin(), outputs.end());
    ASSERT_TRUE(decoder.start(argv, ChildProcess::Stdio::kPipes, dir_.path()));
    ASSERT_TRUE(decoder.waitForErrors(ready)) << decoder.errors();
  }

  // Until n clients have been told connected.
  static void waitForClients(ChildProcess& decoder, std::size_t n) {
    decoder.waitUntil([&] { return count(decoder.errors(), " connected\n") >= n; });
    ASSERT_EQ(count(decoder.errors(), " connected\n"), n) << decoder.errors();
  }
};

// The good frames of the golden bad-frames case, as kissutil prints them.
const std::vector<std::string> kGoodFrames = {
    "[0] N0CALL-7>APRS,WIDE2-2:>Quorvel demo: status text\n",
    "[0] DB0XYZ-10>BEACON:=5230.00N/01320.00E#Digipeater beacon\n",
    "[0] DB0XYZ-10>N0CALL-7:ack01\n",
    "[0] TEST>CQ:x\xC0\xDBy\n",
};

TEST_F(NetworkOutputs, KissClientsOnTcpAndOnThePseudoTerminalGetEveryGoodFrame) {
  const std::string escaped = intervals("TEST>CQ:x\xC0\xDBy\n");
  const std::string port = std::to_string(freePort());
  const std::string link = path("tnc");
  ChildProcess decoder;
  startDecoder(decoder, {"--kiss-port", port, "--kiss-pty", link}, "KISS pseudo-terminal ");
  ASSERT_TRUE(fs::is_symlink(link));
  ASSERT_EQ(fs::read_symlink(link).string().rfind("/dev/pts/", 0), 0u);

  // Two kissutils on TCP, one on the pseudo-terminal, and a plain socket that
  // also sends (a client that would transmit).
  ChildProcess tcp1, tcp2, pty;
  ASSERT_TRUE(tcp1.start({kKissutil, "-h", "127.0.0.1", "-p", port}, ChildProcess::Stdio::kPipes));
  ASSERT_TRUE(tcp2.start({kKissutil, "-h", "127.0.0.1", "-p", port}, ChildProcess::Stdio::kPipes));
  ASSERT_TRUE(pty.start({kKissutil, "-p", link}, ChildProcess::Stdio::kPipes));
  Client sender(static_cast<std::uint16_t>(std::stoi(port)));
  ASSERT_TRUE(sender.connected());
  waitForClients(decoder, 3);
  sender.send({0xC0, 0x00, 'x', 0xC0});
  sender.send({0xC0, 0x00, 'y', 0xC0});

  // Now the transmission: two of its five frames fail their FCS.
  ASSERT_TRUE(decoder.send(readFile(kGolden + "/decode_bad_frames/intervals.txt") + escaped));
  for (ChildProcess* client : {&tcp1, &tcp2, &pty}) {
    for (const std::string& frame : kGoodFrames) EXPECT_TRUE(client->waitFor(frame)) << client->output();
    EXPECT_EQ(count(client->output(), "[0] "), kGoodFrames.size()) << client->output();
  }
  // The escapes byte for byte: x FESC TFEND FESC TFESC y FEND.
  const Bytes tail{'x', 0xDB, 0xDC, 0xDB, 0xDD, 'y', 0xC0};
  ASSERT_TRUE(sender.receiveAtLeast(1)) << "nothing for the client that sends";
  for (int i = 0; i < 20 && !std::equal(tail.rbegin(), tail.rend(), sender.received().rbegin()); ++i) {
    sender.receiveAtLeast(sender.received().size() + 1, 100);
  }
  EXPECT_TRUE(sender.received().size() >= tail.size() &&
              std::equal(tail.rbegin(), tail.rend(), sender.received().rbegin()));

  decoder.closeInput();
  EXPECT_EQ(decoder.waitExit(), 0) << decoder.errors();
  EXPECT_EQ(count(decoder.errors(), "sends data, which is ignored"), 1u) << decoder.errors();
  EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link stays after the run";
  // The log is the monitor's, bad frames included.
  EXPECT_NE(readFile(path("run.log")).find("6 total frames received and 4 good ones + 2 CRC errors"),
            std::string::npos);
}

TEST_F(NetworkOutputs, AClientThatStopsReadingIsDroppedAndOneThatLeavesIsLetGo) {
  // Frames of some 250 bytes: 500 of them far outrun a client's queue and
  // what the system buffers for it.
  const std::string first = intervals("", "--random 5 --seed 4 --info 200-250");
  // Sent in ten bursts, the reader given time to take each before the
  // next: on a busy machine a reader that falls 64 KiB behind is dropped
  // too, rightly.
  std::vector<std::string> more;
  for (int seed = 5; seed < 15; ++seed) {
    more.push_back(intervals("", "--random 50 --seed " + std::to_string(seed) + " --info 200-250"));
  }
  const auto port = freePort();
  ChildProcess decoder;
  startDecoder(decoder, {"--kiss-port", std::to_string(port)}, "KISS server listening on 127.0.0.1:");
  Client staller(port, 4096);
  Client reader(port);
  ChildProcess leaver;
  ASSERT_TRUE(leaver.start({kKissutil, "-h", "127.0.0.1", "-p", std::to_string(port)}, ChildProcess::Stdio::kPipes));
  waitForClients(decoder, 3);

  ASSERT_TRUE(decoder.send(first));
  ASSERT_TRUE(leaver.waitFor("[0] ")) << leaver.output();
  ASSERT_TRUE(leaver.signal(SIGTERM));
  ASSERT_TRUE(decoder.waitForErrors(" disconnected")) << decoder.errors();

  // The reader reads on while the staller is found out; it gets all 505
  // frames, each FEND and port 0 (a FEND inside a frame is escaped).
  const auto frames = [&] {
    return count(std::string(reader.received().begin(), reader.received().end()), std::string("\xC0\x00", 2));
  };
  std::size_t sent = 5;
  for (const std::string& burst : more) {
    ASSERT_TRUE(decoder.send(burst));
    sent += 50;
    EXPECT_TRUE(decoder.waitUntil(
        [&] {
          reader.receiveAtLeast(reader.received().size() + 1, 10);
          return frames() == sent;
        },
        20000))
        << frames() << " of " << sent << " frames\n"
        << decoder.errors();
  }
  EXPECT_TRUE(decoder.waitUntil([&] { return decoder.errors().find("dropped") != std::string::npos; }, 10000))
      << decoder.errors();
  EXPECT_NE(decoder.errors().find("KISS client 127.0.0.1:"), std::string::npos);
  EXPECT_NE(decoder.errors().find(" dropped: it stopped reading (64 KiB waiting for it)\n"), std::string::npos);

  decoder.closeInput();
  EXPECT_EQ(decoder.waitExit(10000), 0) << decoder.errors();
  EXPECT_EQ(count(decoder.errors(), "dropped"), 1u) << decoder.errors();
  EXPECT_EQ(count(decoder.errors(), " disconnected"), 1u) << decoder.errors();
  EXPECT_NE(readFile(path("run.log")).find("505 total frames received and 505 good ones"), std::string::npos);
}

TEST_F(NetworkOutputs, KissSendsTheChannelsItHasPortsFor) {
  // One frame on channels 16 and 17 of seventeen: KISS's last port is 15, so
  // channel 17's copy has no port and must not arrive as another port's.
  std::ofstream(path("frames.txt")) << "N0CALL>APRS:ports\n";
  ASSERT_EQ(run(gen() + " -m 3 --lead-in 1 --raw mono.raw frames.txt"), 0) << errors();
  const std::string mono = readFile(path("mono.raw"));
  constexpr std::size_t kChannels = 17;
  std::string interleaved(mono.size() * kChannels, '\0');
  for (std::size_t i = 0; i + 1 < mono.size(); i += 2) {
    for (std::size_t channel : {16U, 17U}) interleaved.replace(i * kChannels + (channel - 1) * 2, 2, mono, i, 2);
  }
  const auto port = freePort();
  ChildProcess decoder;
  ASSERT_TRUE(decoder.start({kBin + "/quorvel-decode", "--raw", "22050", "--raw-channels", "17", "--channel", "16,17",
                             "--kiss-port", std::to_string(port), "-o", path("run.log"), "-"},
                            ChildProcess::Stdio::kPipes, dir_.path()));
  ASSERT_TRUE(decoder.waitForErrors("KISS server listening on ")) << decoder.errors();
  // The audio reader serves the clients between its blocks, not while a
  // pipe is quiet: the lead-in's second of silence goes in pieces until the
  // client is in, then the rest with the frame.
  Client client(port);
  const std::size_t piece = 500 * 2 * kChannels;
  std::size_t sent = 0;
  while (count(decoder.errors(), " connected\n") == 0 && sent + piece <= 20000 * 2 * kChannels) {
    ASSERT_TRUE(decoder.send(std::string_view(interleaved).substr(sent, piece)));
    sent += piece;
    decoder.waitForErrors(" connected\n", 20);
  }
  waitForClients(decoder, 1);
  ASSERT_TRUE(decoder.send(std::string_view(interleaved).substr(sent)));
  decoder.closeInput();
  EXPECT_EQ(decoder.waitExit(), 0) << decoder.errors();
  client.receiveAtLeast(1000, 500);  // all there is: the decoder has ended
  const std::string kiss(client.received().begin(), client.received().end());
  EXPECT_EQ(count(kiss, std::string("\xC0\xF0", 2)), 1u);  // port 15: channel 16
  EXPECT_EQ(count(kiss, "\xC0"), 2u);                      // and no other frame
  EXPECT_EQ(
      count(decoder.errors(), "KISS server: frames of channels above 16 are not sent, since KISS has sixteen ports\n"),
      1u)
      << decoder.errors();
  EXPECT_NE(readFile(path("run-17.log")).find("1 total frames received and 1 good ones"), std::string::npos);
}

TEST_F(NetworkOutputs, AgwClientsGetRawAndMonitorFramesAndTheirQueriesAnswered) {
  const std::string frame1 = intervals("N0CALL-7>APRS,WIDE1-1*,WIDE2-1:Hello\n");
  const std::string frame2 = intervals("DB0XYZ-10>BEACON:status\n");
  const auto port = freePort();
  const std::string where = "127.0.0.1:" + std::to_string(port);
  ChildProcess decoder;
  startDecoder(decoder, {"--agw-port", std::to_string(port)}, "AGW server listening on ");
  // aclients asks for raw frames ('k'), one connection per column.
  ChildProcess aclients;
  ASSERT_TRUE(aclients.start({kAclients, where + "=A", where + "=B"}, ChildProcess::Stdio::kPipes));
  Client monitor(port);
  Client liar(port);
  waitForClients(decoder, 4);

  monitor.send(agwMessage('R'));
  monitor.send(agwMessage('G'));
  monitor.send(agwMessage('g'));
  monitor.send(agwMessage('X', "N0CALL"));
  monitor.send(agwMessage('m'));
  monitor.send(agwMessage('V', "N0CALL", Bytes(20, 'x')));  // a transmission: ignored
  monitor.send(agwMessage('V', "N0CALL", Bytes(20, 'x')));
  // A header whose length no request has: the client is out of step.
  liar.send(agwMessage('V', "", {}, 0x7FFFFFFF));
  ASSERT_TRUE(decoder.waitForErrors("dropped: a request announced 2147483647 data bytes")) << decoder.errors();
  // The notice on the transmission the monitor sent after its 'm' shows that
  // the request is read: the first frame's monitor copy is then owed to it.
  ASSERT_TRUE(decoder.waitForErrors("which is ignored")) << decoder.errors();

  // Frames one at a time, as on the air: aclients shows one per line.
  ASSERT_TRUE(decoder.send(frame1));
  EXPECT_TRUE(aclients.waitFor("N0CALL-7>APRS,WIDE1-1*,WIDE2-1:Hello")) << aclients.output();
  ASSERT_TRUE(decoder.send(frame2));
  // Both of its connections show it, each in its own time.
  EXPECT_TRUE(aclients.waitUntil([&] { return count(aclients.output(), "DB0XYZ-10>BEACON:status") >= 2; }))
      << aclients.output();
  EXPECT_EQ(count(aclients.output(), "DB0XYZ-10>BEACON:status"), 2u) << aclients.output();

  std::vector<AgwReply> replies;
  for (int i = 0; i < 100 && replies.size() < 6; ++i) {
    monitor.receiveAtLeast(monitor.received().size() + 1, 50);
    replies = agwReplies(monitor.received());
  }
  ASSERT_EQ(replies.size(), 6u) << [&] {
    std::string kinds;
    for (const AgwReply& r : replies) kinds += std::string(1, r.kind) + "(" + r.callFrom + ") ";
    return kinds + "\n" + decoder.errors();
  }();
  EXPECT_EQ(replies[0].kind, 'R');
  EXPECT_EQ(replies[0].data, (Bytes{0xD5, 0x07, 0, 0, 127, 0, 0, 0}));  // 2005.127
  EXPECT_EQ(replies[1].kind, 'G');
  EXPECT_EQ(std::string(replies[1].data.begin(), replies[1].data.end()),
            std::string("1;Port1 Quorvel, receive only;") + '\0');
  EXPECT_EQ(replies[2].kind, 'g');
  EXPECT_EQ(replies[2].data.size(), 12u);
  EXPECT_EQ(replies[3].kind, 'X');
  EXPECT_EQ(replies[3].callFrom, "N0CALL");
  EXPECT_EQ(replies[3].data, Bytes{1});
  EXPECT_EQ(replies[4].kind, 'U');
  EXPECT_EQ(replies[4].callFrom, "N0CALL-7");
  const std::string text(replies[4].data.begin(), replies[4].data.end());
  EXPECT_EQ(text.rfind(" 1:Fm N0CALL-7 To APRS Via WIDE1-1*,WIDE2-1 <UI pid=F0 Len=5 >[", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 8), std::string("\rHello\r") + '\0');
  EXPECT_EQ(replies[5].callFrom, "DB0XYZ-10");

  decoder.closeInput();
  EXPECT_EQ(decoder.waitExit(), 0) << decoder.errors();
  EXPECT_EQ(count(decoder.errors(), "which is ignored"), 1u) << decoder.errors();
}

TEST_F(NetworkOutputs, WhatCannotBeOpenedEndsTheStartUp) {
  ASSERT_EQ(run("echo 'N0CALL>APRS:x' | " + gen() + " --intervals iv.txt -"), 0) << errors();
  // A port that another program listens on.
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &length);
  const std::string busy = std::to_string(ntohs(addr.sin_port));
  const std::string free = std::to_string(freePort());
  std::ofstream(path("file.txt")) << "mine\n";

  struct Case {
    std::string name;
    std::string options;
    int status;
    std::string error;
  };
  const Case kCases[] = {
      {"KISS port taken", "--kiss-port " + busy, 1,
       "quorvel-decode: cannot listen for KISS clients on 127.0.0.1:" + busy + ": Address already in use\n"},
      {"AGW port taken", "--agw-port " + busy, 1,
       "quorvel-decode: cannot listen for AGW clients on 127.0.0.1:" + busy + ": Address already in use\n"},
      {"one port for both", "--kiss-port " + free + " --agw-port " + free, 2,
       "quorvel-decode: --agw-port: " + free + " is the KISS server's port (see quorvel-decode --help)\n"},
      {"the web page on the AGW port", "--agw-port " + free + " --http " + free, 2,
       "quorvel-decode: --http: " + free + " is the AGW server's port (see quorvel-decode --help)\n"},
      {"a link over a file", "--kiss-pty file.txt", 1,
       "quorvel-decode: cannot link file.txt to the KISS pseudo-terminal: it exists and is not a symbolic link\n"},
      {"a bind address that is a name", "--kiss-port " + free + " --bind localhost", 2, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(decode() + " --intervals iv.txt -o run.log " + c.options), c.status);
    if (!c.error.empty()) {
      EXPECT_EQ(errors(), c.error);
    }
    // Nothing was started: no log, and the file is as it was.
    EXPECT_FALSE(fs::exists(path("run.log")));
    EXPECT_EQ(readFile(path("file.txt")), "mine\n");
  }
  ::close(taken);

  // A symbolic link there (one left by a run that was killed) is replaced,
  // and removed at the end.
  fs::create_symlink("/dev/pts/nonexistent", path("tnc"));
  EXPECT_EQ(run(decode() + " --intervals iv.txt -o run.log --kiss-pty tnc"), 0) << errors();
  EXPECT_NE(errors().find(", linked from tnc\n"), std::string::npos) << errors();
  EXPECT_FALSE(fs::exists(fs::symlink_status(path("tnc"))));
}

TEST_F(NetworkOutputs, TheMonitorServesKissClientsFromItsRunLoop) {
  ASSERT_EQ(run("printf 'N0CALL-7>APRS:first\\nN0CALL-7>APRS:second\\n' | " + gen() + " --intervals schedule.txt -"),
            0);
  const std::string port = std::to_string(freePort());
  const std::string link = path("tnc");
  SerialStandin standin;
  standin.schedule = path("schedule.txt");
  standin.gate = path("gate");
  ChildProcess monitor;
  monitor.environment = standin.environment();
  ASSERT_TRUE(monitor.start(SerialStandin::monitor({"--kiss-port", port, "--kiss-pty", link, "--pcap", "run.pcap"}),
                            ChildProcess::Stdio::kPipes, dir_.path()));
  ASSERT_TRUE(monitor.send("2\n3\nn\nrun.log\n"));
  ASSERT_TRUE(monitor.waitFor("KISS pseudo-terminal ")) << monitor.output();
  EXPECT_NE(monitor.output().find("Press RETURN to terminate\r\nKISS server listening on 127.0.0.1:" + port + "\r\n"),
            std::string::npos)
      << monitor.output();

  // Accepted while the run loop sleeps: nothing has been received yet.
  ChildProcess tcp, pty;
  ASSERT_TRUE(tcp.start({kKissutil, "-h", "127.0.0.1", "-p", port}, ChildProcess::Stdio::kPipes));
  ASSERT_TRUE(pty.start({kKissutil, "-p", link}, ChildProcess::Stdio::kPipes));
  ASSERT_TRUE(monitor.waitFor(" connected\r\n")) << monitor.output() << tcp.output() << tcp.errors();
  std::ofstream(path("gate")) << "";

  const bool got = tcp.waitFor("[0] N0CALL-7>APRS:second") && pty.waitFor("[0] N0CALL-7>APRS:second");
  ASSERT_TRUE(monitor.send("\n"));  // RETURN
  EXPECT_EQ(monitor.waitExit(), 0) << monitor.errors();
  EXPECT_TRUE(got) << tcp.output() << pty.output();
  EXPECT_NE(tcp.output().find("[0] N0CALL-7>APRS:first\n[0] N0CALL-7>APRS:second\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_NE(readFile(path("run.log")).find("2 total frames received and 2 good ones"), std::string::npos);
  // The capture file too: its header and two records.
  EXPECT_GT(fs::file_size(path("run.pcap")), 24u + 2 * 16u);
}

}  // namespace

}  // namespace quorvel
