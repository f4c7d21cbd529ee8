/*
 * Turns one AX.25 frame into a KISS data frame in the caller's buffer, escaping each byte between
 * the two FENDs.
 */
#include "output/kiss_frame.h"

namespace quorvel {

namespace kiss {

namespace {

// A 0xC0 in the data becomes 0xDB 0xDC, so a bare FEND only ever marks a frame's edge.
void putEscaped(std::uint8_t b, std::vector<std::uint8_t>& out) {
  if (b == kFend) {
    out.push_back(kFesc);
    out.push_back(kTfend);
  } else if (b == kFesc) {
    out.push_back(kFesc);
    out.push_back(kTfesc);
  } else {
    out.push_back(b);
  }
}

}  // namespace

bool encodeDataFrame(std::uint8_t channel, std::span<const std::uint8_t> frame, std::vector<std::uint8_t>& out) {
  if (channel > kHighestChannel) return false;
  out.clear();
  out.push_back(kFend);
  putEscaped(dataCommand(channel), out);
  for (const std::uint8_t b : frame) putEscaped(b, out);
  out.push_back(kFend);
  return true;
}

}  // namespace kiss

}  // namespace quorvel
