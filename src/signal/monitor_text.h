#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The lines the frame monitor prints for a frame (FCS included), each ended
// by CR LF, so that a decode can be scored against what was sent. Written
// independently of the printer, from the format alone, so that each checks
// the other. time is put in front of " => " as given ("14:03:27", or empty
// for lines without a time); crcFailed adds the failure line.
std::string monitorText(const std::vector<std::uint8_t>& frame, std::string_view time, bool crcFailed = false);

}  // namespace quorvel
