/*
 * Folds each decoded frame's JSON object into one record per station, held in a map keyed by
 * callsign with SSID. update() finds or creates the record, overwrites what describes the latest
 * frame, and adds position, track, distance and bearing when the APRS part carries a usable
 * position. merge() brings in records from an earlier store without overriding newer reception
 * data, and list() copies everything out by last frame number. Distance and bearing are worked out
 * only when a position arrives, so setLocation() has to come before the frames it should apply to.
 */
#include "output/station_table.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "output/frame_clock.h"

namespace quorvel {

namespace {

using Json = StationTable::Json;

constexpr double kEarthRadiusKm = 6371.0088;

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

std::string isoTime(std::int64_t micros) {
  std::string text;
  appendIsoTime(text, micros);
  return text;
}

// "WIDE1-1,DIGI*": the path as a TNC2 line writes it, the star after the
// last digipeater that repeated the frame.
std::string pathText(const Json& path, std::size_t lastRepeated) {
  // lastRepeated counts from 1, with 0 for none: for a path of three and lastRepeated 2, the star
  // follows the second entry.
  std::string text;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) text += ',';
    text += stationName(path[i]);
    if (i + 1 == lastRepeated) text += '*';
  }
  return text;
}

bool finiteNumber(const Json& j, const char* key) {
  // A missing key, a string or null, and a NaN or infinity all count as no number, so the caller's
  // get<double>() cannot throw.
  const auto it = j.find(key);
  return it != j.end() && it->is_number() && std::isfinite(it->get<double>());
}

}  // namespace

std::string stationName(const nlohmann::ordered_json& address) {
  std::string name = address.value("callsign", "");
  const int ssid = address.value("ssid", 0);
  if (ssid != 0) name += "-" + std::to_string(ssid);
  return name;
}

double distanceKm(double lat1, double lon1, double lat2, double lon2) {
  const double dLat = radians(lat2 - lat1);
  const double dLon = radians(lon2 - lon1);
  // Haversine formula: a is the squared half chord on a unit sphere, which stays accurate for
  // stations close together.
  const double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
                   std::cos(radians(lat1)) * std::cos(radians(lat2)) * std::sin(dLon / 2) * std::sin(dLon / 2);
  return 2.0 * kEarthRadiusKm * std::atan2(std::sqrt(a), std::sqrt(1.0 - a));
}

double bearingDegrees(double lat1, double lon1, double lat2, double lon2) {
  const double p1 = radians(lat1);
  const double p2 = radians(lat2);
  const double dLon = radians(lon2 - lon1);
  const double y = std::sin(dLon) * std::cos(p2);
  const double x = std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dLon);
  const double degrees = std::atan2(y, x) * 180.0 / std::numbers::pi;
  // atan2 gives -180 to 180; adding 360 before fmod turns -90 into 270 and leaves 90 as 90.
  return std::fmod(degrees + 360.0, 360.0);
}

