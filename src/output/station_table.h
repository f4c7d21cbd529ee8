#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvel {

// The stations heard, kept from the frames' JSON objects (the JSON log's
// fields, with `aprs` where the frame is APRS): per callsign with SSID the
// first and last time heard, the frames, whether it was ever heard direct
// (no digipeater had repeated the frame), the last path and the digipeater
// it came through, and from APRS its symbol, comment, last position and the
// track of the last hour. Kept as the JSON objects the page and the API
// hand out, so that what a script reads and what the page shows are one.
class StationTable {
 public:
  using Json = nlohmann::ordered_json;
  // Beyond this many, the station heard longest ago makes room.
  static constexpr std::size_t kMaxStations = 5000;
  static constexpr std::int64_t kTrackMicros = 3600LL * 1000 * 1000;
  static constexpr std::size_t kMaxTrackPoints = 500;

  // The receiving station's own position: each station's distance (km) and
  // bearing (degrees from true north) from it.
  void setLocation(double latitude, double longitude) { location_ = {latitude, longitude}; }

  // A frame with a good FCS heard at nowMicros (wall clock) as frame id:
  // its station's record afterwards, or nullptr for a frame whose address
  // field is not whole (or whose FCS failed: its addresses are not to be
  // trusted).
  const Json* update(const Json& frame, std::int64_t nowMicros, std::uint64_t frameId);
  // A station as a store of earlier runs keeps it (the list's fields): its
  // counts from then go in, and one not heard in the frames replayed since
  // is added as it is.
  void merge(const Json& stored);
  // Every station, the one heard last first.
  Json list() const;
  std::size_t size() const { return stations_.size(); }

 private:
  struct Location {
    double latitude;
    double longitude;
  };
  void evictOldest();

  std::map<std::string, Json> stations_;
  std::optional<Location> location_;
};

// "N0CALL-7", "N0CALL" for SSID 0, from a JSON address {callsign, ssid}.
std::string stationName(const nlohmann::ordered_json& address);
// Great-circle distance in km (mean earth radius) and the initial bearing
// in degrees, 0 to 360, from the first point to the second.
double distanceKm(double lat1, double lon1, double lat2, double lon2);
double bearingDegrees(double lat1, double lon1, double lat2, double lon2);

}  // namespace quorvel
