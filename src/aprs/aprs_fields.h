#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// What one APRS information field says, as named fields in SI units. A
// field is empty (nullopt) when the frame does not carry it. The names are
// those of the JSON object (aprs_json.h), which the README lists for users.

enum class AprsType {
  kPosition,
  kObject,
  kItem,
  kMessage,
  kStatus,
  kWeather,    // positionless, or a position with the weather symbol
  kTelemetry,  // T# reports and the PARM/UNIT/EQNS/BITS messages
  kQuery,
  kCapabilities,
  kThirdParty,
  kOther,
};

enum class AprsFormat { kNone, kUncompressed, kCompressed, kMicE, kNmea };

// "position", "object", ... as the JSON shows them.
const char* aprsTypeName(AprsType type);
// "uncompressed", "compressed", "mic-e", "nmea"; "" for kNone.
const char* aprsFormatName(AprsFormat format);

struct AprsWeather {
  std::optional<double> windDirection;  // degrees
  std::optional<double> windSpeed;      // m/s, sustained
  std::optional<double> windGust;       // m/s
  std::optional<double> temperature;    // degrees Celsius
  std::optional<double> rain1h;         // mm
  std::optional<double> rain24h;        // mm
  std::optional<double> rainMidnight;   // mm
  std::optional<double> humidity;       // percent
  std::optional<double> pressure;       // hPa
  std::optional<double> luminosity;     // W/m2
  std::optional<double> snow24h;        // mm

  bool empty() const;
};

struct AprsTelemetry {
  // A report (T#): the sequence number (absent for "MIC" or none), up to
  // five analog values and the eight digital bits as '0'/'1' characters.
  std::optional<int> sequence;
  std::vector<double> analog;
  std::optional<std::string> digital;
  // The messages that describe a station's reports (the station is the
  // message's addressee): PARM names, UNIT units, EQNS five (a, b, c)
  // triples (value = a*x*x + b*x + c), BITS the bit sense and project name.
  std::vector<std::string> names;
  std::vector<std::string> units;
  std::vector<std::array<double, 3>> equations;
  std::optional<std::string> bits;
  std::optional<std::string> project;
};

// Power-height-gain (PHG) and the direction-finding report (DFS), which
// has a signal strength in place of the power.
struct AprsPhg {
  std::optional<double> power;     // W (PHG)
  std::optional<int> strength;     // S-points 0..9 (DFS)
  double height = 0;               // m above average terrain
  double gain = 0;                 // dBi
  std::optional<int> directivity;  // degrees; empty: omnidirectional
};

struct AprsThirdParty;

struct AprsFields {
  AprsType type = AprsType::kOther;
  AprsFormat format = AprsFormat::kNone;  // where there is a position
  std::optional<bool> messaging;          // the position's messaging flag
  std::optional<std::string> timestamp;   // as sent: DDHHMMz, DDHHMM/, HHMMSSh, MMDDHHMM
  std::optional<double> latitude;         // decimal degrees, north positive
  std::optional<double> longitude;        // decimal degrees, east positive
  std::optional<int> ambiguity;           // 0..4 digits left out
  std::optional<std::string> symbol;      // table or overlay, then the code
  std::optional<double> course;           // degrees, 1..360
  std::optional<double> speed;            // km/h
  std::optional<double> altitude;         // m
  std::optional<std::string> name;        // object or item
  std::optional<bool> alive;              // object or item; false: killed
  std::optional<std::string> addressee;   // message
  std::optional<std::string> text;        // message
  std::optional<std::string> id;          // message id
  std::optional<std::string> ack;         // the id acknowledged
  std::optional<std::string> rej;         // the id rejected
  std::optional<std::string> bulletin;    // BLNx: "x" and the group, e.g. "3", "A", "4WX"
  std::optional<std::string> query;       // APRS, IGATE, APRSP, ...
  std::optional<std::string> micE;        // the Mic-E message, e.g. "In Service"
  std::optional<std::string> status;      // status text
  std::optional<std::string> locator;     // Maidenhead, from a status
  std::optional<AprsWeather> weather;
  std::optional<AprsTelemetry> telemetry;
  std::optional<AprsPhg> phg;
  std::optional<AprsPhg> dfs;
  std::optional<double> range;                      // km
  std::map<std::string, std::string> capabilities;  // TOKEN -> value ("" for none)
  std::optional<std::string> comment;
  std::unique_ptr<AprsThirdParty> thirdParty;
  // Why decoding stopped: the fields above are what came before the fault.
  std::optional<std::string> error;
};

// A third-party frame's inner frame: its addresses as TNC2 writes them
// ("CALL-7") and its own fields.
struct AprsThirdParty {
  std::string source;
  std::string destination;
  std::vector<std::string> path;
  AprsFields aprs;
};

}  // namespace quorvel
