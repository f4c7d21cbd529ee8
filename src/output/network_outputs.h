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
  bool open(const OutputOptions& options, ConsoleLines& console, Clock& clock, FrameFanout& fanout,
            std::string& error);
  bool active() const { return kiss_ || agw_ || pty_; }
  // What the sockets take now, without waiting.
  void service();
  // What is still queued goes out first, as far as the clients read it
  // within a short time; then everything is closed.
  void close();

  void addWaits(WaitSet& set) override;
  void serveReady(const WaitSet& set) override;

 private:
  std::size_t pending() const;

  std::unique_ptr<KissServer> kiss_;
  std::unique_ptr<AgwServer> agw_;
  std::unique_ptr<KissPty> pty_;
};

}  // namespace quorvel
