#include "signal/random_frame_maker.h"

#include "signal/ax25_frame.h"

namespace quorvel {

std::uint64_t RandomFrameMaker::next() {
  // splitmix64: full period, good mixing, trivially portable.
  state_ += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::string RandomFrameMaker::callsign() {
  constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string call;
  const std::size_t length = 1 + below(6);
  // The - 1 leaves out the string's closing NUL: 36 characters to draw from.
  for (std::size_t k = 0; k < length; ++k) call.push_back(kChars[below(sizeof kChars - 1)]);
  const std::uint64_t ssid = below(20);  // no SSID about a quarter of the time
  if (ssid < 16) call += "-" + std::to_string(ssid);
  return call;
}

std::string RandomFrameMaker::path(std::size_t maxDigipeaters) {
  // Drawn in this order, the destination first, as every seed has always
  // made them: two calls in one expression would be in an order that
  // differs between compilers.
  const std::string destination = callsign();
  const std::string source = callsign();
  std::string text = source + ">" + destination;
  const std::size_t digis = below(maxDigipeaters + 1);
  for (std::size_t k = 0; k < digis; ++k) {
    text += "," + callsign();
    if (below(2) == 0) text += "*";
  }
  return text + ":";
}

std::string RandomFrameMaker::nextText(std::size_t minInfo, std::size_t maxInfo, std::size_t maxDigipeaters) {
  std::string text = path(maxDigipeaters);
  // Both ends can occur: 10 and 12 give below(3), so 10, 11 or 12. maxInfo must not be less than
  // minInfo, or the unsigned difference wraps.
  const std::size_t length = minInfo + below(maxInfo - minInfo + 1);
  for (std::size_t k = 0; k < length; ++k) text.push_back(static_cast<char>(0x20 + below(0x5F)));
  return text;
}

std::vector<std::uint8_t> RandomFrameMaker::nextFrame(std::size_t minInfo, std::size_t maxInfo,
                                                      std::size_t maxDigipeaters) {
  Ax25Frame frame = parseFrameText(path(maxDigipeaters));
  const std::size_t length = minInfo + below(maxInfo - minInfo + 1);
  for (std::size_t k = 0; k < length; ++k) frame.bytes.push_back(static_cast<std::uint8_t>(below(256)));
  // The FCS goes on last, so that it covers the random info too.
  return withFcs(std::move(frame.bytes));
}

}  // namespace quorvel
