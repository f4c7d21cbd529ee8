#include "output/json_format.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "aprs/aprs_json.h"
#include "output/aprs_frame.h"
#include "output/ax25_view.h"
#include "output/frame_clock.h"
#include "output/tnc2_format.h"

namespace quorvel {

namespace {

using Json = nlohmann::ordered_json;

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  appendHex(text, bytes);
  return text;
}

Json address(const Ax25Address& a, const char* bitName) {
  return Json{{"callsign", std::string(a.callsign())}, {"ssid", a.ssid}, {bitName, a.bit7}};
}

// To a tenth of a decibel, as a meter shows it; digital silence (-infinity)
// becomes null, which is what JSON has for it.
Json decibels(float value) {
  if (!std::isfinite(value)) return nullptr;
  return std::round(static_cast<double>(value) * 10.0) / 10.0;
}

}  // namespace

void appendJson(std::string& out, const Frame& frame, std::int64_t timeMicros, bool withPosition) {
  const std::span<const std::uint8_t> content = frame.content();
  const Ax25View ax25(content);
  Json j;
  std::string time;
  appendIsoTime(time, timeMicros);
  j["time"] = time;
  if (withPosition) j["position"] = static_cast<double>(StreamFrameClock::positionMicros(frame)) / 1e6;
  j["channel"] = frame.channel;
  j["chain"] = frame.chain;
  j["fcs_ok"] = frame.fcsOk;
  if (frame.repairedBits > 0) j["repaired_bits"] = frame.repairedBits;
  if (frame.fx25Corrected >= 0) j["fx25_corrected"] = frame.fx25Corrected;
  j["hex"] = hex(content);
  if (ax25.addressesWhole()) {
    j["destination"] = address(ax25.address(0), "c");
    j["source"] = address(ax25.address(1), "c");
    Json path = Json::array();
    for (std::size_t i = 2; i < ax25.addressCount(); ++i) path.push_back(address(ax25.address(i), "h"));
    j["path"] = path;
    if (ax25.hasControl()) {
      j["control"] = ax25.control();
      j["class"] = std::string(1, ax25.frameClass());
      j["type"] = std::string(ax25.frameType());
    }
    if (ax25.hasPid()) j["pid"] = ax25.pid();
  }
  j["info_hex"] = hex(ax25.info());
  std::string text;
  appendEscapedText(text, ax25.info(), ax25.isAprs());
  j["info_text"] = text;
  if (frame.hasLevel()) {
    j["level"] = Json{{"peak_dbfs", decibels(frame.peakDbfs)}, {"rms_dbfs", decibels(frame.rmsDbfs)}};
  }
  if (ax25.isAprs()) j["aprs"] = aprsJson(aprsFieldsOf(ax25));
  // Every string above is valid UTF-8 already; replace is the safety net
  // that keeps dump from throwing if one ever were not.
  out += j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quorvel
