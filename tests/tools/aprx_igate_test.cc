// A receive-only iGate of Debian's aprx on quorvel-decode's KISS TCP port,
// configured by the fragment the package ships (examples/aprx.conf), with a
// stand-in for an APRS-IS server on loopback that accepts aprx's login and
// records every line it is sent. The decoder reads live audio from a pipe,
// silence until aprx is connected on both sides, then the frames.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/network_clients.h"
#include "support/tool_test.h"

namespace quorvel {

namespace {

using network_clients::freePort;

namespace fs = std::filesystem;

const std::string kBin = QUORVEL_BIN_DIR;
const std::string kExample = std::string(QUORVEL_GOLDEN_DIR) + "/../../examples/aprx.conf";
const char* const kAprx = "/usr/sbin/aprx";
constexpr int kRate = 22050;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// An APRS-IS server as aprx meets one: a banner, the login line answered
// with a verified logresp, then lines in. Everything it is sent, line by
// line, on a thread of its own.
class AprsIsStandIn {
 public:
  AprsIsStandIn() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(listener_, 4) == 0) {
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
      port_ = ntohs(addr.sin_port);
      thread_ = std::thread([this] { serve(); });
    }
  }
  ~AprsIsStandIn() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void serve() {
    int client = -1;
    std::string pending;
    while (!stop_) {
      pollfd p{client >= 0 ? client : listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      if (client < 0) {
        client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) ::send(client, "# stand-in 1.0\r\n", 16, MSG_NOSIGNAL);
        continue;
      }
      char buffer[4096];
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) {
        ::close(client);
        client = -1;
        continue;
      }
      pending.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = pending.find("\r\n")) != std::string::npos; pending.erase(0, end + 2)) {
        const std::string line = pending.substr(0, end);
        if (line.rfind("user ", 0) == 0) {
          const std::string call = line.substr(5, line.find(' ', 5) - 5);
          const std::string reply = "# logresp " + call + " verified, server STANDIN\r\n";
          ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
      }
    }
    if (client >= 0) ::close(client);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class AprxIgate : public ToolTest {};

TEST_F(AprxIgate, EveryGoodAprsFrameReachesAprsIsWithTheIgatesQConstruct) {
  if (!fs::exists(kAprx)) GTEST_SKIP() << "aprx is not installed";
  // Three frames to gate, and one whose path forbids it.
  std::ofstream(path("frames.txt")) << "QV1ABC-7>APRS,WIDE2-2:>Quorvel test status\n"
                                       "DB0XYZ-10>APDR15,WIDE1-1:=5230.00N/01320.00E#Digipeater beacon\n"
                                       "DL1ABC-9>APRS,DB0XYZ-10*,WIDE2-1:!4903.50N/07201.75W-Test position\n"
                                       "K1ABC>APRS,NOGATE:>not to be gated\n";
  ASSERT_EQ(run(gen() + " --silence 0.3 --raw frames.raw frames.txt"), 0) << errors();
  const std::string frames = readFile(path("frames.raw"));

  AprsIsStandIn aprsIs;
  ASSERT_NE(aprsIs.port(), 0);
  const std::string kissPort = std::to_string(freePort());
  ChildProcess decoder;
  ASSERT_TRUE(decoder.start(
      {kBin + "/quorvel-decode", "--raw", std::to_string(kRate), "-", "-o", path("run.log"), "--kiss-port", kissPort},
      ChildProcess::Stdio::kPipes, dir_.path()));
  ASSERT_TRUE(decoder.waitForErrors("KISS server listening")) << decoder.errors();

  // The shipped fragment with the test's callsign, passcode, ports and files.
  std::string conf = readFile(kExample);
  ASSERT_FALSE(conf.empty()) << kExample;
  conf = replaced(conf, "mycall  N0CALL-10", "mycall  N0QVL-10");
  conf = replaced(conf, "passcode  -1", "passcode  12345");
  conf = replaced(conf, "server    rotate.aprs2.net", "server    127.0.0.1 " + std::to_string(aprsIs.port()));
  conf = replaced(conf, "tcp-device  127.0.0.1  8001", "tcp-device  127.0.0.1  " + kissPort);
  conf = replaced(conf, "/var/log/aprx/aprx-rf.log", path("aprx-rf.log"));
  conf = replaced(conf, "/var/log/aprx/aprx.log", path("aprx.log"));
  conf = replaced(conf, "<logging>\n",
                  "<logging>\n    pidfile " + path("aprx.pid") + "\n    erlangfile " + path("aprx.state") + "\n");
  std::ofstream(path("aprx.conf")) << conf;
  ChildProcess aprx;
  ASSERT_TRUE(aprx.start({kAprx, "-i", "-f", path("aprx.conf")}, ChildProcess::Stdio::kPipes, dir_.path()));

  // Silence, a tenth of a second at a time, until aprx has logged in and
  // its KISS connection is taken (aprx waits some 10 s before it logs in).
  const std::string silence(2 * kRate / 10, '\0');
  bool ready = false;
  for (int i = 0; i < 900 && !ready; ++i) {
    ASSERT_TRUE(decoder.send(silence));
    // Collects the decoder's console for a tenth of a second.
    const bool kiss = decoder.waitForErrors("KISS client ", 100);
    if (kiss) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ready = kiss && !aprsIs.lines().empty();
  }
  ASSERT_TRUE(ready) << decoder.errors() << aprx.errors();
  ASSERT_EQ(aprsIs.lines().front().rfind("user N0QVL-10 pass 12345 vers aprx", 0), 0u) << aprsIs.lines().front();

  ASSERT_TRUE(decoder.send(frames));
  const std::vector<std::string> expected = {
      "QV1ABC-7>APRS,WIDE2-2,qAR,N0QVL-10:>Quorvel test status",
      "DB0XYZ-10>APDR15,WIDE1-1,qAR,N0QVL-10:=5230.00N/01320.00E#Digipeater beacon",
      "DL1ABC-9>APRS,DB0XYZ-10*,WIDE2-1,qAR,N0QVL-10:!4903.50N/07201.75W-Test position",
  };
  auto gated = [&] {
    std::vector<std::string> out;
    for (const std::string& line : aprsIs.lines()) {
      if (line.rfind("user ", 0) != 0 && line.rfind("#", 0) != 0) out.push_back(line);
    }
    return out;
  };
  for (int i = 0; i < 100 && gated().size() < expected.size(); ++i) {
    ASSERT_TRUE(decoder.send(silence));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // A little more, so that a frame gated wrongly would show too.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(decoder.send(silence));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(gated(), expected);

  decoder.closeInput();
  EXPECT_EQ(decoder.waitExit(10000), 0) << decoder.errors();
  ASSERT_TRUE(aprx.signal(SIGTERM));
  aprx.waitExit(10000);
  // aprx's RF log has all four: three gated (R), one not (d).
  const std::string rflog = readFile(path("aprx-rf.log"));
  EXPECT_NE(rflog.find("R QV1ABC-7>APRS,WIDE2-2:>Quorvel test status"), std::string::npos) << rflog;
  EXPECT_NE(rflog.find("R DL1ABC-9>APRS,DB0XYZ-10*,WIDE2-1:!4903.50N"), std::string::npos) << rflog;
  EXPECT_NE(rflog.find("d *K1ABC>APRS,NOGATE:>not to be gated"), std::string::npos) << rflog;
  EXPECT_NE(readFile(path("run.log")).find("4 total frames received and 4 good ones"), std::string::npos);
}

}  // namespace

}  // namespace quorvel
