#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quorvel {

// A frame as one line of the TNC2 form that APRS tools print and read:
//   SRC-SSID>DST,DIGI1*,DIGI2:info
// SSID 0 left out, "*" after the last digipeater whose has-been-repeated bit
// is set. Lines that are not a frame a TNC2 reader should take start with
// "#", as comments do in that form: "# CRC failed: " before a frame whose
// FCS failed, "# not AX.25: " and the bytes in hex for one whose address
// field is not whole.

// Bytes as text: control bytes, 0x7F and a blank at the very end as
// "<0xNN>" (two lower-case hex digits); bytes from 0x80 up as they are where
// utf8 is set and they form UTF-8, else as "<0xNN>" too. The result is
// always valid UTF-8.
void appendEscapedText(std::string& out, std::span<const std::uint8_t> bytes, bool utf8);

// Two lower-case hex digits per byte, nothing between.
void appendHex(std::string& out, std::span<const std::uint8_t> bytes);

// The line for a frame's content (the bytes without the FCS), without a line
// end. The information field is text with UTF-8 for APRS frames (UI, PID F0)
// and with every byte from 0x80 up escaped for others; callsign characters
// other than letters and digits are escaped, so the line always parses.
void appendTnc2(std::string& out, std::span<const std::uint8_t> content, bool fcsOk);

}  // namespace quorvel
