#pragma once

#include <memory>
#include <span>
#include <string>

#include "core/frame.h"
#include "log/console_lines.h"
#include "output/frame_clock.h"
#include "output/frame_database.h"
#include "output/frame_fanout.h"
#include "output/mqtt_output.h"
#include "output/network_outputs.h"
#include "output/output_options.h"
#include "output/pcap_file.h"
#include "platform/wait_set.h"

namespace quorvel {

// The outputs of one run besides the log, opened from the options, and the
// fan-out that hands each frame to the log's output and to them. The
// receive path only calls sink(); the session calls service() between blocks
// of input (network work that never blocks) and close() at the end.
//
// The outputs may be opened before any input (open(options, console)) and
// live to the end of the last one: servers that clients can connect to
// before the audio exists, and that stay across several inputs. Each input
// then puts its own log output at the head of the fan-out (setLog()).
class FrameOutputs {
 public:
  FrameOutputs() = default;
  FrameOutputs(const FrameOutputs&) = delete;
  FrameOutputs& operator=(const FrameOutputs&) = delete;
  ~FrameOutputs() { close(); }

  // The clock that stamps the frames of the outputs opened next (default:
  // the wall clock).
  void setClock(FrameClock& clock) { clock_ = &clock; }
  // What the run tells the web page besides its frames (counts, levels).
  void setStatus(RunStatus* status) { network_.setStatus(status); }
  // Whether the input is live (the default) or a file, which may wait for a
  // slow output instead of losing frames (of the outputs opened next).
  void setLive(bool live) { live_ = live; }
  // Whether several channels are decoded (MQTT then publishes each frame on
  // its channel's topic too), for the outputs opened next.
  void setSeveralChannels(bool several) { severalChannels_ = several; }
  // A live input's audio levels, each channel's since the last call
  // (every few seconds); micros: the time of day.
  void levelsMeasured(std::span<const ChannelLevel> levels, std::int64_t micros) {
    if (mqtt_) mqtt_->levelsMeasured(levels, micros);
  }
  // Frames whose JSON lines want the frame's audio level measured.
  static bool wantsFrameLevel(const OutputOptions& options) { return !options.mqttUrl.empty(); }

  // Opens every output the options name, the log's place in the fan-out
  // left empty. False with error() set (a file that cannot be created, a
  // port taken), nothing left open; the caller shows it.
  bool open(const OutputOptions& options, ConsoleLines& console);
  // The same with log, the run's log output, first in the fan-out.
  bool open(const OutputOptions& options, FrameSink& log, ConsoleLines& console);
  bool isOpen() const { return open_; }
  // The log output that frames go to first from now on; nullptr: none.
  void setLog(FrameSink* log) { logSlot_.log = log; }
  FrameSink& sink() { return fanout_; }

  // Between blocks of input: what the outputs do outside the receive path.
  void service();
  // What a blocked input or an idle run loop must also watch and serve (the
  // servers' sockets), or nullptr when no output needs that.
  IdleService* idleService();
  // At the end of an input: what the file outputs hold is written, so that
  // a failure shows now (failed()), not at the end of the run.
  void settle();
  // Clients of the servers connected now.
  std::size_t clientCount() const { return network_.clientCount(); }
  // A file output failed: the run ends with error() on the console.
  bool failed() const { return !error().empty(); }
  const std::string& error() const;
  void close();

 private:
  // Forwards to the log output of the input being decoded.
  struct LogSlot final : FrameSink {
    FrameSink* log = nullptr;
    void frameReceived(const Frame& frame) override {
      if (log != nullptr) log->frameReceived(frame);
    }
    void frameDropped(const Frame& frame) override {
      if (log != nullptr) log->frameDropped(frame);
    }
  };

  LogSlot logSlot_;
  bool open_ = false;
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

  // MQTT.
  std::unique_ptr<MqttOutput> mqtt_;
  bool severalChannels_ = false;

  // The network outputs' and MQTT's waits together.
  class BothIdle final : public IdleService {
   public:
    explicit BothIdle(FrameOutputs& outputs) : outputs_(outputs) {}
    void addWaits(WaitSet& set) override;
    void serveReady(const WaitSet& set) override;
    int timeoutMs() const override;

   private:
    FrameOutputs& outputs_;
  };
  BothIdle bothIdle_{*this};
};

}  // namespace quorvel
