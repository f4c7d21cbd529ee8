// Arbitrary information fields through the APRS decoder. The first byte
// gives the destination's length (0 to 7), those bytes the destination,
// the rest the information field. The fields must come out as one JSON
// object that parses back with its type, and decoding the same bytes twice
// gives the same fields.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "aprs/aprs_decoder.h"
#include "aprs/aprs_json.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t destinationLength = std::min<std::size_t>(data[0] & 7U, size - 1);
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const std::string_view destination(bytes, destinationLength);
  const std::string_view info(bytes + destinationLength, size - 1 - destinationLength);
  const quorvel::AprsFields fields = quorvel::decodeAprs(info, destination);
  const std::string text = quorvel::aprsJson(fields).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  check(text.find('\n') == std::string::npos);
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  check(!j.is_discarded() && j.is_object() && j.at("type").is_string());
  if (fields.latitude) check(*fields.latitude >= -90.0 && *fields.latitude <= 90.0);
  if (fields.longitude) check(*fields.longitude >= -180.0 && *fields.longitude <= 180.0);
  const std::string again = quorvel::aprsJson(quorvel::decodeAprs(info, destination))
                                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  check(again == text);
  return 0;
}
