/*
 * Encodes good frames as KISS into a bounded queue and moves them on to a pseudo-terminal as it
 * takes them. In each round of the caller's wait loop addWaits comes before serveReady, which
 * looks up readiness by the index addWaits stored. frameReceived only queues: bytes leave in
 * serveReady, and pending tells a closing caller how much is still unread.
 */
#include "output/kiss_pty.h"

#include <array>
#include <chrono>
#include <cstring>

#include "output/kiss_frame.h"

namespace quorvel {

namespace {

std::int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::size_t KissPty::pending() const {
  const std::size_t waiting = queue_.size() + terminal_.unread();
  // A lastWriteMs_ of 0 means nothing was written since open, so an unused terminal does not count
  // as settling.
  if (waiting == 0 && lastWriteMs_ != 0 && steadyMs() - lastWriteMs_ < kSettleMs) return 1;
  return waiting;
}

bool KissPty::open(const std::string& link, std::string& error) {
  close();
  if (const int e = terminal_.open(); e != 0) {
    error = std::string("cannot make a pseudo-terminal for KISS: ") + std::strerror(e);
    return false;
  }
  if (const int e = placeLink(terminal_.name(), link); e != 0) {
    error = "cannot link " + link + " to the KISS pseudo-terminal: " +
            (e == EEXIST ? std::string("it exists and is not a symbolic link") : std::strerror(e));
    terminal_.close();
    return false;
  }
  // Set only once the link is placed: after a failed open it is empty, and close then leaves the
  // path alone.
  link_ = link;
  queue_.clear();
  lastWriteMs_ = 0;
  noticed_ = overflowNoticed_ = false;
  return true;
}

std::string KissPty::openedLine() const {
  return "KISS pseudo-terminal " + terminal_.name() + ", linked from " + link_;
}

void KissPty::close() {
  if (!link_.empty()) removeLinkTo(terminal_.name(), link_);
  link_.clear();
  terminal_.close();
}

void KissPty::addWaits(WaitSet& set) {
  // Writability is asked for only while bytes are queued; a terminal with room would otherwise end
  // every wait at once.
  waitIndex_ = terminal_.fd() >= 0 ? set.add(terminal_.fd(), !queue_.empty()) : WaitSet::kNone;
}

void KissPty::serveReady(const WaitSet& set) {
  while (set.writable(waitIndex_) && !queue_.empty()) {
    const std::span<const std::uint8_t> piece = queue_.front();
    const Transfer t = terminal_.write(piece.data(), piece.size());
    // The terminal takes no more now: the rest stays queued, in order, for a later round.
    if (t.bytes == 0) break;
    queue_.pop(t.bytes);
    lastWriteMs_ = steadyMs();
  }
  if (set.readable(waitIndex_)) {
    std::array<std::uint8_t, 4096> bytes{};
    const Transfer t = terminal_.read(bytes.data(), bytes.size());
    if (t.bytes > 0 && !noticed_) {
      noticed_ = true;
      console_.line("KISS pseudo-terminal " + link_ +
                    ": a client sends data, which is ignored: this receiver does not transmit");
    }
  }
}

void KissPty::frameReceived(const Frame& frame) {
  if (!frame.fcsOk || terminal_.fd() < 0) return;
  if (!kiss::encodeDataFrame(frame.channel, frame.content(), encoded_)) {
    if (!portlessNoticed_) console_.line("KISS pseudo-terminal " + link_ + kiss::kNoPortLine);
    portlessNoticed_ = true;
    return;
  }
  if (queue_.push(encoded_)) return;
  // Nobody reads: what waits is old. The terminal's part may end inside a
  // frame, and a KISS reader finds its footing again at the next FEND.
  terminal_.discardUnread();
  queue_.clear();
  // The queue is empty now, so the newest frame is the one kept.
  queue_.push(encoded_);
  if (!overflowNoticed_) {
    console_.line("KISS pseudo-terminal " + link_ +
                  ": nobody reads it; the frames waiting are thrown away whenever it fills");
  }
  overflowNoticed_ = true;
}

}  // namespace quorvel
