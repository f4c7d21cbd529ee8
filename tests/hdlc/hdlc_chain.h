#pragma once

// The HDLC receiver and the monitor composed as the production chain does,
// over an in-memory log and a fixed clock (14:03:27), fed line levels.

#include <cstdint>
#include <string>
#include <vector>

#include "hdlc/frame_assembler.h"
#include "hdlc/frame_checker.h"
#include "hdlc/nrzi_flag_detector.h"
#include "log/log_stream.h"
#include "output/frame_monitor.h"
#include "support/fakes.h"

namespace quorvel {

struct HdlcChain {
  MemoryLogFiles files;
  FixedClock clock;
  LogStream log{files, clock};
  FrameAssembler assembler;
  FrameMonitor monitor{log};
  // The checker's frames straight to the monitor.
  struct ToMonitor {
    FrameMonitor& monitor;
    void flag() {}
    void frameReceived(Frame& frame) { monitor.frameReceived(frame); }
    void frameDropped(Frame&) {}
  } toMonitor{monitor};
  FrameChecker<ToMonitor> checker{assembler.buffer(), toMonitor};
  NrziFlagDetector<FrameAssembler, FrameChecker<ToMonitor>> detector{assembler, checker};

  explicit HdlcChain(std::uint8_t logBadFrames = 0) {
    log.open("con");
    detector.reset();
    checker.setLogBadFrames(logBadFrames);
  }

  void feed(const std::vector<std::uint8_t>& levels) {
    for (std::uint8_t level : levels) detector.feedLevel(level);
  }

  // What reached the file: flushed groups only.
  const std::string& text() const { return files.consoleFile.text; }
};

inline bool operator==(const RunCounters& a, const RunCounters& b) {
  return a.total == b.total && a.good == b.good && a.crcErrors == b.crcErrors;
}

}  // namespace quorvel
