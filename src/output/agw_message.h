#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "log/clock.h"

namespace quorvel {

// Messages of the AGW TCP interface (the AGWPE protocol), receive side.
// Every message, either way, is a 36-byte header and then DataLen bytes;
// integers are little-endian.
namespace agw {

inline constexpr std::size_t kHeaderBytes = 36;
// What a receive-only server takes in one request. Clients send at most a
// frame to transmit (about 2 KB), so anything longer is a client out of
// step with the protocol, and it is not read along.
inline constexpr std::uint32_t kMaxDataLength = 65536;

struct Header {
  std::uint8_t port = 0;  // radio port, from 0
  char kind = 0;          // DataKind
  std::uint8_t pid = 0;
  std::string callFrom;  // at most 9 characters go out (10 bytes, NUL padded)
  std::string callTo;
  std::uint32_t dataLength = 0;
};

// A 32-bit little-endian field.
void appendLe32(std::uint32_t value, std::vector<std::uint8_t>& out);

Header decodeHeader(std::span<const std::uint8_t, kHeaderBytes> bytes);
// Appends the header (its dataLength set to data's size) and data to out.
void appendMessage(const Header& header, std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);

// Reads the requests of one client as its bytes come, in any pieces: each
// header in turn, its data skipped (no request a receive-only server
// answers needs it).
class RequestReader {
 public:
  enum class Step : std::uint8_t {
    kMore,     // every byte was taken; no header is complete
    kRequest,  // a header is complete: header() holds it
    kTooLong,  // a header announced more than kMaxDataLength bytes
  };

  // Takes bytes from the front of input up to the end of the next header.
  Step next(std::span<const std::uint8_t>& input);
  const Header& header() const { return header_; }

 private:
  std::array<std::uint8_t, kHeaderBytes> bytes_{};
  std::size_t have_ = 0;
  std::uint32_t skip_ = 0;  // data bytes of the last request still to come
  Header header_;
};

// A frame as monitoring clients see it: the kind ('I', 'S' or 'U'), the
// header's PID, and the text
//   " 1:Fm N0CALL-7 To APRS Via WIDE2-1* <UI pid=F0 Len=5 >[hh:mm:ss]\rHello\r"
// followed by a NUL. False for a frame whose address field is not whole.
struct Monitored {
  char kind = 0;
  std::uint8_t pid = 0;
  std::string callFrom;
  std::string callTo;
  std::vector<std::uint8_t> text;
};
bool describeForMonitor(std::span<const std::uint8_t> frame, std::uint8_t port, TimeOfDay time, Monitored& out);

}  // namespace agw

}  // namespace quorvel
