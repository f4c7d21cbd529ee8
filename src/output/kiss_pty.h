#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/frame.h"
#include "log/console_lines.h"
#include "output/byte_queue.h"
#include "platform/pseudo_terminal.h"
#include "platform/wait_set.h"

namespace quorvel {

// KISS on a pseudo-terminal, for clients that expect a serial TNC: every
// good frame as a KISS data frame, a symbolic link to the terminal at the
// path the user named. What is written waits in the terminal and in a queue
// of kQueueBytes; when nobody reads and both are full, everything waiting is
// thrown away (one console line the first time), so a client that opens the
// terminal later does not start with a backlog of old frames. Bytes a client sends are read and ignored,
// with one notice.
class KissPty final : public FrameSink {
 public:
  static constexpr std::size_t kQueueBytes = 64 * 1024;

  explicit KissPty(ConsoleLines& console) : console_(console), queue_(kQueueBytes) {}
  ~KissPty() override { close(); }
  KissPty(const KissPty&) = delete;
  KissPty& operator=(const KissPty&) = delete;

  // False with error set when the terminal cannot be made or the link not
  // placed (a file that is not a symbolic link is never replaced).
  bool open(const std::string& link, std::string& error);
  // The terminal's name and the link, for the console.
  std::string openedLine() const;
  // Removes the link (if it is still ours) and closes the terminal.
  void close();
  void addWaits(WaitSet& set);
  void serveReady(const WaitSet& set);
  // Bytes that no client has read yet, queued or in the terminal. Right
  // after a write the terminal may not count them yet (the system moves them
  // to the client's side a moment later), so for kSettleMs after a write at
  // least one byte is taken to wait: a close that waits for pending() to
  // reach 0 does not throw the last frame away.
  std::size_t pending() const;
  static constexpr int kSettleMs = 100;

  void frameReceived(const Frame& frame) override;

 private:
  ConsoleLines& console_;
  PseudoTerminal terminal_;
  std::string link_;
  ByteQueue queue_;
  std::vector<std::uint8_t> encoded_;
  std::size_t waitIndex_ = WaitSet::kNone;
  std::int64_t lastWriteMs_ = 0;  // steady clock
  bool noticed_ = false;
  bool portlessNoticed_ = false;
  bool overflowNoticed_ = false;
};

}  // namespace quorvel
