#include "output/frame_outputs.h"

#include "log/clock.h"

namespace quorvel {

bool FrameOutputs::open(const OutputOptions& options, FrameSink& log, ConsoleLines& console) {
  if (!open(options, console)) return false;
  setLog(&log);
  return true;
}

bool FrameOutputs::open(const OutputOptions& options, ConsoleLines& console) {
  close();
  fanout_.clear();
  error_.clear();
  logSlot_.log = nullptr;
  fanout_.add(logSlot_);
  pcap_.reset();

  // Capture file.
  if (!options.pcapPath.empty()) {
    if (!pcap_.open(options.pcapPath, *clock_)) {
      error_ = pcap_.error();
      return false;
    }
    fanout_.add(pcap_);
  }

  // Network outputs: monitor lines carry the time of day they went out.
  if (!network_.open(options, console, systemClock(), fanout_, error_)) {
    close();
    return false;
  }
  open_ = true;
  return true;
}

void FrameOutputs::service() {
  network_.service();
}

const std::string& FrameOutputs::error() const {
  if (!error_.empty()) return error_;
  // Capture file.
  return pcap_.error();
}

void FrameOutputs::close() {
  open_ = false;
  // Capture file.
  pcap_.close();
  network_.close();
}

}  // namespace quorvel
