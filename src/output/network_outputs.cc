/*
 * Owns the KISS, AGW, pseudo-terminal and web outputs of a run and drives them as one. open()
 * creates those the options ask for and adds them to the fan-out; from then on addWaits() and
 * serveReady() pass the run's waiting on to whichever exist, a null pointer meaning an output that
 * is off. close() gives queued bytes a bounded time to leave before it destroys the outputs, and
 * open() calls it first, so an object can be opened again.
 */
#include "output/network_outputs.h"

#include <algorithm>
#include <cerrno>

namespace quorvel {

bool NetworkOutputs::open(const OutputOptions& options, ConsoleLines& console, Clock& clock, FrameClock& frameClock,
                          FrameFanout& fanout, std::string& error) {
  close();
  bool ok = true;
  if (options.kissPort != 0) {
    kiss_ = std::make_unique<KissServer>(console);
    ok = kiss_->open(options.bindAddress, options.kissPort, error);
  }
  if (ok && options.agwPort != 0) {
    agw_ = std::make_unique<AgwServer>(console, clock);
    agw_->setIdleTimeout(options.idleSeconds);
    ok = agw_->open(options.bindAddress, options.agwPort, error);
  }
  if (ok && !options.kissPty.empty()) {
    pty_ = std::make_unique<KissPty>(console);
    ok = pty_->open(options.kissPty, error);
  }
  if (ok && options.httpPort != 0) {
    web_ = std::make_unique<WebServer>(console, frameClock);
    web_->setStatus(status_);
    ok = web_->open(options, error);
  }
  // The first failure skips the outputs after it and leaves its text in error; close() then takes
  // down those already open, before any of them has joined the fan-out.
  if (!ok) {
    close();
    return false;
  }
  // Told only once all are open, so that a failure is the only line.
  if (kiss_) console.line(kiss_->openedLine());
  if (agw_) console.line(agw_->openedLine());
  if (pty_) console.line(pty_->openedLine());
  if (web_) console.line(web_->openedLine());
  FrameSink* outputs[] = {kiss_.get(), agw_.get(), pty_.get(), web_.get()};
  for (FrameSink* output : outputs) {
    if (output != nullptr) fanout.add(*output);
  }
  return true;
}

// Works before or after open(): the pointer is kept, and open() hands it to the web server it
// creates. close() leaves it set.
void NetworkOutputs::setStatus(RunStatus* status) {
  status_ = status;
  if (web_) web_->setStatus(status);
}

void NetworkOutputs::service() {
  if (!active()) return;
  if (web_) {
    // The counts go in ahead of the web server's own service(), so that it works with the current
    // ones.
    web_->setOutputClients(kiss_ ? kiss_->clientCount() : 0, agw_ ? agw_->clientCount() : 0);
    web_->service();
  }
  WaitSet set;
  waitServing(set, this, 0);
}

std::size_t NetworkOutputs::pending() const {
  return (kiss_ ? kiss_->pending() : 0) + (agw_ ? agw_->pending() : 0) + (pty_ ? pty_->pending() : 0) +
         (web_ ? web_->pending() : 0);
}

void NetworkOutputs::close() {
  // A decode can end right after its last frames (a file, a pipe): they
  // still reach the clients that read, while one that has stalled holds up
  // the end by kStallMs at most, and all of them by kDrainMs.
  constexpr int kStepMs = 50;
  constexpr int kStallMs = 300;
  constexpr int kDrainMs = 2000;
  std::size_t left = pending();
  // A round counts as 50 ms, so six in a row without progress end the loop, or forty in all.
  // Progress is a smaller total over all outputs: one client still reading resets the stall count
  // for the others too. EINTR ends the wait at once.
  for (int waited = 0, stalled = 0; left > 0 && waited < kDrainMs && stalled < kStallMs; waited += kStepMs) {
    WaitSet set;
    if (waitServing(set, this, kStepMs) == EINTR) break;
    const std::size_t now = pending();
    stalled = now < left ? 0 : stalled + kStepMs;
    left = now;
  }
  if (kiss_) kiss_->close();
  if (agw_) agw_->close();
  if (pty_) pty_->close();
  if (web_) web_->close();
  kiss_.reset();
  web_.reset();
  agw_.reset();
  pty_.reset();
}

int NetworkOutputs::timeoutMs() const {
  const int kiss = kiss_ ? kiss_->timeoutMs() : -1;
  const int agw = agw_ ? agw_->timeoutMs() : -1;
  // A negative value means no deadline, so it must not win the minimum: -1 and 400 give 400, 200
  // and 400 give 200, and -1 twice stays -1.
  return kiss < 0 ? agw : agw < 0 ? kiss : std::min(kiss, agw);
}

void NetworkOutputs::addWaits(WaitSet& set) {
  if (kiss_) kiss_->addWaits(set);
  if (agw_) agw_->addWaits(set);
  if (pty_) pty_->addWaits(set);
  if (web_) web_->addWaits(set);
}

void NetworkOutputs::serveReady(const WaitSet& set) {
  if (kiss_) kiss_->serveReady(set);
  if (agw_) agw_->serveReady(set);
  if (pty_) pty_->serveReady(set);
  if (web_) web_->serveReady(set);
}

}  // namespace quorvel
