#pragma once

// Runs a shipped program with serial ports replaced by the preloaded
// stand-in (tests/capture/serial_standin.cc): the ports named answer open
// and the modem-line calls, replaying a transition schedule in real time.
// Without a schedule the ports stay quiet. No test opens a real port this way.

#include <string>
#include <vector>

namespace quorvel {

struct SerialStandin {
  // The stand-in answers under names of its own, never as a real port: the
  // monitor is pointed at them with --com1 and --com2 (monitor()).
  static constexpr const char* kCom1 = "/dev/ttyQV1";
  static constexpr const char* kCom2 = "/dev/ttyQV2";
  std::string paths = std::string(kCom1) + ":" + kCom2;
  std::string schedule;  // file of intervals in ticks; empty: no transitions
  int leadMs = 300;      // from the open (or the gate) to the schedule's origin
  std::string gate;      // a path: the schedule waits until a file is there
  bool vanish = false;   // after the schedule the device is gone
  std::string report;    // file for the settings seen and the wake latency

  // The monitor's command line, COM1 and COM2 mapped to the stand-in.
  static std::vector<std::string> monitor(std::vector<std::string> more = {}) {
    std::vector<std::string> argv{std::string(QUORVEL_BIN_DIR) + "/quorvel", "--com1", kCom1, "--com2", kCom2};
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
  }

  // For ChildProcess::environment.
  std::vector<std::string> environment() const {
    std::vector<std::string> env{"LD_PRELOAD=" + std::string(QUORVEL_BIN_DIR) + "/libquorvel_serial_standin.so",
                                 "QUORVEL_STANDIN_PATH=" + paths, "QUORVEL_STANDIN_LEAD_MS=" + std::to_string(leadMs)};
    if (!schedule.empty()) env.push_back("QUORVEL_STANDIN_SCHEDULE=" + schedule);
    if (!gate.empty()) env.push_back("QUORVEL_STANDIN_GATE=" + gate);
    if (vanish) env.push_back("QUORVEL_STANDIN_AFTER=vanish");
    if (!report.empty()) env.push_back("QUORVEL_STANDIN_REPORT=" + report);
    return env;
  }
};

}  // namespace quorvel
