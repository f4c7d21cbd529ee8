// The aprs object of the JSON log through a real decode, line by line
// against direwolf's decode_aprs: TNC2 lines -> gen_packets -> audio ->
// quorvel-decode --format json. Each row says what its frame must give
// (the fields listed, numbers to a hundredth), and every field decode_aprs
// shows must be in our object with the same value, to the precision
// decode_aprs prints, unless the row names it as one where decode_aprs
// does not follow the protocol (the reason beside it). Malformed lines are
// rows too: what came before the fault and the error.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/tool_test.h"

namespace quorvel {

namespace {

using Json = nlohmann::json;

struct Case {
  const char* line;                    // TNC2, <0xNN> for a byte gen_packets cannot read as text
  const char* expect;                  // JSON: fields our aprs object must hold
  std::set<std::string> differs = {};  // decode_aprs's fields that break the rule beside
};

// clang-format off
const std::vector<Case> kCases = {
  // Uncompressed positions, with and without time stamp and messaging.
  {"N0CALL-7>APRS,WIDE1-1*:!4903.50N/07201.75W-Test 001234",
   R"({"type":"position","format":"uncompressed","messaging":false,"latitude":49.058333,"longitude":-72.029167,"ambiguity":0,"symbol":"/-","comment":"Test 001234"})"},
  {"N0CALL>APRS:=4903.50N/07201.75W-with messaging", R"({"messaging":true,"comment":"with messaging"})"},
  {"N0CALL>APRS:/092345z4903.50N/07201.75W>Test1234", R"({"messaging":false,"timestamp":"092345z","symbol":"/>"})"},
  {"N0CALL>APRS:@092345/4903.50N/07201.75W>088/036Moving",
   R"({"messaging":true,"timestamp":"092345/","course":88,"speed":66.67,"comment":"Moving"})"},
  {"N0CALL>APRS:!4903.50N/07201.75W>/A=001234 high", R"({"altitude":376.12,"comment":" high"})"},
  {"N0CALL>APRS:!3352.08S/15112.56E-Sydney", R"({"latitude":-33.868,"longitude":151.209333})"},
  // Ambiguity: the blanked digits count as zeros, the longitude's too.
  {"N0CALL>APRS:!4903.5 N/07201.7 W-one digit", R"({"ambiguity":1,"latitude":49.058333,"longitude":-72.028333})"},
  {"N0CALL>APRS:!49  .  N/072  .  W-all four", R"({"ambiguity":4,"latitude":49,"longitude":-72})"},
  // Data extensions.
  {"N0CALL>APRS:!4903.50N/07201.75W#PHG5132/digi",
   R"({"phg":{"power":25,"height":6.1,"gain":3,"directivity":90},"comment":"/digi"})"},
  {"N0CALL>APRS:!4903.50N/07201.75W#RNG0050", R"({"range":80.47})"},
  {"N0CALL>APRS:!4903.50N\\07201.75W\\DFS2360", R"({"dfs":{"strength":2,"height":24.38,"gain":6,"directivity":null}})"},
  {"N0CALL>APRS:!4903.50NS07201.75W#overlay", R"({"symbol":"S#"})"},
  // Compressed: course and speed, none, altitude, range.
  {"N0CALL>APRS:=/5L!!<*e7>7P[",
   R"({"format":"compressed","latitude":49.5,"longitude":-72.750004,"course":88,"speed":67.1,"symbol":"/>"})"},
  {"N0CALL>APRS:!/5L!!<*e7> sTno speed", R"({"format":"compressed","comment":"no speed"})"},
  {"N0CALL>APRS:!/5L!!<*e7OS]S", R"({"format":"compressed","altitude":3049.38})"},
  {"N0CALL>APRS:!/5L!!<*e7>{?!", R"({"format":"compressed","range":32.39})"},
  // Mic-E from several makes: Kenwood TM-D710 (altitude), TH-D72, Yaesu,
  // a tracker on the old type; the standard, custom and emergency messages,
  // a latitude with two digits left out.
  {"N0CALL>T2SP0W,WIDE1-1:`c51qb?>/]\"3x}=",
   R"({"format":"mic-e","latitude":42.501167,"longitude":-71.420167,"course":35,"speed":105.56,"altitude":6,"symbol":"/>","mic_e":"In Service"})"},
  {"N0CALL>S3U2Q3:`O(Tl<0x1c><0x1c>k/>TH-D72=", R"({"latitude":-33.868833,"longitude":151.209333,"speed":0,"comment":"TH-D72"})"},
  {"N0CALL>U1RXVQ:`v]Gm2b>\\`Yaesu_\"", R"({"latitude":51.476833,"longitude":-0.0905,"course":270,"symbol":"\\>","comment":"Yaesu"})"},
  {"N0CALL>S5TQS7:'CENo<0x1d>l[/Tracker|3", R"({"format":"mic-e","latitude":35.6895,"longitude":139.691667,"course":180})"},
  {"N0CALL>T8UQT2:'x14lNvj/", R"({"latitude":48.857,"longitude":2.354,"speed":9.26})"},
  {"N0CALL>ECDP0P:`c50m<0x1d><0x1c>>/", R"({"mic_e":"Custom-0","course":100,"speed":18.52})"},
  {"N0CALL>423P0P:`c50m<0x1d><0x1c>>/", R"({"mic_e":"Emergency"})"},
  {"N0CALL>TR3PLZ:`c50m<0x1d><0x1c>>/", R"({"mic_e":"En Route","ambiguity":2,"latitude":42.5})"},
  // Raw NMEA.
  {"N0CALL>APRS:$GPRMC,063909,A,3349.4302,N,11700.3721,W,43.022,89.3,291099,13.6,E*52",
   R"({"format":"nmea","latitude":33.823837,"longitude":-117.006202,"course":89.3,"speed":79.68})"},
  {"N0CALL>APRS:$GPGGA,102705,5157.9762,N,00029.3256,W,1,04,2.0,75.7,M,47.6,M,,*62",
   R"({"format":"nmea","latitude":51.96627,"longitude":-0.48876,"altitude":75.7})"},
  // decode_aprs does not know GLL, one of the three sentences APRS takes.
  {"N0CALL>APRS:$GPGLL,2554.459,N,08020.187,W,154027.281,A",
   R"({"type":"position","format":"nmea","latitude":25.90765,"longitude":-80.33645})"},
  // Objects and items, live and killed.
  {"N0CALL>APRS:;LEADER   *092345z4903.50N/07201.75W>088/036",
   R"({"type":"object","name":"LEADER","alive":true,"timestamp":"092345z","course":88,"speed":66.67})"},
  {"N0CALL>APRS:;LEADER   _092345z4903.50N/07201.75W>", R"({"type":"object","name":"LEADER","alive":false})"},
  {"N0CALL>APRS:;CAR      *092345z/5L!!<*e7>7P[", R"({"type":"object","format":"compressed","name":"CAR","speed":67.1})"},
  {"N0CALL>APRS:)AID #2!4903.50N/07201.75WA", R"({"type":"item","name":"AID #2","alive":true,"symbol":"/A"})"},
  {"N0CALL>APRS:)G/WB4APR_4903.50N/07201.75W/", R"({"type":"item","name":"G/WB4APR","alive":false})"},
  // Messages, acks and rejects, bulletins and announcements.
  {"N0CALL>APRS::WU2Z     :Testing{003", R"({"type":"message","addressee":"WU2Z","text":"Testing","id":"003"})"},
  {"N0CALL>APRS::KB2ICI-14:ack003", R"({"type":"message","addressee":"KB2ICI-14","ack":"003"})"},
  {"N0CALL>APRS::KB2ICI-14:rej003", R"({"type":"message","addressee":"KB2ICI-14","rej":"003"})"},
  {"N0CALL>APRS::WU2Z     :Hi there", R"({"type":"message","text":"Hi there"})"},
  // The reply-ack form: this message's id, then the id it acknowledges;
  // decode_aprs reads both as one id.
  {"N0CALL>APRS::WU2Z     :Hello{AB}CD", R"({"text":"Hello","id":"AB","ack":"CD"})", {"id"}},
  {"N0CALL>APRS::BLN3     :Snow expected", R"({"type":"message","addressee":"BLN3","bulletin":"3"})"},
  {"N0CALL>APRS::BLNQ     :Mt St Helens", R"({"type":"message","bulletin":"Q","text":"Mt St Helens"})"},
  // Telemetry and the messages that describe it.
  {"N0CALL>APRS:T#005,199,000,255,073,123,01101001",
   R"({"type":"telemetry","telemetry":{"sequence":5,"analog":[199,0,255,73,123],"digital":"01101001"}})"},
  {"N0CALL>APRS::N0QBF-11 :PARM.Battery,Btemp,ATemp,Pres,Alt,Camra,Chute,Sun,10m,ATV",
   R"({"type":"telemetry","addressee":"N0QBF-11","telemetry":{"names":["Battery","Btemp","ATemp","Pres","Alt","Camra","Chute","Sun","10m","ATV"]}})"},
  {"N0CALL>APRS::N0QBF-11 :UNIT.v/100,deg.F,deg.F,Mbar,Kft,Click,OPEN,on,on,hi",
   R"({"telemetry":{"units":["v/100","deg.F","deg.F","Mbar","Kft","Click","OPEN","on","on","hi"]}})"},
  {"N0CALL>APRS::N0QBF-11 :EQNS.0,5.2,0,0,.53,-32,3,4.39,49,-32,3,18,1,2,3",
   R"({"telemetry":{"equations":[[0,5.2,0],[0,0.53,-32],[3,4.39,49],[-32,3,18],[1,2,3]]}})"},
  {"N0CALL>APRS::N0QBF-11 :BITS.10110000,N0QBF's Big Balloon",
   R"({"telemetry":{"bits":"10110000","project":"N0QBF's Big Balloon"}})"},
  // Status reports; a locator is an area, kept as the locator where
  // decode_aprs makes a position of its centre.
  {"N0CALL>APRS:>Net Control Center", R"({"type":"status","status":"Net Control Center"})"},
  {"N0CALL>APRS:>092345zNet Control Center", R"({"type":"status","timestamp":"092345z","status":"Net Control Center"})"},
  {"N0CALL>APRS:>IO91SV/G Hello", R"({"type":"status","locator":"IO91SV","symbol":"/G","status":"Hello"})",
   {"latitude", "longitude"}},
  // Weather: positionless, with a position (below freezing, humidity 00
  // for 100 %, luminosity), unknown fields, snow and luminosity above 999,
  // compressed (the wind in course and speed), an object's.
  {"N0CALL>APRS:_10090556c220s004g005t077r000p000P000h50b09900wRSW",
   R"({"type":"weather","timestamp":"10090556","comment":"wRSW","weather":{"wind_direction":220,"wind_speed":1.79,"wind_gust":2.24,"temperature":25,"rain_1h":0,"rain_24h":0,"rain_midnight":0,"humidity":50,"pressure":990}})"},
  // A position's wind speed is in miles per hour as a positionless
  // report's; decode_aprs reads it as knots, as a course and speed.
  {"N0CALL>APRS:@092345z4903.50N/07201.75W_220/004g005t-07r001p002P003h00b10132L456",
   R"({"type":"weather","format":"uncompressed","latitude":49.058333,"weather":{"wind_speed":1.79,"temperature":-21.67,"rain_1h":0.25,"rain_24h":0.51,"rain_midnight":0.76,"humidity":100,"pressure":1013.2,"luminosity":456}})",
   {"weather.wind_speed"}},
  {"N0CALL>APRS:_10090556c...s...g...t050s005l123", R"({"weather":{"temperature":10,"snow_24h":127,"luminosity":1123}})"},
  {"N0CALL>APRS:=/5L!!<*e7_7P[g005t077r000p000P000h50b09900",
   R"({"type":"weather","format":"compressed","weather":{"wind_direction":88,"wind_speed":18.64,"wind_gust":2.24}})"},
  {"N0CALL>APRS:;WXSTN    *092345z4903.50N/07201.75W_220/004g005t077",
   R"({"type":"object","name":"WXSTN","weather":{"wind_direction":220,"wind_speed":1.79,"temperature":25}})",
   {"weather.wind_speed"}},
  // Third-party traffic: the inner frame decoded too.
  {"N0CALL>APRS:}W1AW>APRS,TCPIP,N0CALL*:!4903.50N/07201.75W-inner",
   R"({"type":"third-party","third_party":{"source":"W1AW","destination":"APRS","path":["TCPIP","N0CALL*"],"aprs":{"type":"position","latitude":49.058333,"comment":"inner"}}})"},
  // Queries and capabilities; anything else.
  {"N0CALL>APRS:?APRS?", R"({"type":"query","query":"APRS"})"},
  {"N0CALL>APRS:?IGATE?", R"({"type":"query","query":"IGATE"})"},
  {"N0CALL>APRS::N0CALL   :?APRSP", R"({"type":"query","addressee":"N0CALL","query":"APRSP"})"},
  {"N0CALL>APRS:<IGATE,MSG_CNT=43,LOC_CNT=14", R"({"type":"capabilities","capabilities":{"IGATE":"","MSG_CNT":"43","LOC_CNT":"14"}})"},
  {"N0CALL>APRS:Just a beacon text", R"({"type":"other"})"},
  // Malformed. decode_aprs takes a latitude of 99 and a longitude of 182
  // degrees, a Mic-E destination that is not one, and a telemetry
  // sequence that is not a number (as 0).
  {"N0CALL>APRS:!9903.50N/07201.75W-", R"({"type":"position","error":"latitude beyond 90 degrees"})",
   {"latitude", "longitude"}},
  {"N0CALL>APRS:!4963.50N/07201.75W-", R"({"error":"latitude minutes beyond 59"})"},
  {"N0CALL>APRS:!4903.50N/18201.75W-", R"({"error":"longitude beyond 180 degrees"})", {"latitude", "longitude"}},
  {"N0CALL>APRS:!4903.50X/07201.75W-", R"({"error":"latitude is neither N nor S"})"},
  {"N0CALL>APRS:!4903.5", R"({"type":"position","error":"position cut short"})"},
  {"N0CALL>APRS:`c51qb?>/", R"({"format":"mic-e","error":"destination is not a Mic-E latitude"})",
   {"latitude", "longitude", "speed", "course"}},
  {"N0CALL>T2SM0W:`c51qb?>/", R"({"format":"mic-e","error":"destination is not a Mic-E latitude"})",
   {"latitude", "longitude", "speed", "course", "mic_e"}},
  {"N0CALL>APRS:;LEADER", R"({"type":"object","name":"LEADER","error":"object cut short"})"},
  {"N0CALL>APRS:@0923", R"({"type":"position","error":"time stamp cut short"})"},
  {"N0CALL>APRS:T#abc,1,2", R"({"type":"telemetry","error":"telemetry sequence is not a number"})",
   {"telemetry"}},
  {"N0CALL>APRS:$GPRMC,063909,A,3349.4302,N,11700.3721,W,43.022,89.3,291099,13.6,E*53",
   R"({"format":"nmea","error":"NMEA checksum does not match"})"},
  {"N0CALL>APRS::WU2Z:hi", R"({"type":"message","error":"message addressee is not 9 characters and ':'"})"},
};
// clang-format on

constexpr double kMph = 1.609344;  // km/h
constexpr double kFoot = 0.3048;   // m
constexpr double kInch = 25.4;     // mm

double number(const std::smatch& m, int i) { return std::stod(m[i].str()); }

// What decode_aprs printed for one line, as our fields and units: each
// value with the precision decode_aprs prints it to.
struct Shown {
  Json fields = Json::object();
  std::map<std::string, double> tolerance;  // by path; strings compare exactly
};

void show(Shown& s, const std::string& path, const Json& value, double tolerance = 0) {
  Json* at = &s.fields;
  std::string rest = path;
  for (std::size_t dot; (dot = rest.find('.')) != std::string::npos; rest.erase(0, dot + 1)) {
    at = &(*at)[rest.substr(0, dot)];
  }
  (*at)[rest] = value;
  s.tolerance[path] = tolerance;
}

// decode_aprs's lines for one frame: the description line (type, name,
// addressee, Mic-E message), the position line, then text or weather.
Shown parseDecodeAprs(const std::vector<std::string>& lines) {
  Shown s;
  std::smatch m;
  bool message = false;
  bool status = false;
  bool afterPosition = false;
  for (const std::string& line : lines) {
    const bool weatherLine = line.find("temperature") != std::string::npos || line.starts_with("wind ");
    if (afterPosition && !weatherLine) show(s, "comment", line);
    afterPosition = false;
    if (std::regex_search(line, m, std::regex(R"(([NS]) (\d+) ([\d.]+), ([EW]) (\d+) ([\d.]+))"))) {
      const double lat = number(m, 2) + number(m, 3) / 60.0;
      const double lon = number(m, 5) + number(m, 6) / 60.0;
      show(s, "latitude", m[1] == "S" ? -lat : lat, 1e-5);
      show(s, "longitude", m[4] == "W" ? -lon : lon, 1e-5);
      if (std::regex_search(line, m, std::regex(R"(, (\d+) MPH)"))) show(s, "speed", number(m, 1) * kMph, 0.51 * kMph);
      if (std::regex_search(line, m, std::regex(R"(course (\d+))"))) show(s, "course", number(m, 1), 0.51);
      // Integer feet; the compressed altitude's power comes out a foot apart.
      if (std::regex_search(line, m, std::regex(R"(alt (-?\d+) ft)")))
        show(s, "altitude", number(m, 1) * kFoot, 1.01 * kFoot);
      afterPosition = !status;
      continue;
    }
    if (std::regex_search(
            line, m,
            std::regex(R"(^(Object|Killed Object|Weather Report with Object|Item|Killed Item), "([^"]*)\")"))) {
      show(s, "name", m[2].str());
    } else if (std::regex_search(line, m, std::regex(R"(^APRS Message (\S*) ?for "([^"]*)\")"))) {
      show(s, "addressee", m[2].str());
      if (m[1].length() > 0) show(s, "id", m[1].str());
      message = true;
      continue;
    } else if (std::regex_search(line, m, std::regex(R"(^(ACK|REJ) message (\S+) for "([^"]*)\")"))) {
      show(s, "addressee", m[3].str());
      show(s, m[1] == "ACK" ? "ack" : "rej", m[2].str());
    } else if (std::regex_search(line, m, std::regex(R"(^Telemetry .*Message for "([^"]*)\")"))) {
      show(s, "addressee", m[1].str());
    } else if (std::regex_search(line, m, std::regex(R"(^MIC-E, .*, ([^,]+)$)")) &&
               m[1] != "Unknown MIC-E Message Type") {
      show(s, "mic_e", m[1].str());
    }
    if (status) {
      show(s, "status", line);
      status = false;
    }
    if (line.starts_with("Status Report")) {
      status = true;
      continue;
    }
    if (message) {
      // The text as sent: the message id is ours apart.
      show(s, "text", line.substr(0, line.rfind('{')));
      message = false;
    }
    if (std::regex_search(line, m, std::regex(R"((\d+) W height=(\d+) (\d+)dBi (\S+))"))) {
      show(s, "phg.power", number(m, 1));
      show(s, "phg.height", number(m, 2) * kFoot, 0.01);
      show(s, "phg.gain", number(m, 3));
      static const std::map<std::string, int> kCompass = {{"NE", 45},  {"E", 90},  {"SE", 135}, {"S", 180},
                                                          {"SW", 225}, {"W", 270}, {"NW", 315}, {"N", 360}};
      const auto d = kCompass.find(m[4].str());
      show(s, "phg.directivity", d == kCompass.end() ? Json(nullptr) : Json(d->second));
    }
    if (std::regex_search(line, m, std::regex(R"(range=([\d.]+))")))
      show(s, "range", number(m, 1) * kMph, 0.051 * kMph);
    if (std::regex_search(line, m, std::regex(R"(Seq=(\d+))"))) {
      show(s, "telemetry.sequence", number(m, 1));
      static const std::regex kAnalog(R"(A(\d)=(-?[\d.]+))");
      static const std::regex kDigital(R"(D\d=(\d))");
      Json analog = Json::array();
      for (std::sregex_iterator it(line.begin(), line.end(), kAnalog), end; it != end; ++it) {
        s.tolerance["telemetry.analog." + std::to_string(analog.size())] = 1e-9;
        analog.push_back(std::stod((*it)[2].str()));
      }
      show(s, "telemetry.analog", analog);
      std::string bits;
      for (std::sregex_iterator it(line.begin(), line.end(), kDigital), end; it != end; ++it) {
        bits += (*it)[1].str();
      }
      if (!bits.empty()) show(s, "telemetry.digital", bits);
    }
    if (weatherLine) {
      if (std::regex_search(line, m, std::regex(R"re(, "(.+)"$)re"))) show(s, "comment", m[1].str());
      const std::pair<const char*, std::function<void(double)>> kWeather[] = {
          {R"(wind ([\d.]+) mph)",
           [&](double v) { show(s, "weather.wind_speed", v * kMph / 3.6, 0.051 * kMph / 3.6); }},
          {R"(direction (\d+))", [&](double v) { show(s, "weather.wind_direction", v, 0.51); }},
          {R"(gust (\d+))", [&](double v) { show(s, "weather.wind_gust", v * kMph / 3.6, 0.51 * kMph / 3.6); }},
          {R"(temperature (-?\d+))", [&](double v) { show(s, "weather.temperature", (v - 32) * 5 / 9, 0.51 * 5 / 9); }},
          {R"(rain ([\d.]+) in last hour)", [&](double v) { show(s, "weather.rain_1h", v * kInch, 0.0051 * kInch); }},
          {R"(rain ([\d.]+) in last 24 hours)",
           [&](double v) { show(s, "weather.rain_24h", v * kInch, 0.0051 * kInch); }},
          {R"(rain ([\d.]+) since midnight)",
           [&](double v) { show(s, "weather.rain_midnight", v * kInch, 0.0051 * kInch); }},
          {R"(humidity (\d+))", [&](double v) { show(s, "weather.humidity", v); }},
          {R"(barometer ([\d.]+))", [&](double v) { show(s, "weather.pressure", v * 33.8639, 0.0101 * 33.8639); }},
          {R"((\d+) watts/m\^2)", [&](double v) { show(s, "weather.luminosity", v); }},
          {R"(([\d.]+) snow in 24 hours)", [&](double v) { show(s, "weather.snow_24h", v * kInch, 0.051 * kInch); }},
      };
      for (const auto& [pattern, take] : kWeather) {
        if (std::regex_search(line, m, std::regex(pattern))) take(number(m, 1));
      }
    }
  }
  return s;
}

// Each leaf of want (a path such as weather.temperature) in got, numbers
// within tolerance(path).
void expectFields(const Json& want, const Json& got, const std::string& prefix,
                  const std::function<double(const std::string&)>& tolerance,
                  const std::function<bool(const std::string&)>& skip) {
  for (auto it = want.begin(); it != want.end(); ++it) {
    const std::string path = prefix + (want.is_array() ? std::to_string(std::distance(want.begin(), it)) : it.key());
    if (skip(path)) continue;
    const Json* value = nullptr;
    if (got.is_object() && !want.is_array() && got.contains(it.key())) value = &got.at(it.key());
    if (got.is_array() && want.is_array() && static_cast<std::size_t>(std::distance(want.begin(), it)) < got.size()) {
      value = &got.at(static_cast<std::size_t>(std::distance(want.begin(), it)));
    }
    if (value == nullptr) {
      ADD_FAILURE() << path << " missing, want " << it->dump();
    } else if (it->is_structured()) {
      expectFields(*it, *value, path + ".", tolerance, skip);
    } else if (it->is_number() && value->is_number()) {
      EXPECT_NEAR(value->get<double>(), it->get<double>(), tolerance(path)) << path;
    } else {
      EXPECT_EQ(*value, *it) << path;
    }
  }
}

using AprsFields = ToolTest;

TEST_F(AprsFields, EveryFormatAgreesWithDecodeAprsThroughARealDecode) {
  if (std::system("command -v gen_packets >/dev/null 2>&1 && command -v decode_aprs >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "direwolf's gen_packets and decode_aprs are not installed";
  }
  {
    std::ofstream sent(path("sent.txt"));
    for (const Case& c : kCases) sent << c.line << '\n';
  }
  ASSERT_EQ(run("gen_packets -o sent.wav sent.txt >/dev/null"), 0) << errors();
  ASSERT_EQ(run(decode() + " --format json sent.wav >ours.jsonl"), 0) << errors();
  // decode_aprs colours its lines; a frame's lines follow the line echoed.
  ASSERT_EQ(run("decode_aprs sent.txt | sed 's/\\x1b\\[[0-9;]*[A-Za-z]//g' >theirs.txt"), 0) << errors();

  const std::vector<std::string> ours = textLines(readFile(path("ours.jsonl")));
  ASSERT_EQ(ours.size(), kCases.size());
  std::vector<std::vector<std::string>> theirs;
  for (const std::string& line : textLines(readFile(path("theirs.txt")))) {
    if (theirs.size() < kCases.size() && line == kCases[theirs.size()].line) {
      theirs.emplace_back();
    } else if (!theirs.empty() && !line.empty()) {
      theirs.back().push_back(line);
    }
  }
  ASSERT_EQ(theirs.size(), kCases.size());

  for (std::size_t i = 0; i < kCases.size(); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(c.line);
    const Json frame = Json::parse(ours[i]);
    ASSERT_TRUE(frame.contains("aprs"));
    const Json& aprs = frame.at("aprs");
    expectFields(
        Json::parse(c.expect), aprs, "", [](const std::string&) { return 0.006; },
        [](const std::string&) { return false; });
    const Shown shown = parseDecodeAprs(theirs[i]);
    expectFields(
        shown.fields, aprs, "", [&](const std::string& p) { return shown.tolerance.at(p); },
        [&](const std::string& p) { return c.differs.contains(p) || c.differs.contains(p.substr(0, p.find('.'))); });
    // What the row says decode_aprs gets wrong, it does show.
    for (const std::string& field : c.differs) {
      std::string pointer = "/" + field;
      for (char& ch : pointer) ch = ch == '.' ? '/' : ch;
      EXPECT_TRUE(shown.fields.contains(Json::json_pointer(pointer))) << field;
    }
  }
}

}  // namespace

}  // namespace quorvel
