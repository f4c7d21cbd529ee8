#pragma once

#include <string_view>

#include "core/run_counters.h"
#include "log/log_stream.h"

namespace quorvel {

// The fixed lines of a run's log, as the monitor and quorvel-decode write
// them. Each ends its line; the caller flushes.

// "Started logging on " / "Stopped logging on ", the date, " at ", the time.
inline void writeStampLine(LogStream& log, std::string_view label) {
  log.writeText(label);
  log.writeDate();
  log.writeText(" at ");
  log.writeTime();
  log.endLine();
}

// "12 total frames received and 9 good ones + 2 CRC errors", and
// " (3 good ones repaired)" when bit repair made any good.
inline void writeTotalsLine(LogStream& log, const RunCounters& counters) {
  log.writeInt(counters.total, 0);
  log.writeText(" total frames received and ");
  log.writeInt(counters.good, 0);
  log.writeText(" good ones + ");
  log.writeInt(counters.crcErrors, 0);
  log.writeText(" CRC errors");
  // Only a run that repairs frames has any; the line is otherwise as ever.
  if (counters.repaired > 0) {
    log.writeText(" (");
    log.writeInt(counters.repaired, 0);
    log.writeText(" good ones repaired)");
  }
  log.endLine();
}

}  // namespace quorvel
