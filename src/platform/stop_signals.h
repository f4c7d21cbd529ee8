#pragma once

// SIGINT and SIGTERM as a request for an orderly stop, for the tools that
// end a live input the way its end of file would. The handler only sets a
// flag; it is installed without SA_RESTART, so a read blocked on a pipe or
// a device returns with EINTR and the reader can look at the flag.
void installStopSignals();
bool stopRequested();
