#include "output/frame_outputs.h"

#include "log/clock.h"

namespace quorvel {

bool FrameOutputs::open(const OutputOptions& options, FrameSink& log, ConsoleLines& console) {
  close();
  fanout_.clear();
  error_.clear();
  fanout_.add(log);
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
  // Capture file.
  pcap_.close();
  network_.close();
}

}  // namespace quorvel
