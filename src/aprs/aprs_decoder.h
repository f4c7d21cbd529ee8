#pragma once

#include <string_view>

#include "aprs/aprs_fields.h"

namespace quorvel {

// Decodes an APRS information field (the bytes after a UI frame's PID F0)
// into named fields. destination: the frame's destination callsign without
// its SSID, which Mic-E positions carry their latitude in. A pure function:
// no I/O, nothing kept between calls; it never fails, malformed input gives
// what was decoded before the fault and error. Line ends at the end of the
// field (which some senders add) are not part of it.
//
//   AprsFields f = decodeAprs(info, "T2SP0W");
//   if (f.latitude) ... f.type == AprsType::kPosition ...
AprsFields decodeAprs(std::string_view info, std::string_view destination);

}  // namespace quorvel
