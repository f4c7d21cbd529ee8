#pragma once

namespace quorvel {

// SIGINT, SIGTERM and SIGHUP as a request for an orderly stop, for the tools
// that end a live input the way its end of file would. The handler only
// records the signal; it is installed without SA_RESTART, so a read blocked
// on a pipe or a device returns with EINTR and the reader can look at the
// request. A second stop signal, when the orderly stop itself is stuck (a
// log on a pipe nobody reads), ends the program at once with 128 + the
// signal.
void installStopSignals();
bool stopRequested();
// The signal that requested the stop, 0 while none did.
int stopSignal();

}  // namespace quorvel
