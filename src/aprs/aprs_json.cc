/*
 * Turns decoded APRS fields into one JSON object whose keys come out in the order they are
 * assigned, since ordered_json keeps insertion order. aprsJson fills the top level and calls the
 * helpers for the nested weather, telemetry, phg and dfs groups. Optional fields mostly go through
 * put, which adds no key for an absent value.
 */
#include "aprs/aprs_json.h"

#include <cmath>

namespace quorvel {

namespace {

using Json = nlohmann::ordered_json;

// Two decimals for measured values (a hundredth of a metre, of a degree
// Celsius, ...), six for positions (a tenth of a metre).
double rounded(double value, double scale = 100.0) { return std::round(value * scale) / scale; }

template <typename T>
void put(Json& j, const char* name, const std::optional<T>& value) {
  if (!value) return;
  // Only an exact double is rounded: 3.14159 becomes 314.159, then 314, then 3.14. An integer sent
  // through rounded would turn into floating point, so 90 would print as 90.0.
  if constexpr (std::is_same_v<T, double>) {
    j[name] = rounded(*value);
  } else {
    j[name] = *value;
  }
}

Json phgJson(const AprsPhg& p) {
  Json j;
  put(j, "power", p.power);
  put(j, "strength", p.strength);
  j["height"] = rounded(p.height);
  j["gain"] = p.gain;
  // An absent directivity becomes null, so this key is present in every phg and dfs object.
  if (p.directivity) {
    j["directivity"] = *p.directivity;
  } else {
    j["directivity"] = nullptr;
  }
  return j;
}

Json weatherJson(const AprsWeather& w) {
  // A default Json is null; starting from an object makes a group with no values set give {}.
  Json j = Json::object();
  put(j, "wind_direction", w.windDirection);
  put(j, "wind_speed", w.windSpeed);
  put(j, "wind_gust", w.windGust);
  put(j, "temperature", w.temperature);
  put(j, "rain_1h", w.rain1h);
  put(j, "rain_24h", w.rain24h);
  put(j, "rain_midnight", w.rainMidnight);
  put(j, "humidity", w.humidity);
  put(j, "pressure", w.pressure);
  put(j, "luminosity", w.luminosity);
  put(j, "snow_24h", w.snow24h);
  return j;
}

Json telemetryJson(const AprsTelemetry& t) {
  Json j = Json::object();
  put(j, "sequence", t.sequence);
  if (!t.analog.empty()) j["analog"] = t.analog;
  put(j, "digital", t.digital);
  if (!t.names.empty()) j["names"] = t.names;
  if (!t.units.empty()) j["units"] = t.units;
  if (!t.equations.empty()) j["equations"] = t.equations;
  put(j, "bits", t.bits);
  put(j, "project", t.project);
  return j;
}

}  // namespace

nlohmann::ordered_json aprsJson(const AprsFields& f) {
  Json j;
  j["type"] = aprsTypeName(f.type);
  if (f.format != AprsFormat::kNone) j["format"] = aprsFormatName(f.format);
  put(j, "messaging", f.messaging);
  put(j, "timestamp", f.timestamp);
  // Positions bypass put, whose two decimals could move them by about half a kilometre; here
  // 48.1234567 becomes 48.123457.
  if (f.latitude) j["latitude"] = rounded(*f.latitude, 1e6);
  if (f.longitude) j["longitude"] = rounded(*f.longitude, 1e6);
  put(j, "ambiguity", f.ambiguity);
  put(j, "symbol", f.symbol);
  put(j, "course", f.course);
  put(j, "speed", f.speed);
  put(j, "altitude", f.altitude);
  put(j, "name", f.name);
  put(j, "alive", f.alive);
  put(j, "addressee", f.addressee);
  put(j, "text", f.text);
  put(j, "id", f.id);
  put(j, "ack", f.ack);
  put(j, "rej", f.rej);
  put(j, "bulletin", f.bulletin);
  put(j, "query", f.query);
  put(j, "mic_e", f.micE);
  put(j, "status", f.status);
  put(j, "locator", f.locator);
  if (f.weather) j["weather"] = weatherJson(*f.weather);
  if (f.telemetry) j["telemetry"] = telemetryJson(*f.telemetry);
  if (f.phg) j["phg"] = phgJson(*f.phg);
  if (f.dfs) j["dfs"] = phgJson(*f.dfs);
  put(j, "range", f.range);
  if (!f.capabilities.empty()) j["capabilities"] = f.capabilities;
  put(j, "comment", f.comment);
  if (f.thirdParty) {
    const AprsThirdParty& t = *f.thirdParty;
    // The enclosed packet goes through this same function, so the recursion ends at a packet
    // without a third party.
    j["third_party"] =
        Json{{"source", t.source}, {"destination", t.destination}, {"path", t.path}, {"aprs", aprsJson(t.aprs)}};
  }
  // An error does not suppress the fields set above; both appear together.
  put(j, "error", f.error);
  return j;
}

}  // namespace quorvel
