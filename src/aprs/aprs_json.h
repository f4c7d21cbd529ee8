#pragma once

#include <nlohmann/json.hpp>

#include "aprs/aprs_fields.h"

namespace quorvel {

// The fields as one JSON object, in the order of AprsFields, leaving out
// every field the frame did not carry:
//   type, format, messaging, timestamp, latitude, longitude (6 decimals),
//   ambiguity, symbol, course, speed, altitude, name, alive, addressee,
//   text, id, ack, rej, bulletin, query, mic_e, status, locator,
//   weather {wind_direction, wind_speed, wind_gust, temperature, rain_1h,
//            rain_24h, rain_midnight, humidity, pressure, luminosity,
//            snow_24h},
//   telemetry {sequence, analog, digital, names, units, equations, bits,
//              project},
//   phg {power, height, gain, directivity}, dfs {strength, height, gain,
//   directivity}, range, capabilities {TOKEN: value}, comment,
//   third_party {source, destination, path, aprs}, error.
// Measured values are rounded to two decimals. Strings are the frame's
// bytes: dump with error_handler_t::replace for JSON text.
nlohmann::ordered_json aprsJson(const AprsFields& fields);

}  // namespace quorvel
