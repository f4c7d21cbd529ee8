// Arbitrary frame contents through the TNC2 and JSON formats. The first byte
// sets the FCS result; the rest is the frame with its FCS. Every line must
// be one line, and the JSON one must parse as strict UTF-8 JSON and hold the
// frame's bytes.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "output/json_format.h"
#include "output/tnc2_format.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Frame frame;
  frame.fcsOk = (data[0] & 1U) != 0;
  frame.bytes = std::span<const std::uint8_t>(data + 1, size - 1);
  std::string tnc2;
  appendTnc2(tnc2, frame.content(), frame.fcsOk);
  check(tnc2.find('\n') == std::string::npos);
  std::string line;
  appendJson(line, frame, 0, true);
  check(line.find('\n') == std::string::npos);
  const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  check(!j.is_discarded());
  std::string hex;
  appendHex(hex, frame.content());
  check(j["hex"] == hex);
  // A TNC2 line is valid UTF-8 too: dump throws on one that is not.
  static_cast<void>(nlohmann::json(tnc2).dump());
  return 0;
}