const Json* StationTable::update(const Json& frame, std::int64_t nowMicros, std::uint64_t frameId) {
  // A frame without the fcs_ok field is treated as one that failed.
  if (!frame.value("fcs_ok", false) || !frame.contains("source")) return nullptr;
  const std::string name = stationName(frame["source"]);
  if (name.empty()) return nullptr;
  auto it = stations_.find(name);
  if (it == stations_.end()) {
    // Room is made before the insert, so the map never grows past kMaxStations and the new station
    // cannot be the one evicted.
    if (stations_.size() >= kMaxStations) evictOldest();
    Json fresh;
    fresh["callsign"] = name;
    fresh["first_heard"] = isoTime(nowMicros);
    fresh["frames"] = 0;
    fresh["direct"] = false;
    it = stations_.emplace(name, std::move(fresh)).first;
  }
  Json& s = it->second;
  s["last_heard"] = isoTime(nowMicros);
  // The number beside the ISO text is what evictOldest() compares.
  s["last_heard_us"] = nowMicros;
  s["last_frame"] = frameId;
  s["frames"] = s["frames"].get<std::int64_t>() + 1;
  s["channel"] = frame.value("channel", 1);

  // Heard direct when no digipeater of the path has repeated it; else
  // through the last one that did.
  const Json path = frame.value("path", Json::array());
  // One past the index of the last repeated digipeater. With h set on entries 0 and 1 of three it
  // ends as 2, and via names path[1].
  std::size_t lastRepeated = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i].value("h", false)) lastRepeated = i + 1;
  }
  const bool direct = lastRepeated == 0;
  // Only ever set, never cleared: one direct frame marks the station for good, while last_direct
  // follows the latest frame.
  if (direct) s["direct"] = true;
  s["last_direct"] = direct;
  s["via"] = direct ? "" : stationName(path[lastRepeated - 1]);
  s["path"] = pathText(path, lastRepeated);

  const auto aprs = frame.find("aprs");
  if (aprs != frame.end() && aprs->is_object()) {
    if (aprs->contains("symbol")) s["symbol"] = (*aprs)["symbol"];
    if (aprs->contains("comment")) s["comment"] = (*aprs)["comment"];
    if (aprs->contains("text") && aprs->value("type", "") == "status") s["status"] = (*aprs)["text"];
    // An object's or item's position is its own, not the sender's.
    const std::string type = aprs->value("type", "");
    if (type != "object" && type != "item" && finiteNumber(*aprs, "latitude") && finiteNumber(*aprs, "longitude")) {
      const double lat = (*aprs)["latitude"].get<double>();
      const double lon = (*aprs)["longitude"].get<double>();
      s["latitude"] = lat;
      s["longitude"] = lon;
      for (const char* key : {"course", "speed", "altitude"}) {
        if (aprs->contains(key)) {
          s[key] = (*aprs)[key];
        } else {
          // A position without this value drops the old one, so a stale speed is not shown beside
          // a new position.
          s.erase(key);
        }
      }
      Json& track = s["track"];
      if (!track.is_array()) track = Json::array();
      track.push_back(Json::array({lat, lon, nowMicros}));
      // The last hour, and at most kMaxTrackPoints of it.
      std::size_t old = 0;
      // Counts the points to drop from the front, by age or by number: 501 recent points give old
      // = 1. The point just added carries nowMicros, so at least that one stays.
      while (old < track.size() &&
             (track[old][2].get<std::int64_t>() < nowMicros - kTrackMicros || track.size() - old > kMaxTrackPoints)) {
        ++old;
      }
      if (old > 0) track.erase(track.begin(), track.begin() + static_cast<std::ptrdiff_t>(old));
      if (location_) {
        s["distance_km"] = std::round(distanceKm(location_->latitude, location_->longitude, lat, lon) * 10.0) / 10.0;
        // Rounding can reach 360, for example from 359.6; the remainder makes that 0.
        s["bearing"] = std::lround(bearingDegrees(location_->latitude, location_->longitude, lat, lon)) % 360;
      }
    }
  }
  return &s;
}

void StationTable::merge(const Json& stored) {
  const std::string name = stored.value("callsign", "");
  if (name.empty()) return;
  const auto it = stations_.find(name);
  if (it == stations_.end()) {
    // With the table full, a stored station is left out and evicts nobody.
    if (stations_.size() >= kMaxStations) return;
    stations_.emplace(name, stored);
    return;
  }
  Json& s = it->second;
  // The store counted every frame, those replayed among them.
  s["frames"] = std::max(s["frames"].get<std::int64_t>(), stored.value("frames", std::int64_t{0}));
  // The store's first time replaces the one from this run's frames; if the store has none, the
  // present one stays.
  s["first_heard"] = stored.value("first_heard", s["first_heard"].get<std::string>());
  if (stored.value("direct", false)) s["direct"] = true;
}

void StationTable::evictOldest() {
  auto oldest = stations_.begin();
  for (auto it = stations_.begin(); it != stations_.end(); ++it) {
    if (it->second["last_heard_us"].get<std::int64_t>() < oldest->second["last_heard_us"].get<std::int64_t>()) {
      oldest = it;
    }
  }
  if (oldest != stations_.end()) stations_.erase(oldest);
}

Json StationTable::list() const {
  std::vector<const Json*> order;
  order.reserve(stations_.size());
  for (const auto& [name, s] : stations_) order.push_back(&s);
  // Equal frame numbers keep the map's callsign order.
  std::stable_sort(order.begin(), order.end(), [](const Json* a, const Json* b) {
    return (*a)["last_frame"].get<std::uint64_t>() > (*b)["last_frame"].get<std::uint64_t>();
  });
  Json out = Json::array();
  for (const Json* s : order) out.push_back(*s);
  return out;
}

}  // namespace quorvel
