#pragma once

#include <cstdint>
#include <string>

#include "core/frame.h"

namespace quorvel {

// A frame as one JSON object on one line (JSON Lines), always valid UTF-8.
// The fields, in this order (the README lists them for users):
//   time       ISO 8601 in UTC with milliseconds, from the run's frame clock
//   position   seconds into the input (when with position: recordings)
//   channel    input channel, from 1;  chain  receive chain, from 0
//   fcs_ok     false for a frame whose FCS failed (printed with -b)
//   repaired_bits   bits flipped to make the FCS match (--fix-bits); only
//              on a repaired frame
//   fx25_corrected  Reed-Solomon symbols corrected; only on a frame
//              recovered from an FX.25 code block
//   hex        the frame without its FCS, two hex digits a byte
//   destination, source   {callsign, ssid, c}: c the command/response bit
//   path       the digipeaters, [{callsign, ssid, h}]: h has-been-repeated
//   control    the control byte;  class  I, S or U;  type  I, RR, UI, SABM, ...
//   pid        for I and UI frames
//   info_hex, info_text   the information field, the text as the TNC2 line
//              shows it
//   level      {peak_dbfs, rms_dbfs}: the level of the frame's audio, to a
//              tenth of a dB (null for digital silence); only for audio
//   aprs       what an APRS frame (UI, PID F0) says, as named fields
//              (aprs/aprs_json.h); on every APRS frame
// The address fields, control, class, type and pid are left out when the
// address field is not whole; the information field is then every byte.
// timeMicros: the frame's time on the run's frame clock.
void appendJson(std::string& out, const Frame& frame, std::int64_t timeMicros, bool withPosition);

}  // namespace quorvel
