#include "platform/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <initializer_list>

#include "platform/posix_serial_device.h"
#include "platform/pseudo_terminal.h"

namespace quorvel {

namespace {

volatile std::sig_atomic_t stopFlag = 0;  // the first stop signal, 0 for none

extern "C" void onStopSignal(int signal) {
  if (stopFlag != 0) {
    // A second stop ends at once, leaving the machine as it was found.
    restoreSerialPortForExit();
    removePlacedLinks();
    ::_exit(128 + signal);
  }
  stopFlag = signal;
}

}  // namespace

void installStopSignals() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigfillset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: blocked reads return EINTR
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool stopRequested() { return stopFlag != 0; }

int stopSignal() { return stopFlag; }

}  // namespace quorvel
