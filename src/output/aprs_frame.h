#pragma once

#include "aprs/aprs_fields.h"
#include "output/ax25_view.h"

namespace quorvel {

// The APRS fields of a frame that is APRS (ax25.isAprs()): its information
// field decoded with its destination, which Mic-E needs.
AprsFields aprsFieldsOf(const Ax25View& ax25);

}  // namespace quorvel
