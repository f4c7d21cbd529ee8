/*
 * Renders a frame's bytes as one printable line. appendTnc2() reads the address field through
 * Ax25View and either falls back to hex or writes addresses, path and information field. Whatever
 * could break the line or its syntax goes through appendByteEscape().
 */
#include "output/tnc2_format.h"

#include "output/ax25_view.h"

namespace quorvel {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendByteEscape(std::string& out, std::uint8_t byte) {
  out += "<0x";
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 15U];
  out += '>';
}

bool continuation(std::uint8_t byte) { return (byte & 0xC0U) == 0x80; }

// The length of the UTF-8 sequence that starts at bytes[i], or 0 when none
// does: no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8Length(std::span<const std::uint8_t> bytes, std::size_t i) {
  const std::uint8_t b = bytes[i];
  std::size_t length = 0;
  std::uint8_t low = 0x80;  // the second byte's range
  std::uint8_t high = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    // The narrowed second byte rules out overlong forms (E0 80 80), surrogates (ED A0 80 would be
    // U+D800) and, for four bytes, values past U+10FFFF (F4 90 80 80).
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before the reads below: a sequence cut off by the end of the field counts as no
  // UTF-8.
  if (i + length > bytes.size()) return 0;
  if (bytes[i + 1] < low || bytes[i + 1] > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (!continuation(bytes[i + k])) return 0;
  }
  return length;
}

bool callsignCharacter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

void appendAddress(std::string& out, const Ax25Address& address) {
  for (const char c : address.callsign()) {
    if (callsignCharacter(c)) {
      out += c;
    } else {
      appendByteEscape(out, static_cast<std::uint8_t>(c));
    }
  }
  if (address.ssid != 0) {
    out += '-';
    out += std::to_string(address.ssid);
  }
}

}  // namespace

void appendEscapedText(std::string& out, std::span<const std::uint8_t> bytes, bool utf8) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t b = bytes[i];
    if (b < 0x80) {
      // A blank at the end would be invisible, or lost to a reader that trims lines.
      const bool trailingBlank = b == ' ' && i + 1 == bytes.size();
      if (b < 0x20 || b == 0x7F || trailingBlank) {
        appendByteEscape(out, b);
      } else {
        out += static_cast<char>(b);
      }
      continue;
    }
    const std::size_t length = utf8 ? utf8Length(bytes, i) : 0;
    // Only this one byte is escaped; the next is tried afresh, so valid text after a bad byte
    // survives.
    if (length == 0) {
      appendByteEscape(out, b);
      continue;
    }
    out.append(reinterpret_cast<const char*>(bytes.data() + i), length);
    // The loop's own ++i accounts for the remaining byte.
    i += length - 1;
  }
}

void appendHex(std::string& out, std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 15U];
  }
}

void appendTnc2(std::string& out, std::span<const std::uint8_t> content, bool fcsOk) {
  const Ax25View frame(content);
  // When both faults apply, this one prefix names them and the next test adds none.
  if (!fcsOk) out += frame.addressesWhole() ? "# CRC failed: " : "# CRC failed, not AX.25: ";
  if (!frame.addressesWhole()) {
    if (fcsOk) out += "# not AX.25: ";
    appendHex(out, content);
    return;
  }
  // AX.25 sends the destination first, TNC2 prints the source first; digipeaters start at index 2.
  appendAddress(out, frame.address(1));
  out += '>';
  appendAddress(out, frame.address(0));
  std::size_t lastRepeated = 0;
  for (std::size_t i = 2; i < frame.addressCount(); ++i) {
    if (frame.address(i).bit7) lastRepeated = i;
  }
  for (std::size_t i = 2; i < frame.addressCount(); ++i) {
    out += ',';
    appendAddress(out, frame.address(i));
    if (i == lastRepeated) out += '*';
  }
  out += ':';
  appendEscapedText(out, frame.info(), frame.isAprs());
}

}  // namespace quorvel
