#include "output/aprs_frame.h"

#include <string_view>

#include "aprs/aprs_decoder.h"

namespace quorvel {

AprsFields aprsFieldsOf(const Ax25View& ax25) {
  const std::span<const std::uint8_t> info = ax25.info();
  const std::string_view text(reinterpret_cast<const char*>(info.data()), info.size());
  return decodeAprs(text, ax25.address(0).callsign());
}

}  // namespace quorvel
