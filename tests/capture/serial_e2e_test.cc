// The shipped programs on a serial port: quorvel under a terminal and
// quorvel-decode --serial. The port is the preloaded stand-in replaying
// generated transmissions in real time, or, where it can be used, the
// machine's own first serial port.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "signal/afsk_signal.h"
#include "signal/ax25_frame.h"
#include "signal/hdlc_encoder.h"
#include "signal/monitor_text.h"
#include "support/child_process.h"
#include "support/serial_standin.h"
#include "support/temp_dir.h"

namespace quorvel {

namespace {

std::vector<std::vector<std::uint8_t>> framesOf(const std::vector<const char*>& texts) {
  std::vector<std::vector<std::uint8_t>> frames;
  for (const char* t : texts) frames.push_back(withFcs(parseFrameText(t).bytes));
  return frames;
}

// One burst per frame, silenceSeconds apart, as an interval file. Returns
// the length of the transmission in ms.
int writeSchedule(const std::string& path, const std::vector<std::vector<std::uint8_t>>& frames, int mode,
                  double silenceSeconds) {
  std::vector<std::vector<std::uint8_t>> bursts;
  for (const auto& f : frames) bursts.push_back(nrziLevels(encodeHdlc({f}, {.preambleFlags = 8})));
  AfskOptions options;
  options.leadInSeconds = 0.1;
  options.silenceSeconds = silenceSeconds;
  std::ofstream out(path);
  out << "# " << frames.size() << " frames, mode " << mode << "\n";
  std::int64_t ticks = 0;
  for (Tick t : afskIntervals(*afskTonesForMode(mode), bursts, options, {})) {
    out << t << "\n";
    ticks += t;
  }
  return static_cast<int>(ticks * 1000 / kTickRate);
}

// How much later than the schedule a busy machine may deliver the last
// frame: the stand-in's stamps keep it exact, only late.
constexpr int kLateMs = 30000;

// The frame as the log shows it, after its time of day.
std::string logged(const std::vector<std::uint8_t>& frame) { return monitorText(frame, ""); }

void dialogue(ChildProcess& p, const std::string& com, const std::string& dir, const std::string& log,
              const std::vector<std::string>& argv = SerialStandin::monitor()) {
  ASSERT_TRUE(p.start(argv, ChildProcess::Stdio::kTerminal, dir));
  ASSERT_TRUE(p.waitFor("COM 1 or 2 ? ")) << p.output();
  p.send(com + "\r");
  ASSERT_TRUE(p.waitFor("1/2/3 ? ")) << p.output();
  p.send("1\r");
  ASSERT_TRUE(p.waitFor("(y/n) ? ")) << p.output();
  ASSERT_TRUE(p.waitForModes(ICANON | ECHO, 0)) << p.output();
  p.send("n");
  ASSERT_TRUE(p.waitFor("console] ? ")) << p.output();
  p.send(log + "\r");
  ASSERT_TRUE(p.waitFor("Press RETURN to terminate")) << p.output();
}

// One run of quorvel on a stand-in port replaying the frames as HF packets:
// their bits are four times as long as VHF ones, so the replay's real-time
// jitter stays well inside what the receiver takes.
struct Replay {
  std::string log;
  std::string screen;
  std::string port;  // the stand-in's report
  int exitCode = -1;
  std::size_t arrivedWhileRunning = 0;
};

Replay replay(const std::vector<std::vector<std::uint8_t>>& frames, const std::string& com, bool vanish) {
  Replay r;
  TempDir dir;
  if (!dir.ok()) return r;
  const int lengthMs = writeSchedule(dir / "schedule", frames, 1, 0.3);
  SerialStandin port;
  port.schedule = dir / "schedule";
  port.vanish = vanish;
  port.report = dir / "port";
  ChildProcess p;
  p.environment = port.environment();
  dialogue(p, com, dir.path(), "run.log");
  if (!vanish) {
    // Each frame shows up in the log while the run goes on.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(port.leadMs + lengthMs + kLateMs);
    while (r.arrivedWhileRunning < frames.size() && std::chrono::steady_clock::now() < deadline && p.running()) {
      if (readFile(dir / "run.log").find(logged(frames[r.arrivedWhileRunning])) != std::string::npos) {
        ++r.arrivedWhileRunning;
      } else {
        p.waitFor("\x01", 20);  // collects the screen meanwhile
      }
    }
    p.send("\r");
  }
  r.exitCode = p.waitExit(port.leadMs + lengthMs + kLateMs);
  r.screen = p.output();
  r.log = readFile(dir / "run.log");
  r.port = readFile(dir / "port");
  return r;
}

TEST(SerialEndToEnd, FramesArriveWhileTheMonitorRuns) {
  const auto frames = framesOf({"N0CALL>APRS,WIDE1-1:first", "DL1ABC-7>CQ:second", "K2XYZ>ID,RELAY*:third"});
  {
    const Replay r = replay(frames, "1", false);
    EXPECT_EQ(r.arrivedWhileRunning, frames.size()) << r.log << r.port;
    EXPECT_EQ(r.exitCode, 0) << r.screen;
    EXPECT_NE(r.log.find("\r\n3 total frames received and 3 good ones + 0 CRC errors\r\nStopped logging on "),
              std::string::npos)
        << r.log;
    // The port was set up as the comparator needs it.
    // Set up for the capture while it ran, and left as it was found.
    EXPECT_TRUE(r.port.starts_with("baud 1200\n8n1 1\ndtr 1\nrts 0\nrestored 1\n")) << r.port;
    return;
  }
}

TEST(SerialEndToEnd, APortThatVanishesEndsTheRunWithTheFramesKept) {
  const auto frames = framesOf({"N0CALL>APRS:before the plug was pulled"});
  {
    const Replay r = replay(frames, "2", true);
    const bool kept = r.log.find(logged(frames[0])) != std::string::npos;
    EXPECT_EQ(r.exitCode, 1) << r.screen;
    EXPECT_NE(r.screen.find("quorvel: serial device " + std::string(SerialStandin::kCom2) +
                            " disappeared during the run (Input/output error)"),
              std::string::npos)
        << r.screen;
    EXPECT_TRUE(kept) << r.log << r.port;
    EXPECT_EQ(r.log.find("total frames"), std::string::npos) << r.log;
    return;
  }
}

// Ctrl-C breaks off the run at once, and the port is still put back as it
// was found.
TEST(SerialEndToEnd, TheConsoleBreakLeavesThePortAsFound) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  SerialStandin port;
  port.report = dir / "port";
  ChildProcess p;
  p.environment = port.environment();
  dialogue(p, "1", dir.path(), "run.log");
  // The port is opened after the start line; the capture then waits on it.
  for (int i = 0; i < 100 && readFile(dir / "run.log").find("Started logging") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  p.send("\x03");
  EXPECT_EQ(p.waitExit(), 130) << p.output();
  EXPECT_TRUE(readFile(dir / "port").starts_with("baud 1200\n8n1 1\ndtr 1\nrts 0\nrestored 1\n"))
      << readFile(dir / "port");
}

TEST(SerialEndToEnd, AMissingPortIsAnErrorNamingIt) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  SerialStandin port;
  port.paths = SerialStandin::kCom1;  // COM2 is left to the system, where it is absent
  ChildProcess p;
  p.environment = port.environment();
  dialogue(p, "2", dir.path(), "run.log");
  EXPECT_EQ(p.waitExit(), 1) << p.output();
  EXPECT_NE(p.output().find("cannot open serial device " + std::string(SerialStandin::kCom2) + ": no such device"),
            std::string::npos)
      << p.output();
}

// SIGHUP ends a live decode as SIGINT and SIGTERM do: in order, exit 0.
TEST(SerialEndToEnd, ASignalEndsALiveDecodeInOrder) {
  const auto frames = framesOf({"N0CALL>APRS:decoded live", "DL1ABC-7>CQ:and this too"});
  struct Case {
    const char* name;
    int signal;
  };
  for (const Case& c : {Case{"SIGINT", SIGINT}, Case{"SIGTERM", SIGTERM}, Case{"SIGHUP", SIGHUP}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const int lengthMs = writeSchedule(dir / "schedule", frames, 1, 0.3);
    SerialStandin port;
    port.paths = "/dev/ttyQV0";
    port.schedule = dir / "schedule";
    port.report = dir / "port";
    ChildProcess p;
    p.environment = port.environment();
    ASSERT_TRUE(p.start({std::string(QUORVEL_BIN_DIR) + "/quorvel-decode", "-m", "1", "--serial", "/dev/ttyQV0"},
                        ChildProcess::Stdio::kPipes, dir.path()));
    // However busy the machine, the frames come, only later.
    ASSERT_TRUE(p.waitFor(logged(frames.back()), port.leadMs + lengthMs + kLateMs)) << p.output() << p.errors();
    ASSERT_TRUE(p.running()) << p.errors();
    p.signal(c.signal);
    EXPECT_EQ(p.waitExit(), 0) << p.errors();
    EXPECT_EQ(p.errors(), "");
    const std::string& log = p.output();
    EXPECT_NE(log.find(logged(frames[0])), std::string::npos) << log << readFile(dir / "port");
    EXPECT_NE(log.find("\r\n2 total frames received and 2 good ones + 0 CRC errors\r\nStopped logging on "),
              std::string::npos)
        << log;
    EXPECT_NE(readFile(dir / "port").find("restored 1\n"), std::string::npos) << readFile(dir / "port");
  }
}

TEST(SerialEndToEnd, LiveDecodeErrorsNameTheDevice) {
  // A device missing from the start, and one that vanishes after a frame.
  const auto frames = framesOf({"N0CALL>APRS:kept in the log"});
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  writeSchedule(dir / "schedule", frames, 1, 0);
  SerialStandin port;
  port.paths = "/dev/ttyQV0";
  port.schedule = dir / "schedule";
  port.vanish = true;
  port.report = dir / "port";
  const std::string program = std::string(QUORVEL_BIN_DIR) + "/quorvel-decode";

  ChildProcess missing;
  missing.environment = port.environment();
  ASSERT_TRUE(missing.start({program, "--serial", "/dev/ttyQV9"}, ChildProcess::Stdio::kPipes, dir.path()));
  EXPECT_EQ(missing.waitExit(), 1);
  EXPECT_EQ(missing.errors(), "quorvel-decode: cannot open serial device /dev/ttyQV9: no such device\n");
  EXPECT_EQ(missing.output(), "");

  ChildProcess gone;
  gone.environment = port.environment();
  ASSERT_TRUE(gone.start({program, "-m", "1", "--serial", "/dev/ttyQV0"}, ChildProcess::Stdio::kPipes, dir.path()));
  EXPECT_EQ(gone.waitExit(kLateMs + 10000), 1);
  EXPECT_EQ(gone.errors(),
            "quorvel-decode: serial device /dev/ttyQV0 disappeared during the run (Input/output error)\n");
  EXPECT_NE(gone.output().find(logged(frames[0])), std::string::npos) << gone.output();
  EXPECT_EQ(gone.output().find("total frames"), std::string::npos) << gone.output();
}

// A real serial port of the machine, with nothing on DSR: the dialogue,
// RETURN, a run with nothing received. Only when asked for, by naming the
// port in QUORVEL_TEST_SERIAL_PORT (e.g. /dev/ttyUSB0): the run reprograms
// the port, which no test may do to a machine's port unasked. Never on the
// port that carries the system console.
TEST(SerialEndToEnd, RealSerialPortWhenNamed) {
  const char* named = std::getenv("QUORVEL_TEST_SERIAL_PORT");
  if (named == nullptr || *named == '\0') GTEST_SKIP() << "no port named in QUORVEL_TEST_SERIAL_PORT";
  const std::string port = named;
  const std::string console = readFile("/sys/class/tty/console/active");
  const std::string base = port.substr(port.find_last_of('/') + 1);
  if (!base.empty() && console.find(base) != std::string::npos) {
    GTEST_SKIP() << port << " is the system console here: not used";
  }
  const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0) << port << " cannot be opened";
  ::close(fd);
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ChildProcess p;
  dialogue(p, "1", dir.path(), "run.log", {std::string(QUORVEL_BIN_DIR) + "/quorvel", "--com1", port});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  p.send("\r");
  EXPECT_EQ(p.waitExit(), 0) << p.output();
  EXPECT_NE(readFile(dir / "run.log").find("\r\n0 total frames received and 0 good ones + 0 CRC errors\r\n"),
            std::string::npos);
}

}  // namespace

}  // namespace quorvel
