#pragma once

#include <memory>
#include <string>

#include "log/clock.h"
#include "log/console_lines.h"
#include "output/agw_server.h"
#include "output/frame_fanout.h"
#include "output/kiss_pty.h"
#include "output/kiss_server.h"
#include "output/output_options.h"
#include "output/run_status.h"
#include "output/web_server.h"
#include "platform/wait_set.h"

namespace quorvel {

// The servers and the pseudo-terminal of a run: opened from the options,
// each added to the fan-out as an output, served between blocks of input
// and while the input is quiet (as an IdleService), closed at the end. A
// client's failure never ends the run; only opening can fail.
class NetworkOutputs final : public IdleService {
 public:
  // False with error set (a port taken, a link refused); what was opened
  // is closed again.
  // frameClock: what stamps the web page's frames.
  bool open(const OutputOptions& options, ConsoleLines& console, Clock& clock, FrameClock& frameClock,
            FrameFanout& fanout, std::string& error);
  bool active() const { return kiss_ || agw_ || pty_ || web_; }
  // What the web page shows of the run besides the frames.
  void setStatus(RunStatus* status);
  // Clients of the KISS and AGW servers connected now.
  std::size_t clientCount() const { return (kiss_ ? kiss_->clientCount() : 0) + (agw_ ? agw_->clientCount() : 0); }
  // What the sockets take now, without waiting.
  void service();
  // What is still queued goes out first, as far as the clients read it
  // within a short time; then everything is closed.
  void close();

  void addWaits(WaitSet& set) override;
  void serveReady(const WaitSet& set) override;
  int timeoutMs() const override;

 private:
  std::size_t pending() const;

  std::unique_ptr<KissServer> kiss_;
  std::unique_ptr<AgwServer> agw_;
  std::unique_ptr<KissPty> pty_;
  std::unique_ptr<WebServer> web_;
  RunStatus* status_ = nullptr;
};

}  // namespace quorvel
