#pragma once

#include <string>

#include "core/frame.h"
#include "log/console_lines.h"
#include "output/frame_clock.h"
#include "output/frame_database.h"
#include "output/frame_fanout.h"
#include "output/network_outputs.h"
#include "output/output_options.h"
#include "output/pcap_file.h"
#include "platform/wait_set.h"

namespace quorvel {

// The outputs of one run besides the log, opened from the options, and the
// fan-out that hands each frame to the log's output and to them. The
// receive path only calls sink(); the session calls service() between blocks
// of input (network work that never blocks) and close() at the end.
class FrameOutputs {
 public:
  FrameOutputs() = default;
  FrameOutputs(const FrameOutputs&) = delete;
  FrameOutputs& operator=(const FrameOutputs&) = delete;
  ~FrameOutputs() { close(); }

  // The clock that stamps the frames of the outputs opened next (default:
  // the wall clock).
  void setClock(FrameClock& clock) { clock_ = &clock; }
  // Whether the input is live (the default) or a file, which may wait for a
  // slow output instead of losing frames (of the outputs opened next).
  void setLive(bool live) { live_ = live; }

  // log: the run's log output, first in the fan-out. False with error() set
  // (a file that cannot be created, a port taken); the caller shows it.
  bool open(const OutputOptions& options, FrameSink& log, ConsoleLines& console);
  FrameSink& sink() { return fanout_; }

  // Between blocks of input: what the outputs do outside the receive path.
  void service();
  // What a blocked input or an idle run loop must also watch and serve (the
  // servers' sockets), or nullptr when no output needs that.
  IdleService* idleService() { return network_.active() ? &network_ : nullptr; }
  // A file output failed: the run ends with error() on the console.
  bool failed() const { return !error().empty(); }
  const std::string& error() const;
  void close();

 private:
  FrameFanout fanout_;
  FrameClock* clock_ = &wallFrameClock();
  bool live_ = true;
  std::string error_;

  // Capture file.
  PcapFile pcap_;

  // Database: the frames its full queue dropped that the console was told
  // of, and when.
  FrameDatabase database_;
  ConsoleLines* console_ = nullptr;
  std::int64_t dropsReported_ = 0;
  std::int64_t dropsReportedAtMs_ = 0;

  // Network outputs.
  NetworkOutputs network_;
};

}  // namespace quorvel
