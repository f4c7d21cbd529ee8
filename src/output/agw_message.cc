/*
 * Translates between AGW messages and bytes, and describes AX.25 frames as monitor text.
 * decodeHeader() and appendMessage() share one byte layout and must change together. RequestReader
 * gathers a header from input that arrives in pieces, decodes it and then skips the data behind
 * it. describeForMonitor() parses the frame's addresses, has frameType() name the control byte,
 * and fills a Monitored with the text and header values.
 */
#include "output/agw_message.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "output/ax25_header.h"

namespace quorvel {

namespace agw {

namespace {

constexpr std::size_t kCallBytes = 10;

// Each byte is widened to unsigned before its shift, since a plain byte becomes an int and 0x80 <<
// 24 would reach the sign bit. 10 27 00 00 reads as 10000.
std::uint32_t readLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The bound matters when all ten bytes are used: without a NUL the read would run into the next
// field.
std::string readCall(const std::uint8_t* p) {
  std::string call;
  for (std::size_t i = 0; i < kCallBytes && p[i] != 0; ++i) call.push_back(static_cast<char>(p[i]));
  return call;
}

void putCall(std::string_view call, std::vector<std::uint8_t>& out) {
  // One byte stays NUL, so a client may read the field as a C string.
  for (std::size_t i = 0; i < kCallBytes; ++i) {
    out.push_back(i + 1 < kCallBytes && i < call.size() ? static_cast<std::uint8_t>(call[i]) : 0);
  }
}

// The part in angle brackets: the frame's type as AGW monitoring names it.
struct FrameType {
  char kind;
  bool hasPid;
  std::string text;
};

// Each path returns a type; an unknown control byte becomes a U type with its hex value.
std::optional<FrameType> frameType(std::uint8_t control) {
  char text[32];
  if ((control & 1U) == 0) {
    // Control 0xA6 has bit 0 clear, bits 1-3 hold 3 and bits 5-7 hold 5: "I S3 R5".
    std::snprintf(text, sizeof text, "I S%u R%u", (control >> 1) & 7U, (control >> 5) & 7U);
    return FrameType{'I', true, text};
  }
  if ((control & 3U) == 1) {
    static constexpr const char* kNames[] = {"RR", "RNR", "REJ", "SREJ"};
    // 0x69 ends in binary 01, bits 2-3 hold 2 and bits 5-7 hold 3: "REJ R3".
    std::snprintf(text, sizeof text, "%s R%u", kNames[(control >> 2) & 3U], (control >> 5) & 7U);
    return FrameType{'S', false, text};
  }
  // U frames by their control byte with the P/F bit cleared.
  struct Named {
    std::uint8_t control;
    const char* name;
  };
  static constexpr Named kUnnumbered[] = {{0x03, "UI"}, {0x2F, "SABM"}, {0x6F, "SABME"}, {0x43, "DISC"}, {0x0F, "DM"},
                                          {0x63, "UA"}, {0x87, "FRMR"}, {0xAF, "XID"},   {0xE3, "TEST"}};
  // SABM with the P bit set is 0x3F; clearing 0x10 gives 0x2F, which the table finds.
  const auto bare = static_cast<std::uint8_t>(control & ~0x10U);
  for (const Named& u : kUnnumbered) {
    if (u.control == bare) return FrameType{'U', u.control == 0x03, u.name};
  }
  std::snprintf(text, sizeof text, "U %02X", control);
  return FrameType{'U', false, text};
}

}  // namespace

void appendLe32(std::uint32_t value, std::vector<std::uint8_t>& out) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

Header decodeHeader(std::span<const std::uint8_t, kHeaderBytes> bytes) {
  Header h;
  h.port = bytes[0];
  h.kind = static_cast<char>(bytes[4]);
  h.pid = bytes[6];
  h.callFrom = readCall(&bytes[8]);
  h.callTo = readCall(&bytes[18]);
  h.dataLength = readLe32(&bytes[28]);
  return h;
}

// The length field comes from data.size(); header.dataLength is not used. The message is added
// behind whatever out already holds.
void appendMessage(const Header& header, std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
  out.insert(out.end(), {header.port, 0, 0, 0, static_cast<std::uint8_t>(header.kind), 0, header.pid, 0});
  putCall(header.callFrom, out);
  putCall(header.callTo, out);
  appendLe32(static_cast<std::uint32_t>(data.size()), out);
  appendLe32(0, out);
  out.insert(out.end(), data.begin(), data.end());
}

// input is moved past the bytes taken, so the caller repeats the call until kMore. kRequest comes
// as soon as the header is complete, before its data. With a 36-byte header, 20 data bytes and 50
// bytes of input, the first call takes 36 and the second skips 14, leaving 6 to skip in the next
// input.
RequestReader::Step RequestReader::next(std::span<const std::uint8_t>& input) {
  for (;;) {
    if (skip_ > 0) {
      const std::size_t n = input.size() < skip_ ? input.size() : skip_;
      skip_ -= static_cast<std::uint32_t>(n);
      input = input.subspan(n);
    }
    if (input.empty()) return Step::kMore;
    const std::size_t n = input.size() < kHeaderBytes - have_ ? input.size() : kHeaderBytes - have_;
    std::copy(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n),
              bytes_.begin() + static_cast<std::ptrdiff_t>(have_));
    have_ += n;
    input = input.subspan(n);
    if (have_ < kHeaderBytes) return Step::kMore;
    have_ = 0;
    header_ = decodeHeader(bytes_);
    // skip_ stays 0 here, so a further call would take the message's data for a header.
    if (header_.dataLength > kMaxDataLength) return Step::kTooLong;
    skip_ = header_.dataLength;
    return Step::kRequest;
  }
}

bool describeForMonitor(std::span<const std::uint8_t> frame, std::uint8_t port, TimeOfDay time, Monitored& out) {
  const std::optional<Ax25Header> header = parseAx25Header(frame);
  // out is still untouched when the frame has no readable header.
  if (!header) return false;
  const std::optional<FrameType> type = frameType(frame[header->controlIndex]);
  std::size_t infoAt = header->controlIndex + 1;
  // A frame may end at its control byte; it is then shown with pid=00 and Len=0.
  const bool withPid = type->hasPid && infoAt < frame.size();
  out.kind = type->kind;
  out.pid = withPid ? frame[infoAt] : 0;
  if (withPid) ++infoAt;
  out.callFrom = ax25CallText(header->source());
  out.callTo = ax25CallText(header->destination());

  // Ports count from 0 in the header but from 1 in the text.
  std::string text = " " + std::to_string(port + 1) + ":Fm " + out.callFrom + " To " + out.callTo;
  const std::span<const Ax25Address> digis = header->digipeaters();
  // The star goes after the last digipeater that has repeated the frame.
  std::size_t starred = digis.size();
  for (std::size_t i = 0; i < digis.size(); ++i) {
    if (digis[i].bit7) starred = i;
  }
  for (std::size_t i = 0; i < digis.size(); ++i) {
    text += i == 0 ? " Via " : ",";
    text += ax25CallText(digis[i]);
    if (i == starred) text += '*';
  }
  // The sizes are unsigned, so the comparison keeps the subtraction from wrapping.
  const std::size_t infoLength = infoAt < frame.size() ? frame.size() - infoAt : 0;
  char detail[64];
  if (type->hasPid) {
    std::snprintf(detail, sizeof detail, " pid=%02X Len=%zu", out.pid, infoLength);
  } else {
    detail[0] = 0;
  }
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d]", time.hours, time.minutes, time.seconds);
  // A UI frame with five bytes of text gives " <UI pid=F0 Len=5 >[12:34:56]" and a carriage
  // return.
  text += " <" + type->text + detail + " >" + stamp + "\r";
  out.text.assign(text.begin(), text.end());
  // Types without a PID show no Len, but their information bytes are still added. They are copied
  // raw and may hold NULs, so the size of out.text, not the final NUL, tells where the text ends.
  if (infoLength > 0) {
    out.text.insert(out.text.end(), frame.begin() + static_cast<std::ptrdiff_t>(infoAt), frame.end());
    out.text.push_back('\r');
  }
  out.text.push_back(0);
  return true;
}

}  // namespace agw

}  // namespace quorvel
